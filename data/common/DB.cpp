/*
 * Implements the column descriptions, the field objects and the dataset state machine declared in
 * the header. A field never holds its value: every read or write goes through CheckDataSet to the
 * dataset's abstract GetFieldData, SetFieldData, GetFieldVariant, SetFieldVariant or GetFieldBlob,
 * and text fields add cutting to Size and ANSI code-page conversion on top. TDataSet drives its
 * descendants' Internal... hooks. SetActive opens the cursor and then ActivateBuffers, navigation
 * reads into the scratch buffer and swaps only on success, and Edit, Insert and Append enter an
 * edit state that Post, Cancel and Delete leave through Resync. Moves and new edits first pass
 * through CheckBrowseMode, so a pending row is posted or cancelled before anything else happens.
 */
#include "data/common/DB.h"

#include <algorithm>
#include <cstring>

#include "data/common/FieldTypeInfo.h"
#include "platform/AnsiStrings.h"
#include "platform/CodePage.h"
#include "runtime/SysUtils.h"

namespace orvane {

namespace {

// A field whose value is larger than this passes text on whole; the store
// then decides how much of it fits.
constexpr int MaxCutDataSize = 8192;

}  // namespace

// ---------------------------------------------------------------------------
// Field definitions

TFieldDef* TFieldDefs::AddFieldDef() {
    auto def = std::make_unique<TFieldDef>();
    // The number is taken from the count before the push, so the first definition gets 1 and the
    // third gets 3; after Clear the numbering starts again at 1.
    def->FieldNo = int(FItems.size()) + 1;
    FItems.push_back(std::move(def));
    return FItems.back().get();
}

// The definition comes from AddFieldDef, so it takes the next field number; Precision stays 0, and
// SetRequired touches only the faRequired bit.
TFieldDef* TFieldDefs::Add(const std::string& name, TFieldType dataType, int size, bool required) {
    TFieldDef* def = AddFieldDef();
    def->Name = name;
    def->DataType = dataType;
    def->Size = size;
    def->SetRequired(required);
    return def;
}

// Linear scan in insertion order, so when two names differ only by letter case the earlier
// definition wins.
TFieldDef* TFieldDefs::Find(std::string_view name) const {
    for (const auto& d : FItems)
        if (AnsiSameText(d->Name, name)) return d.get();
    return nullptr;
}

// ---------------------------------------------------------------------------
// TField

TField::TField(int size, TFieldType dataType) : FDataType(dataType), FSize(size) {}
TField::~TField() = default;

bool TField::IsBlob() const { return FieldTypeInfo(FDataType).isBlob; }

// Every value access starts here, so a field that was never attached to a dataset fails on its
// first read or write with an EDatabaseError naming its DisplayName.
TDataSet& TField::CheckDataSet() const {
    if (!FDataSet) throw EDatabaseError(Format("Field '%s' has no dataset", {Arg(DisplayName())}));
    return *FDataSet;
}

bool TField::GetData(void* dest, size_t destSize) const {
    return CheckDataSet().GetFieldData(*this, dest, destSize);
}

void TField::SetData(const void* source) { CheckDataSet().SetFieldData(const_cast<TField&>(*this), source); }

// Goes through the virtual AsVariant, so the subclass decides nullness; for text and blob fields
// this also reads the value itself.
bool TField::IsNull() const { return AsVariant().IsNull(); }

Variant TField::AsVariant() const { return CheckDataSet().GetFieldVariant(*this); }
void TField::SetAsVariant(const Variant& value) { CheckDataSet().SetFieldVariant(*this, value); }

// Empty and null variants both read as empty text; the numeric and boolean readers below follow
// the same rule with 0, 0.0 and false.
std::string TField::AsString() const {
    Variant v = AsVariant();
    return v.IsEmptyOrNull() ? std::string() : v.AsString();
}
void TField::SetAsString(const std::string& value) { SetAsVariant(Variant(value)); }

// The value passes the ANSI code page in both directions, because the base field stores 8-bit
// text.
std::u16string TField::AsWideString() const { return AnsiToUnicode(AsString()); }
void TField::SetAsWideString(const std::u16string& value) { SetAsString(UnicodeToAnsi(value)); }

int64_t TField::AsLargeInt() const {
    Variant v = AsVariant();
    return v.IsEmptyOrNull() ? 0 : v.AsInt64();
}
void TField::SetAsInteger(int64_t value) { SetAsVariant(Variant(static_cast<long long>(value))); }

double TField::AsFloat() const {
    Variant v = AsVariant();
    return v.IsEmptyOrNull() ? 0.0 : v.AsFloat();
}
void TField::SetAsFloat(double value) { SetAsVariant(Variant(value)); }

bool TField::AsBoolean() const {
    Variant v = AsVariant();
    return v.IsEmptyOrNull() ? false : v.AsBoolean();
}
void TField::SetAsBoolean(bool value) { SetAsVariant(Variant(value)); }

// The dsOldValue state makes the store's GetFieldVariant read the pre-edit record. SetTempState
// fires no event and keeps FModified, and the saved state is restored on both the normal and the
// exception path.
Variant TField::OldValue() const {
    TDataSet& ds = CheckDataSet();
    TDataSetState saved = ds.SetTempState(dsOldValue);
    try {
        Variant v = AsVariant();
        ds.RestoreState(saved);
        return v;
    } catch (...) {
        ds.RestoreState(saved);
        throw;
    }
}

// A nullptr source is the store's signal to set the field null.
void TField::Clear() { SetData(nullptr); }

void TField::Validate() {
    if (OnValidate) OnValidate(*this);
}

void TField::Change() {
    if (OnChange) OnChange(*this);
}

// --- 8-bit text

std::string TStringField::AsString() const {
    // The buffer has DataSize()+1 zero bytes: Size 20 gives DataSize 21 and a 22-byte buffer, so
    // the copied text stays terminated even if the store fills all DataSize bytes.
    std::vector<char> buf(size_t(DataSize()) + 1, 0);
    // Only Size 8192 or more (DataSize 8193 or more) takes the variant path, which reads the whole
    // value with no fixed buffer.
    if (DataSize() > MaxCutDataSize) {
        Variant v = AsVariant();
        return v.IsEmptyOrNull() ? std::string() : v.AsString();
    }
    if (!GetData(buf.data(), buf.size())) return std::string();
    // Construction stops at the first zero byte, so text is read only up to any embedded NUL.
    return std::string(buf.data());
}

void TStringField::SetAsString(const std::string& value) {
    if (DataSize() > MaxCutDataSize) {
        SetData(value.c_str());
        return;
    }
    // Cuts by bytes; a negative Size is treated as 0. Example: Size 5 and "abcdefg" store "abcde".
    std::string cut = value.substr(0, size_t(std::max(FSize, 0)));
    SetData(cut.c_str());
}

std::u16string TStringField::AsWideString() const { return AnsiToUnicode(AsString()); }
void TStringField::SetAsWideString(const std::u16string& value) { SetAsString(UnicodeToAnsi(value)); }

// Nullness comes from the store's variant, but the value is re-read through AsString so it follows
// the same buffer and size rules as a text read.
Variant TStringField::AsVariant() const {
    if (CheckDataSet().GetFieldVariant(*this).IsNull()) return Variant::Null();
    return Variant(AsString());
}

// Empty and null both store null; any other value is converted to text and then cut like a string
// write.
void TStringField::SetAsVariant(const Variant& value) {
    if (value.IsEmptyOrNull()) {
        Clear();
        return;
    }
    SetAsString(value.AsString());
}

// --- UTF-16 text

std::u16string TWideStringField::AsWideString() const {
    // DataSize is 2*Size+2 here, so Size 4096 (8194 bytes) takes the variant path and Size 4095
    // (exactly 8192) does not.
    if (DataSize() > MaxCutDataSize) {
        Variant v = CheckDataSet().GetFieldVariant(*this);
        return v.IsEmptyOrNull() ? std::u16string() : v.AsWideString();
    }
    // The buffer holds Size+1 UTF-16 units and the byte count passed is twice that: Size 10 gives
    // 11 units and 22 bytes, equal to DataSize.
    std::vector<char16_t> buf(size_t(FSize) + 1, 0);
    if (!GetData(buf.data(), buf.size() * 2)) return std::u16string();
    // Construction stops at the first zero unit.
    return std::u16string(buf.data());
}

void TWideStringField::SetAsWideString(const std::u16string& value) {
    if (DataSize() > MaxCutDataSize) {
        SetData(value.c_str());
        return;
    }
    // The cut counts UTF-16 code units, not characters of the 8-bit form.
    std::u16string cut = value.substr(0, size_t(std::max(FSize, 0)));
    SetData(cut.c_str());
}

// The text passes the ANSI code page on its way in and out: this is the
// conversion the field is defined by, so it is not done anywhere else.
std::string TWideStringField::AsString() const { return UnicodeToAnsi(AsWideString()); }
void TWideStringField::SetAsString(const std::string& value) { SetAsWideString(AnsiToUnicode(value)); }

Variant TWideStringField::AsVariant() const {
    if (CheckDataSet().GetFieldVariant(*this).IsNull()) return Variant::Null();
    return Variant(AsWideString());
}

// Empty and null store null; other values are converted to UTF-16 and cut to Size units.
void TWideStringField::SetAsVariant(const Variant& value) {
    if (value.IsEmptyOrNull()) {
        Clear();
        return;
    }
    SetAsWideString(value.AsWideString());
}

// --- bytes

std::string TBinaryField::AsString() const {
    // Byte variants are copied one byte per char; any other variant kind uses the variant's own
    // text conversion.
    Variant v = AsVariant();
    if (v.IsEmptyOrNull()) return std::string();
    if (v.Is<Bytes>()) {
        const Bytes& b = v.Get<Bytes>();
        return std::string(b.begin(), b.end());
    }
    return v.AsString();
}

// Each char of the text becomes one byte of the stored value.
void TBinaryField::SetAsString(const std::string& value) { SetAsVariant(Variant(Bytes(value.begin(), value.end()))); }

// --- blobs

TBlob* TBlobField::GetBlob() const { return CheckDataSet().GetFieldBlob(*this); }

// With no blob object, or a null value, the result is empty text. IsNull itself goes through
// AsVariant and so reads the blob content.
std::string TBlobField::AsString() const {
    TBlob* b = GetBlob();
    return b && !IsNull() ? b->AsString() : std::string();
}

std::u16string TBlobField::AsWideString() const {
    TBlob* b = GetBlob();
    return b && !IsNull() ? b->AsWideString() : std::u16string();
}

// The variant kind follows the field type: wide memo gives UTF-16 text; memo, formatted memo and
// Oracle CLOB give 8-bit text; every other blob type gives bytes.
Variant TBlobField::AsVariant() const {
    TBlob* b = GetBlob();
    if (!b || CheckDataSet().GetFieldVariant(*this).IsNull()) return Variant::Null();
    if (FDataType == ftWideMemo) return Variant(b->AsWideString());
    if (FDataType == ftMemo || FDataType == ftFmtMemo || FDataType == ftOraClob) return Variant(b->AsString());
    return Variant(b->AsBytes());
}

// A blob is written through the blob object of the edit buffer; the
// variant write of the store handles the object and the null flag.
void TBlobField::SetAsString(const std::string& value) { SetAsVariant(Variant(value)); }
void TBlobField::SetAsWideString(const std::u16string& value) { SetAsVariant(Variant(value)); }
// No cutting is applied here; the store's variant write decides how the blob and its null flag
// change.
void TBlobField::SetAsVariant(const Variant& value) { CheckDataSet().SetFieldVariant(*this, value); }

// --- field classes by type

namespace {

using TFieldFactory = std::unique_ptr<TField> (*)(TFieldType, int);

// Adapts each field constructor to one function-pointer type so the table can hold them. The type
// is passed through, so a shared class keeps the definition's type (ftFixedChar still builds a
// TStringField whose type is ftFixedChar).
template <class T>
std::unique_ptr<TField> Make(TFieldType type, int size) {
    return std::make_unique<T>(size, type);
}

struct TFieldClassEntry {
    TFieldType type;
    TFieldFactory create;
};

// The field class of every dataset type that has one.
const TFieldClassEntry FieldClasses[] = {
    {ftString, Make<TStringField>},        {ftSmallint, Make<TSmallintField>},
    {ftInteger, Make<TIntegerField>},      {ftWord, Make<TWordField>},
    {ftBoolean, Make<TBooleanField>},      {ftFloat, Make<TFloatField>},
    {ftCurrency, Make<TCurrencyField>},    {ftBCD, Make<TBCDField>},
    {ftDate, Make<TDateField>},            {ftTime, Make<TTimeField>},
    {ftDateTime, Make<TDateTimeField>},    {ftBytes, Make<TBytesField>},
    {ftVarBytes, Make<TVarBytesField>},    {ftAutoInc, Make<TAutoIncField>},
    {ftBlob, Make<TBlobField>},            {ftMemo, Make<TMemoField>},
    {ftGraphic, Make<TGraphicField>},      {ftFmtMemo, Make<TMemoField>},
    {ftParadoxOle, Make<TBlobField>},      {ftDBaseOle, Make<TBlobField>},
    {ftTypedBinary, Make<TBlobField>},     {ftCursor, Make<TDACursorField>},
    {ftFixedChar, Make<TStringField>},     {ftWideString, Make<TWideStringField>},
    {ftLargeint, Make<TLargeintField>},    {ftADT, Make<TADTField>},
    {ftArray, Make<TArrayField>},          {ftReference, Make<TReferenceField>},
    {ftDataSet, Make<TDataSetField>},      {ftOraBlob, Make<TBlobField>},
    {ftOraClob, Make<TMemoField>},         {ftVariant, Make<TVariantField>},
    {ftGuid, Make<TGuidField>},            {ftTimeStamp, Make<TSQLTimeStampField>},
    {ftFMTBcd, Make<TFMTBCDField>},        {ftFixedWideChar, Make<TWideStringField>},
    {ftWideMemo, Make<TWideMemoField>},
};

}  // namespace

// Linear scan of the table; a type with no entry, such as ftUnknown, yields nullptr rather than an
// exception.
std::unique_ptr<TField> CreateFieldOfType(TFieldType dataType, int size) {
    for (const auto& e : FieldClasses)
        if (e.type == dataType) return e.create(dataType, size);
    return nullptr;
}

// First match in field order, compared without regard to case.
TField* TFields::FindField(std::string_view name) const {
    for (const auto& f : FItems)
        if (AnsiSameText(f->FieldName(), name)) return f.get();
    return nullptr;
}

// ---------------------------------------------------------------------------
// TDataSet

TDataSet::TDataSet(TComponent* owner) : TComponent(owner) {}

TDataSet::~TDataSet() {
    // Descendants close in their own destructors, while they are whole; this
    // only frees what is left.
    FActiveBuffer.reset();
    FScratchBuffer.reset();
}

// Setting the current state does nothing and keeps FModified. Any real change clears FModified,
// which is why Modified means a change since the last state change, and then fires deUpdateState.
void TDataSet::SetState(TDataSetState value) {
    if (FState == value) return;
    FState = value;
    FModified = false;
    DataEvent(deUpdateState);
}

// Changes the state with no event and no FModified reset; the caller must pass the returned value
// to RestoreState, including when an exception is thrown.
TDataSetState TDataSet::SetTempState(TDataSetState state) {
    TDataSetState saved = FState;
    FState = state;
    return saved;
}

void TDataSet::RestoreState(TDataSetState state) { FState = state; }

void TDataSet::CheckActive() const {
    if (!Active()) DatabaseError("Cannot perform this operation on a closed dataset", this);
}

void TDataSet::CheckInactive() const {
    if (Active()) DatabaseError("Cannot perform this operation on an open dataset", this);
}

// The open sequence is BeforeOpen, dsOpening (in which Active is false), OpenCursor,
// ActivateBuffers, dsBrowse, AfterOpen, AfterScroll only if a record was read, then OpenComplete.
void TDataSet::SetActive(bool value) {
    if (value == Active()) return;
    if (value) {
        DoEvent(BeforeOpen);
        // An event handler may have opened the dataset already.
        if (Active()) return;
        SetState(dsOpening);
        try {
            OpenCursor();
            // If OpenCursor leaves the state other than dsOpening, the open ends here: no buffers,
            // no dsBrowse and no AfterOpen.
            if (FState != dsOpening) return;
            ActivateBuffers();
        } catch (...) {
            // The state goes back to inactive before CloseCursor, so Active is already false while
            // the cursor is torn down.
            SetState(dsInactive);
            try {
                CloseCursor();
            } catch (...) {
                // The open's error is the one the caller needs to see.
            }
            throw;
        }
        SetState(dsBrowse);
        DoEvent(AfterOpen);
        if (!IsEmpty()) DoEvent(AfterScroll);
        OpenComplete();
    } else {
        // BeforeClose runs while the dataset is still open; if it throws, the dataset stays open.
        DoEvent(BeforeClose);
        SetState(dsInactive);
        CloseCursor();
        DoEvent(AfterClose);
    }
}

void TDataSet::OpenCursor() { InternalOpen(); }

void TDataSet::CloseCursor() {
    // The buffers are released before InternalClose, so FreeRecordBuffer runs while the store is
    // still open.
    FreeBuffers();
    InternalClose();
}

// Both buffers are allocated and the flags start as for an empty result; on an empty result Bof
// and Eof stay true and no record is shown.
void TDataSet::ActivateBuffers() {
    FActiveBuffer = AllocRecordBuffer();
    FScratchBuffer = AllocRecordBuffer();
    FHasRecord = false;
    FBOF = FEOF = true;
    InternalFirst();
    if (GetRecord(FActiveBuffer.get(), gmNext) == grOK) {
        FHasRecord = true;
        FEOF = false;
    }
}

// Buffers that were never allocated are skipped; afterwards the dataset looks empty.
void TDataSet::FreeBuffers() {
    if (FActiveBuffer) FreeRecordBuffer(FActiveBuffer.get());
    if (FScratchBuffer) FreeRecordBuffer(FScratchBuffer.get());
    FActiveBuffer.reset();
    FScratchBuffer.reset();
    FHasRecord = false;
    FBOF = FEOF = true;
}

// Hidden columns get no field, and each field keeps its definition's FieldNo, so numbers can have
// gaps: with definitions 1, 2 and 3 and 2 hidden, the fields are numbered 1 and 3. On an unknown
// type the fields already built stay in FFields.
void TDataSet::CreateFields() {
    for (int i = 0; i < FFieldDefs.Count(); ++i) {
        const TFieldDef& def = *FFieldDefs[i];
        if (def.Attributes & faHiddenCol) continue;
        std::unique_ptr<TField> field = CreateFieldOfType(def.DataType, def.Size);
        if (!field) DatabaseError(Format("Field '%s' is of an unknown type", {Arg(def.Name)}), this);
        field->SetFieldName(def.Name);
        field->SetFieldNo(def.FieldNo);
        field->SetSize(def.Size);
        field->SetRequired(def.Required());
        field->SetReadOnly((def.Attributes & faReadonly) != 0);
        // Only TStringField and its subclasses (wide string, GUID) carry the fixed-char flag.
        if (auto* s = dynamic_cast<TStringField*>(field.get())) s->SetFixedChar((def.Attributes & faFixed) != 0);
        field->SetDataSet(this);
        FFields.Add(std::move(field));
    }
}

void TDataSet::DestroyFields() { FFields.Clear(); }

TField* TDataSet::FindField(std::string_view name) const { return FFields.FindField(name); }

TField* TDataSet::FieldByName(std::string_view name) const {
    TField* f = FindField(name);
    if (!f) DatabaseError(Format("Field '%s' not found", {Arg(std::string(name))}), this);
    return f;
}

// Each field name is converted to UTF-16 on every call and compared without regard to case; with
// no match, DatabaseError is called with the name converted back to ANSI.
TField* TDataSet::FieldNamed(std::u16string_view name) const {
    for (int i = 0; i < FFields.Count(); ++i)
        if (WideCompareText(AnsiToUnicode(FFields[i]->FieldName()), name) == 0) return FFields[i];
    DatabaseError(Format("Field '%s' not found", {Arg(UnicodeToAnsi(name))}), this);
}

// --- navigation

TGetResult TDataSet::MoveBy(TGetMode mode) {
    // The store is first placed on the shown record so that the relative move starts from it. A
    // failed read leaves the active buffer and FHasRecord unchanged.
    if (FHasRecord) InternalSetToRecord(FActiveBuffer.get());
    TGetResult r = GetRecord(FScratchBuffer.get(), mode);
    if (r == grOK) {
        std::swap(FActiveBuffer, FScratchBuffer);
        FHasRecord = true;
    }
    return r;
}

// A pending row is posted or cancelled first, and a throwing BeforeScroll stops the move before
// the store changes. After a successful forward read from the start, Bof stays true and only Eof
// is cleared.
void TDataSet::First() {
    CheckBrowseMode();
    DoEvent(BeforeScroll);
    InternalFirst();
    FHasRecord = false;
    FBOF = true;
    FEOF = true;
    if (GetRecord(FActiveBuffer.get(), gmNext) == grOK) {
        FHasRecord = true;
        FEOF = false;
    }
    DataEvent(deDataSetChange);
    DoEvent(AfterScroll);
}

// Mirrors First: reads backward from the end, so on success Eof stays true and only Bof is
// cleared.
void TDataSet::Last() {
    CheckBrowseMode();
    DoEvent(BeforeScroll);
    InternalLast();
    FHasRecord = false;
    FBOF = true;
    FEOF = true;
    if (GetRecord(FActiveBuffer.get(), gmPrior) == grOK) {
        FHasRecord = true;
        FBOF = false;
    }
    DataEvent(deDataSetChange);
    DoEvent(AfterScroll);
}

// At Eof this returns with no events. Bof is cleared before the move, and a failed move sets Eof
// but still fires the scroll events while the old record stays shown.
void TDataSet::Next() {
    CheckBrowseMode();
    if (FEOF) return;
    DoEvent(BeforeScroll);
    FBOF = false;
    if (MoveBy(gmNext) != grOK) FEOF = true;
    DataEvent(deDataSetScroll);
    DoEvent(AfterScroll);
}

// Mirrors Next: at Bof this returns silently, and a failed move sets Bof and keeps the shown
// record.
void TDataSet::Prior() {
    CheckBrowseMode();
    if (FBOF) return;
    DoEvent(BeforeScroll);
    FEOF = false;
    if (MoveBy(gmPrior) != grOK) FBOF = true;
    DataEvent(deDataSetScroll);
    DoEvent(AfterScroll);
}

// --- the state machine

void TDataSet::CheckBrowseMode() {
    // deCheckBrowseMode is sent before the state is examined. A modified edit or insert is posted
    // and an unmodified one cancelled; the set-key state is ended through Post.
    CheckActive();
    DataEvent(deCheckBrowseMode);
    switch (FState) {
    case dsEdit: case dsInsert:
        if (FModified)
            Post();
        else
            Cancel();
        break;
    case dsSetKey:
        Post();
        break;
    default:
        break;
    }
}

void TDataSet::CheckCanModify() const {
    if (!CanModify()) DatabaseError("Cannot modify a read-only dataset", this);
}

void TDataSet::UpdateCursorPos() {
    // While inserting, FHasRecord is false but the active buffer holds the new row, so it is still
    // used to position the store.
    if (FActiveBuffer && (FHasRecord || FState == dsInsert)) InternalSetToRecord(FActiveBuffer.get());
}

// Only EDatabaseError reaches the handler, and the action starts as daFail, so with no handler, or
// one that leaves the action alone, the error is rethrown. daAbort becomes EAbort, and daRetry
// repositions and runs the step again with no retry limit. Other exception types pass straight
// through.
void TDataSet::CheckOperation(const std::function<void()>& operation, const TDataSetErrorEvent& errorEvent) {
    for (;;) {
        try {
            UpdateCursorPos();
            operation();
            return;
        } catch (EDatabaseError& e) {
            TDataAction action = daFail;
            if (errorEvent) errorEvent(*this, e, action);
            if (action == daFail) throw;
            if (action == daAbort) throw EAbort();
            // daRetry: run the step again.
        }
    }
}

void TDataSet::Edit() {
    // Edit does nothing when a row is already pending, and on an empty dataset it turns into
    // Insert.
    if (FState == dsEdit || FState == dsInsert) return;
    if (!FHasRecord) {
        Insert();
        return;
    }
    CheckBrowseMode();
    CheckCanModify();
    DoEvent(BeforeEdit);
    CheckOperation([this] { InternalEdit(); }, OnEditError);
    // Calculated fields are recomputed for the row being edited; SetState then clears FModified,
    // so the edit starts unmodified.
    GetCalcFields(FActiveBuffer.get());
    SetState(dsEdit);
    DataEvent(deRecordChange);
    DoEvent(AfterEdit);
}

void TDataSet::BeginInsertAppend() {
    CheckBrowseMode();
    CheckCanModify();
    DoEvent(BeforeInsert);
    // BeforeScroll fires because the new row replaces the shown one.
    DoEvent(BeforeScroll);
}

void TDataSet::EndInsertAppend() {
    // The insert state is set before OnNewRecord so the handler can write field values. FModified
    // is reset afterwards, so handler defaults alone count as unmodified and a later
    // CheckBrowseMode cancels the row.
    SetState(dsInsert);
    try {
        DoEvent(OnNewRecord);
    } catch (...) {
        // If OnNewRecord throws, the new row is discarded and the dataset returns to browse on a
        // re-read record before the error propagates.
        UpdateCursorPos();
        InternalCancel();
        FreeFieldBuffers();
        SetState(dsBrowse);
        Resync();
        throw;
    }
    FModified = false;
    DataEvent(deDataSetChange);
    DoEvent(AfterInsert);
    DoEvent(AfterScroll);
}

void TDataSet::Insert() {
    BeginInsertAppend();
    // The new row takes the place of the active one: it keeps the position
    // of the row it is inserted before, which the store needs at post.
    bool hadRecord = FHasRecord;
    // The bookmark is parked in the scratch buffer because InternalInitRecord reinitialises the
    // active buffer; it is copied back and the row is flagged bfInserted.
    if (hadRecord) CopyBookmark(FActiveBuffer.get(), FScratchBuffer.get());
    InternalInitRecord(FActiveBuffer.get());
    if (hadRecord) {
        CopyBookmark(FScratchBuffer.get(), FActiveBuffer.get());
        SetBookmarkFlag(FActiveBuffer.get(), bfInserted);
    } else {
        // With no row shown, the new row is placed before the first.
        SetBookmarkFlag(FActiveBuffer.get(), bfBOF);
    }
    // FHasRecord is false during the insert, yet IsEmpty reports false because the state is
    // dsInsert.
    FHasRecord = false;
    InternalInsert();
    FBOF = FEOF = false;
    EndInsertAppend();
}

void TDataSet::Append() {
    BeginInsertAppend();
    InternalInitRecord(FActiveBuffer.get());
    // Append keeps no bookmark; the bfEOF flag alone places the new row after the last.
    SetBookmarkFlag(FActiveBuffer.get(), bfEOF);
    FHasRecord = false;
    InternalInsert();
    FBOF = FEOF = false;
    EndInsertAppend();
}

void TDataSet::CheckRequiredFields() {
    for (int i = 0; i < FFields.Count(); ++i) {
        TField* f = FFields[i];
        // Only required, writable data fields are checked, so calculated and lookup fields never
        // block a post. The first null one raises, naming its DisplayName.
        if (f->Required() && !f->ReadOnly() && f->FieldKind() == fkData && f->IsNull())
            throw EDatabaseError(Format("Field '%s' must have a value", {Arg(f->DisplayName())}));
    }
}

// A descendant that overrides this without calling it skips the required-field check.
void TDataSet::InternalPost() { CheckRequiredFields(); }

void TDataSet::Post() {
    // deUpdateRecord goes out before the state check, so it fires even when Post then fails for a
    // wrong state.
    DataEvent(deUpdateRecord);
    if (FState != dsEdit && FState != dsInsert && FState != dsSetKey)
        DatabaseError("Dataset not in edit or insert mode", this);
    // Leaving set-key mode fires no post events and does not touch the store.
    if (FState == dsSetKey) {
        SetState(dsBrowse);
        return;
    }
    DataEvent(deCheckBrowseMode);
    DoEvent(BeforePost);
    // BeforePost can stop the post by throwing; after InternalPost succeeds the row is re-read
    // from where the store now stands.
    CheckOperation([this] { InternalPost(); }, OnPostError);
    FreeFieldBuffers();
    SetState(dsBrowse);
    Resync();
    DoEvent(AfterPost);
}

void TDataSet::Cancel() {
    // Outside edit and insert, Cancel does nothing and fires no events.
    if (FState != dsEdit && FState != dsInsert) return;
    DataEvent(deCheckBrowseMode);
    bool inserting = FState == dsInsert;
    DoEvent(BeforeCancel);
    // Scroll events fire only for a cancelled insert, because only then does the shown row change
    // back.
    if (inserting) DoEvent(BeforeScroll);
    UpdateCursorPos();
    InternalCancel();
    FreeFieldBuffers();
    SetState(dsBrowse);
    Resync();
    DoEvent(AfterCancel);
    if (inserting) DoEvent(AfterScroll);
}

void TDataSet::Delete() {
    CheckActive();
    // A pending insert is cancelled instead of deleted, since it was never stored.
    if (FState == dsInsert || FState == dsSetKey) {
        Cancel();
        return;
    }
    // In edit state the pending changes are not posted; the stored row is deleted directly.
    if (!FHasRecord) DatabaseError("Cannot perform this operation on an empty dataset", this);
    DataEvent(deCheckBrowseMode);
    CheckCanModify();
    DoEvent(BeforeDelete);
    DoEvent(BeforeScroll);
    CheckOperation([this] { InternalDelete(); }, OnDeleteError);
    FreeFieldBuffers();
    SetState(dsBrowse);
    Resync();
    DoEvent(AfterDelete);
    DoEvent(AfterScroll);
}

void TDataSet::Resync() {
    // The store is positioned where the change left it: on the posted row,
    // on the neighbour of a deleted row, or where a cancelled insert was.
    FHasRecord = false;
    // The reads stop at the first success. Example: after the last row is deleted, current and
    // next fail and prior brings in the new last row; if all three fail, the dataset is empty.
    if (GetRecord(FActiveBuffer.get(), gmCurrent) == grOK ||
        GetRecord(FActiveBuffer.get(), gmNext) == grOK || GetRecord(FActiveBuffer.get(), gmPrior) == grOK) {
        FHasRecord = true;
        FBOF = FEOF = false;
    } else {
        FBOF = FEOF = true;
    }
    DataEvent(deDataSetChange);
}

void TDataSet::GetCalcFields(uint8_t* buffer) {
    // Nothing runs without a handler. The handler runs in dsCalcFields, after the calc values are
    // cleared, and the saved state comes back on either path.
    if (!OnCalcFields) return;
    TDataSetState saved = SetTempState(dsCalcFields);
    try {
        ClearCalcFields(buffer);
        OnCalcFields(*this);
    } catch (...) {
        RestoreState(saved);
        throw;
    }
    RestoreState(saved);
}

// Only deFieldChange with a field acts here. Data and internal-calc fields mark the row modified,
// calculated and lookup fields do not; calc fields are recomputed except in set-key mode, and then
// OnChange runs.
void TDataSet::DataEvent(TDataEvent event, TField* field) {
    if (event == deFieldChange && field) {
        if (field->FieldKind() == fkData || field->FieldKind() == fkInternalCalc) FModified = true;
        if (FState != dsSetKey && FActiveBuffer) GetCalcFields(FActiveBuffer.get());
        field->Change();
    }
}

}  // namespace orvane
