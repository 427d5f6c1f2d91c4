/*
 * Connects a TDataSet to a TMemData record store. The dataset creates the store, the data-set
 * service and the service's updater lazily, and installs hooks on the store so that the store's
 * append, delete and update calls reach the updater. Each record buffer holds the store's record,
 * then the calculated fields, then a TRecInfo, then a bookmark. Opening builds field descriptors
 * from definitions (store without a provider), definitions from descriptors, fields from
 * definitions, and the buffer offsets, in that order. A buffer either borrows its complex values
 * from a store item or owns them; TRecInfo::RefComplexFields records which, and
 * FreeRefComplexFields releases only owned ones.
 */
#include "data/common/MemDS.h"

#include <cstring>

#include "data/common/FieldTypeInfo.h"
#include "runtime/SysUtils.h"

namespace orvane {

// ---------------------------------------------------------------------------
// Updater and service

TDataSetUpdater::TDataSetUpdater(TDataSetService& service)
    : FDataSetService(service), FDataSet(service.DataSet()) {}
TDataSetUpdater::~TDataSetUpdater() = default;

TDataSetService::TDataSetService(TMemDataSet& dataSet) : FDataSet(dataSet) {}
TDataSetService::~TDataSetService() = default;

// The virtual CreateDataSetUpdater lets a descendant service supply its provider's updater; the
// service keeps it for its own lifetime, so repeated calls return the same object.
TDataSetUpdater& TDataSetService::Updater() {
    if (!FUpdater) FUpdater = CreateDataSetUpdater();
    return *FUpdater;
}

std::unique_ptr<TDataSetUpdater> TDataSetService::CreateDataSetUpdater() {
    return std::make_unique<TDataSetUpdater>(*this);
}

// The base service knows no property numbers, so any identifier raises EAssertionFailed with the
// number as its message; descendants handle their own numbers.
void TDataSetService::SetProp(int prop, const Variant&) {
    throw EAssertionFailed(std::to_string(prop));
}

void TDataSetService::GetProp(int prop, Variant&) const {
    throw EAssertionFailed(std::to_string(prop));
}

// ---------------------------------------------------------------------------
// TMemDataSet

TMemDataSet::TMemDataSet(TComponent* owner) : TDataSet(owner) {}

// An exception from Close is swallowed so that destruction continues and the buffers are still
// released.
TMemDataSet::~TMemDataSet() {
    // Close while the object is whole: the store hooks point back here.
    try {
        if (Active()) Close();
    } catch (...) {
    }
    FreeBuffers();
    FOldValuesBuffer.reset();
}

// The store is installed through SetIRecordSet so that a lazily created store gets the hooks and
// the cached/local update options set before it existed.
TMemData& TMemDataSet::Data() {
    if (!FIRecordSet) SetIRecordSet(CreateIRecordSet());
    return *FIRecordSet;
}

std::unique_ptr<TMemData> TMemDataSet::CreateIRecordSet() { return std::make_unique<TMemData>(); }

// A null store leaves the dataset without one and installs nothing. The hooks capture this, so
// they are only valid while the dataset owns the store.
void TMemDataSet::SetIRecordSet(std::unique_ptr<TMemData> recordSet) {
    FIRecordSet = std::move(recordSet);
    if (!FIRecordSet) return;
    FIRecordSet->OnAppend = [this] { DoPerformAppend(); };
    FIRecordSet->OnDelete = [this] { DoPerformDelete(); };
    FIRecordSet->OnUpdate = [this] { DoPerformUpdate(); };
    FIRecordSet->SetCachedUpdates(FCachedUpdates);
    FIRecordSet->SetLocalUpdate(FLocalUpdate);
}

void TMemDataSet::FreeIRecordSet() { FIRecordSet.reset(); }

TDataSetService& TMemDataSet::DataSetService() {
    if (!FDataSetService) FDataSetService = CreateDataSetService();
    return *FDataSetService;
}

std::unique_ptr<TDataSetService> TMemDataSet::CreateDataSetService() {
    return std::make_unique<TDataSetService>(*this);
}

void TMemDataSet::FreeDataSetService() { FDataSetService.reset(); }

// Setting the value it already has is a no-op even while open; any real change needs the dataset
// closed (CheckInactive raises otherwise).
void TMemDataSet::SetCachedUpdates(bool value) {
    if (FCachedUpdates == value) return;
    CheckInactive();
    FCachedUpdates = value;
    if (FIRecordSet) FIRecordSet->SetCachedUpdates(value);
}

// Unlike cached updates, local update may change while the dataset is open; the store reads it on
// each insert, update or delete.
void TMemDataSet::SetLocalUpdate(bool value) {
    FLocalUpdate = value;
    if (FIRecordSet) FIRecordSet->SetLocalUpdate(value);
}

int TMemDataSet::RecordCount() const {
    if (!Active() || !FIRecordSet) return 0;
    return FIRecordSet->RecordCount();
}

// The number comes from the TRecInfo that GetRecord wrote when the buffer was filled, not from the
// store's current position.
int TMemDataSet::RecNo() const {
    if (!Active() || !FActiveBuffer || !FHasRecord) return 0;
    return RecInfo(FActiveBuffer.get()).RecordNumber;
}

// --- field definitions and fields

TFieldType TMemDataSet::GetFieldType(uint16_t dataType) const { return TFieldTypeMap::GetFieldType(dataType); }

// Rebuilds the definitions from the store's top-level data descriptors only; child and non-data
// descriptors are skipped. Size and precision follow the type's row: a dsLengthOr1 type with
// length 0 gets size 1, and a decimal type (dsScale) with length 10 and scale 2 gets size 2 and,
// when its row says dpLength, precision 10. The definitions count as updated only when the store
// had descriptors.
void TMemDataSet::InternalInitFieldDefs() {
    TMemData& d = Data();
    FFieldDefs.Clear();
    for (int i = 0; i < d.FieldCount(); ++i) {
        const TFieldDesc& fd = *d.Fields()[i];
        if (fd.kind != fdkData || fd.HasParent()) continue;
        TFieldType ft = GetFieldType(fd.dataType);
        if (ft == ftUnknown) DatabaseError("Data type is not supported", this);
        TFieldDef* def = FFieldDefs.AddFieldDef();
        def->Name = fd.name;
        def->FieldNo = fd.fieldNo;
        def->DataType = ft;
        const TFieldTypeInfo& type = FieldTypeInfo(ft);
        def->Size = FieldDefSize(type, fd.length, fd.scale);
        if (type.defPrecision == dpLength) def->Precision = fd.length;
        def->SetRequired(fd.required && RequiredFieldsOption());
        if (fd.readOnly) def->Attributes |= faReadonly;
        if (fd.fixed) def->Attributes |= faFixed;
    }
    FFieldDefs.SetUpdated(d.FieldCount() > 0);
}

// The inverse of InternalInitFieldDefs for a store without a provider: a decimal definition with
// Precision 10 and Size 2 becomes a descriptor of length 10 and scale 2; other types take Size as
// the length. Field numbers follow the definitions' order starting at 1, and the fixed flag comes
// from the type row, not from faFixed. ExplicitInitFields runs once, after every descriptor was
// added.
void TMemDataSet::CreateFieldDescsFromDefs() {
    TMemData& d = Data();
    d.SetAutoInitFields(false);
    d.ClearFields();
    for (int i = 0; i < FFieldDefs.Count(); ++i) {
        const TFieldDef& def = *FFieldDefs[i];
        auto fd = d.CreateFieldDesc();
        fd->name = def.Name;
        fd->baseName = def.Name;
        fd->dataType = TFieldTypeMap::GetDataType(def.DataType);
        if (fd->dataType == itUnknown) DatabaseError("Data type is not supported", this);
        // A decimal type keeps its precision as the length and its scale in
        // the definition's size.
        const TFieldTypeInfo& type = FieldTypeInfo(def.DataType);
        const bool decimal = type.defSize == dsScale;
        fd->length = uint16_t(decimal ? def.Precision : def.Size);
        if (decimal) fd->scale = uint16_t(def.Size);
        fd->fieldNo = uint16_t(i + 1);
        fd->required = def.Required();
        fd->readOnly = (def.Attributes & faReadonly) != 0;
        fd->fixed = type.fixedLength;
        fd->size = DataTypeSize(fd->dataType, fd->length);
        d.Fields().Add(std::move(fd));
    }
    d.ExplicitInitFields();
}

// A linear search by field number; nullptr when no field of the dataset shows the descriptor.
TField* TMemDataSet::GetField(const TFieldDesc& desc) const {
    for (int i = 0; i < FFields.Count(); ++i)
        if (FFields[i]->FieldNo() == desc.fieldNo) return FFields[i];
    return nullptr;
}

TFieldDesc* TMemDataSet::GetFieldDesc(const TField& field) const {
    // Field numbers are 1-based; calculated and lookup fields (FieldNo <= 0) and numbers past the
    // store's descriptors have no descriptor.
    if (!FIRecordSet || field.FieldNo() <= 0 || field.FieldNo() > FIRecordSet->FieldCount()) return nullptr;
    return FIRecordSet->Field(field.FieldNo());
}

// --- open and close

void TMemDataSet::OpenIRecordSet() {
    TMemData& d = Data();
    // A store without a provider has no one to describe its fields: they
    // come from the field definitions the user gave.
    if (!FieldDefsFromStore() && d.FieldCount() == 0) CreateFieldDescsFromDefs();
    // The descriptors survive a close, so a reopen builds them from the definitions only the first
    // time.
    d.Open();
}

// The store is opened first because the definitions are read from its descriptors. Layout example:
// record size 40 and calculated size 8 give TRecInfo at offset 48, the bookmark at 55 (TRecInfo is
// packed to 7 bytes), and a buffer of 55 plus the bookmark size. The old-values buffer is
// allocated last because AllocRecordBuffer needs FRecBufSize.
void TMemDataSet::InternalOpen() {
    OpenIRecordSet();
    TMemData& d = Data();
    // Definitions from the store's descriptors, then one field per definition.
    InternalInitFieldDefs();
    if (FDefaultFields) CreateFields();
    FRecInfoOfs = d.RecordSize() + d.CalcRecordSize();
    FBookmarkOfs = FRecInfoOfs + int(sizeof(TRecInfo));
    FRecBufSize = FBookmarkOfs + BookmarkSize();
    DataSetService().PreInitCursor();
    // Remembered so that GetRecord keeps using the open-time setting even if FUniDirectional
    // changes while open.
    FOpenedUniDirectional = FUniDirectional;
    FOldValuesBuffer = AllocRecordBuffer();
}

void TMemDataSet::InternalClose() {
    // Values an edit copy owns go with its buffer (FreeBuffers ran before).
    if (FOldValuesBuffer) {
        // The old-values buffer shares the store's values; it owns nothing
        // unless it holds the fresh values of a new row.
        FreeRefComplexFields(FOldValuesBuffer.get());
        FOldValuesBuffer.reset();
    }
    // The service drops its per-open state before the fields are destroyed, as it may refer to
    // them.
    if (FDataSetService) FDataSetService->CloseCursor();
    if (FDefaultFields) DestroyFields();
    if (FIRecordSet) FIRecordSet->Close();
    // Only provider-described definitions are marked stale, so the next open reloads them;
    // user-given definitions are kept.
    if (FieldDefsFromStore()) FFieldDefs.SetUpdated(false);
}

// --- buffers

std::unique_ptr<uint8_t[]> TMemDataSet::AllocRecordBuffer() {
    auto buf = std::make_unique<uint8_t[]>(size_t(FRecBufSize));
    // Zero bytes mean RefComplexFields 0, so a fresh buffer owns nothing.
    std::memset(buf.get(), 0, size_t(FRecBufSize));
    return buf;
}

void TMemDataSet::FreeRefComplexFields(uint8_t* buffer) {
    TRecInfo& ri = RecInfo(buffer);
    if (ri.RefComplexFields) {
        // The flag is cleared first, so a second call on the same buffer releases nothing.
        ri.RefComplexFields = 0;
        if (FIRecordSet && FIRecordSet->HasComplexFields()) FIRecordSet->FreeComplexFields(buffer);
    }
}

void TMemDataSet::FreeRecordBuffer(uint8_t* buffer) {
    // Only the values the buffer owns are released here; the bytes are not freed. Before any open
    // FRecBufSize is 0 and the TRecInfo offset means nothing, so nothing is done.
    if (buffer && FRecBufSize) FreeRefComplexFields(buffer);
}

TGetResult TMemDataSet::GetRecord(uint8_t* buffer, TGetMode mode) {
    // The buffer is about to be overwritten, so values it owned must go now or they would be lost.
    FreeRefComplexFields(buffer);
    TMemData& d = Data();
    bool ok = false;
    switch (mode) {
    case gmCurrent:
        ok = d.CurrentItem() != nullptr;
        if (ok) d.GetRecord(buffer);
        break;
    case gmNext: ok = d.GetNextRecord(buffer); break;
    case gmPrior: ok = d.GetPriorRecord(buffer); break;
    }
    // A failed move backward reports BOF and a failed current or forward read reports EOF.
    if (!ok) return mode == gmPrior ? grBOF : grEOF;
    TRecInfo& ri = RecInfo(buffer);
    ri.RecordNumber = d.RecordNo();
    ri.UpdateStatus = d.GetUpdateStatus();
    ri.BookmarkFlag = bfCurrent;
    ri.RefComplexFields = 0;
    if (FOpenedUniDirectional && d.HasComplexFields()) {
        // The item may be released once passed: the buffer keeps its own
        // references.
        ri.RefComplexFields = 1;
        d.AddRefComplexFields(buffer);
    }
    // The bookmark is taken after the move, so it names the item just read.
    d.GetBookmark(Bookmark(buffer));
    return grOK;
}

void TMemDataSet::InternalFirst() { Data().SetToBegin(); }

// Everything is fetched first so the end is the real end; the plain store's Fetch marks itself
// fully fetched and returns false, ending the loop at once.
void TMemDataSet::InternalLast() {
    TMemData& d = Data();
    while (!d.FullyFetched() && d.Fetch(false)) {
    }
    d.SetToEnd();
}

// The old-values buffer is reset the same way as the active one, so for a new row it holds freshly
// initialised values instead of a previous row's. The calculated area is zeroed by hand because
// InitRecord covers the store record only, and new complex objects belong to the buffer (flag 1).
void TMemDataSet::InternalInitRecord(uint8_t* buffer) {
    TMemData& d = Data();
    auto init = [&](uint8_t* b) {
        FreeRefComplexFields(b);
        std::memset(b + d.RecordSize(), 0, size_t(d.CalcRecordSize()));
        d.InitRecord(b);
        TRecInfo& ri = RecInfo(b);
        ri.RecordNumber = 0;
        ri.UpdateStatus = isAppended;
        ri.BookmarkFlag = bfInserted;
        ri.RefComplexFields = 0;
        if (d.HasComplexFields()) {
            d.CreateComplexFields(b);
            ri.RefComplexFields = 1;
        }
    };
    init(buffer);
    if (FOldValuesBuffer) init(FOldValuesBuffer.get());
}

void TMemDataSet::InternalEdit() {
    TMemData& d = Data();
    // Plain values are copied by value into the buffer, so only complex ones need separating from
    // the item.
    if (!d.HasComplexFields()) return;
    // The store item gets fresh copies of the complex values and the buffer
    // keeps the ones it had (the item's until now), so that changing the
    // buffer never touches the stored row (a changed heap string releases
    // the old piece). The copies are the fresh buffer's until the item holds
    // them: a copy that fails releases those already made.
    std::unique_ptr<uint8_t[]> stored = d.AllocRecBuf();
    d.GetRecord(stored.get());  // borrows the item's values
    TRecordBuffer fresh(d);
    fresh.CopyFrom(stored.get());
    d.PutRecord(fresh.Get());
    fresh.HandOver();
    // The item no longer references the values the active buffer has, so the buffer now owns them
    // and releases them on cancel or on the next read.
    RecInfo(FActiveBuffer.get()).RefComplexFields = 1;
}

void TMemDataSet::InternalPost() {
    TDataSet::InternalPost();
    TMemData& d = Data();
    uint8_t* buf = FActiveBuffer.get();
    if (FState == dsEdit) {
        // The old row's values stay the item's until the update has replaced
        // them (a failing update leaves them there); then they are the old
        // row's, released with it.
        TRecordBuffer oldRow(d);
        oldRow.HandOver();
        d.GetRecord(oldRow.Get());
        d.UpdateRecord(buf);
        oldRow.TakeOver();
    } else {
        // A buffer flagged at EOF is appended at the end; any other new row goes before the
        // store's current item.
        if (GetBookmarkFlag(buf) == bfEOF)
            d.AppendRecord(buf);
        else
            d.InsertRecord(buf);
    }
    // The store item now holds the buffer's complex values, so the buffer must not release them.
    RecInfo(buf).RefComplexFields = 0;
}

// For an edit these are the pre-edit values InternalEdit left to the buffer; for an insert, the
// objects InternalInitRecord created.
void TMemDataSet::InternalCancel() { FreeRefComplexFields(FActiveBuffer.get()); }

// The store calls the delete hook (unless caching) and moves its current item to a neighbour.
void TMemDataSet::InternalDelete() { Data().DeleteRecord(); }

void TMemDataSet::InternalSetToRecord(uint8_t* buffer) {
    TMemData& d = Data();
    switch (GetBookmarkFlag(buffer)) {
    case bfCurrent: case bfInserted: d.SetToBookmark(Bookmark(buffer)); break;
    case bfBOF: d.SetToBegin(); break;
    case bfEOF: d.SetToEnd(); break;
    }
}

TBookmarkFlag TMemDataSet::GetBookmarkFlag(const uint8_t* buffer) const {
    return TBookmarkFlag(RecInfo(buffer).BookmarkFlag);
}

void TMemDataSet::SetBookmarkFlag(uint8_t* buffer, TBookmarkFlag flag) { RecInfo(buffer).BookmarkFlag = flag; }

void TMemDataSet::CopyBookmark(const uint8_t* source, uint8_t* dest) {
    std::memcpy(dest + FBookmarkOfs, source + FBookmarkOfs, sizeof(TRecBookmark));
}

// --- field access

uint8_t* TMemDataSet::OldRecBuf() {
    // For an existing row the store is repositioned on the active record first, because browsing
    // may have moved its current item; GetOldRecord then reads the rollback copy if the item has
    // one, else the item itself. nullptr when the store has no current item.
    if (!FOldValuesBuffer || !FActiveBuffer) return nullptr;
    // A new row has no stored original: its old values stay null.
    if (FState == dsInsert || GetBookmarkFlag(FActiveBuffer.get()) != bfCurrent) return FOldValuesBuffer.get();
    TMemData& d = Data();
    if (FHasRecord || FState == dsEdit) InternalSetToRecord(FActiveBuffer.get());
    if (!d.CurrentItem()) return nullptr;
    // The buffer shares the item's values from now on; values it held of its
    // own (those of a new row) go first.
    FreeRefComplexFields(FOldValuesBuffer.get());
    d.GetOldRecord(FOldValuesBuffer.get());
    return FOldValuesBuffer.get();
}

// In browse state with no record the reads find no buffer and report blank. The old-value state
// goes through OldRecBuf, which repositions the store and refills a buffer, hence the const_cast.
uint8_t* TMemDataSet::GetActiveRecBuf() const {
    switch (FState) {
    case dsBrowse: return FHasRecord ? FActiveBuffer.get() : nullptr;
    case dsEdit: case dsInsert: case dsSetKey: case dsCalcFields: case dsFilter: case dsNewValue:
    case dsInternalCalc: case dsCurValue:
        return FActiveBuffer.get();
    case dsOldValue: return const_cast<TMemDataSet*>(this)->OldRecBuf();
    default: return nullptr;
    }
}

// Returns true only when the value is not blank; calculated and lookup fields (FieldNo <= 0) and
// states without a buffer read as blank.
bool TMemDataSet::GetFieldData(const TField& field, void* dest, size_t destSize) const {
    uint8_t* rb = GetActiveRecBuf();
    if (!rb || field.FieldNo() <= 0) return false;
    bool blank = true;
    FIRecordSet->GetField(field.FieldNo(), rb, dest, destSize, blank);
    return !blank;
}

Variant TMemDataSet::GetFieldVariant(const TField& field) const {
    uint8_t* rb = GetActiveRecBuf();
    if (!rb || field.FieldNo() <= 0) return Variant::Null();
    return FIRecordSet->GetFieldAsVariant(field.FieldNo(), rb);
}

// The blob object's pointer is read from the record; ownership stays with the record or buffer.
TBlob* TMemDataSet::GetFieldBlob(const TField& field) const {
    uint8_t* rb = GetActiveRecBuf();
    TFieldDesc* fd = GetFieldDesc(field);
    if (!rb || !fd || !fd->IsBlob()) return nullptr;
    return static_cast<TBlob*>(TData::GetFieldRef(*fd, rb));
}

namespace {

// Browse, old-value and current-value states are not writable.
bool IsWriteState(TDataSetState s) {
    switch (s) {
    case dsEdit: case dsInsert: case dsSetKey: case dsCalcFields: case dsFilter: case dsNewValue:
    case dsInternalCalc:
        return true;
    default:
        return false;
    }
}

}  // namespace

// The checks before a field is written; the messages of this step carry no
// dataset name.
static void CheckFieldWrite(const TDataSet& ds, TField& field) {
    // Data fields may not be set while calculating fields; a read-only data field may still be set
    // for key and filter buffers. Validate runs last, after every check passed; non-data fields
    // skip the read-only check and Validate.
    TDataSetState s = ds.State();
    if (!IsWriteState(s)) throw EDatabaseError("Dataset not in edit or insert mode");
    if (field.FieldKind() == fkData) {
        if (s == dsCalcFields) throw EDatabaseError("Dataset not in edit or insert mode");
        if (field.ReadOnly() && s != dsSetKey && s != dsFilter)
            throw EDatabaseError(Format("Field '%s' cannot be modified", {Arg(field.DisplayName())}));
        field.Validate();
    }
}

// Only data fields with a positive number reach the store record; others are held elsewhere, but
// every write raises deFieldChange.
void TMemDataSet::SetFieldData(TField& field, const void* source) {
    CheckFieldWrite(*this, field);
    if (field.FieldKind() == fkData && field.FieldNo() > 0)
        Data().PutField(field.FieldNo(), FActiveBuffer.get(), source);
    DataEvent(deFieldChange, &field);
}

void TMemDataSet::SetFieldVariant(TField& field, const Variant& value) {
    CheckFieldWrite(*this, field);
    if (field.FieldKind() == fkData && field.FieldNo() > 0)
        Data().PutFieldAsVariant(field.FieldNo(), FActiveBuffer.get(), value);
    DataEvent(deFieldChange, &field);
}

// --- modifying

bool TMemDataSet::CanModify() const {
    // A forward-only dataset is never modifiable.
    return TDataSet::CanModify() && !FUniDirectional;
}

// Reached from the store's InsertRecord before any item exists, so an exception from the updater
// leaves the store unchanged. Whatever the updater does to FModified is undone, keeping the edit's
// modified flag as it was.
void TMemDataSet::DoPerformAppend() {
    if (FLocalUpdate) return;
    bool modified = FModified;
    DataSetService().Updater().ApplyInsert();
    FModified = modified;
}

void TMemDataSet::DoPerformDelete() {
    if (FLocalUpdate) return;
    bool modified = FModified;
    DataSetService().Updater().ApplyDelete();
    FModified = modified;
}

void TMemDataSet::DoPerformUpdate() {
    if (FLocalUpdate) return;
    bool modified = FModified;
    DataSetService().Updater().ApplyModify();
    FModified = modified;
}

}  // namespace orvane
