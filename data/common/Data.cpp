/*
 * Implements an in-memory record store. Field descriptors are laid out into a flat record buffer
 * with one null flag per field, values are read and written through the codec of each field's
 * type, and complex values are held by reference in record slots. Open and Close wrap the provider
 * hooks so that the data is freed and the active flag stays right when a hook throws. InitFields
 * builds descriptors, makes their names unique and then lays the record out; that layout must run
 * before AllocRecBuf or any field access, since offsets and sizes come from it. TRecordBuffer
 * holds one record allocated from a TData.
 */
#include "data/common/Data.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

#include "data/common/DAErrors.h"
#include "data/common/RecordValues.h"
#include "platform/AnsiStrings.h"
#include "platform/CodePage.h"
#include "runtime/SysUtils.h"

namespace orvane {

// ===========================================================================
// TData

using namespace RecordValues;

TData::TData() : FStringHeap(std::make_unique<TStringHeap>()) {}

TData::~TData() = default;

// Field numbers are 1-based; the assertion rejects 0 and anything past the field count.
TFieldDesc* TData::Field(int fieldNo) const {
    Assert(fieldNo >= 1 && fieldNo <= FFields.Count(), "Assertion failure");
    return FFields.Items(fieldNo - 1);
}

std::string TData::GetArrayFieldName(int index) const {
    std::string name = "[";
    name += std::to_string(index);
    name += ']';
    return name;
}

void TData::SetFilterText(const std::string& text) {
    // Only an empty filter text is accepted, so setting one can only clear it.
    if (!text.empty()) throw NotSupportedException("Filter expressions are not supported");
    FFilterText = text;
}

void TData::SetFilterItemTypes(uint8_t types) { FFilterItemTypes = types; }

// --- life cycle

void TData::Open() {
    // A second Open is a no-op, and FActive becomes true only after InternalOpen returns.
    if (FActive) return;
    InitData();
    try {
        InternalOpen();
    } catch (...) {
        // A failing open frees whatever InitData and InternalOpen set up before rethrowing,
        // leaving the store closed.
        FreeData();
        throw;
    }
    FActive = true;
}

void TData::Close() {
    // A failing close hook still leaves the store inactive with its data freed.
    std::exception_ptr error;
    if (FActive) {
        try {
            InternalClose();
        } catch (...) {
            error = std::current_exception();
        }
    }
    FActive = false;
    FreeData();
    // Auto-created descriptors are dropped on close unless the store is prepared, so a prepared
    // store keeps its layout across reopen.
    if (FAutoInitFields && !FPrepared) ClearFields();
    if (error) std::rethrow_exception(error);
}

void TData::Reopen() {
    Close();
    Open();
}

void TData::Prepare() {
    InternalPrepare();
    FPrepared = true;
}

void TData::Unprepare() {
    InternalUnprepare();
    FPrepared = false;
    if (FAutoInitFields) ClearFields();
}

void TData::InitData() {
    // Bof and Eof both true marks an empty or closed store.
    FBof = true;
    FEof = true;
}

void TData::FreeData() {
    FStringHeap->Clear();
    InitData();
}

// --- layout

void TData::ClearFields() {
    FFields.Clear();
    FRecordSize = FDataSize = FCalcRecordSize = FCalcDataSize = 0;
    FHasComplexFields = false;
    FHasBlobFields = false;
}

void TData::InitFields() {
    if (FAutoInitFields) {
        ClearFields();
        CreateFieldDescs();
        // The hook runs before names are made unique, so it sees the names as created.
        if (OnFieldsCreated) OnFieldsCreated();
        MakeNamesUnique();
    }
    LayoutFields();
    FieldsLaidOut();
}

void TData::ExplicitInitFields() {
    LayoutFields();
    FieldsLaidOut();
}

void TData::MakeNamesUnique() {
    std::vector<TFieldDesc*> list;
    for (int i = 0; i < FFields.Count(); ++i) {
        TFieldDesc* f = FFields[i];
        // Field numbers are refreshed here because the stable sort below breaks ties by them;
        // calculated and child fields are never renamed.
        f->fieldNo = uint16_t(i + 1);
        if (f->kind != fdkCalculated && !f->parentField) list.push_back(f);
    }
    for (TFieldDesc* f : list) f->duplicateName = false;
    std::stable_sort(list.begin(), list.end(), [](const TFieldDesc* a, const TFieldDesc* b) {
        int c = AnsiCompareText(a->name, b->name);
        return c != 0 ? c < 0 : a->fieldNo < b->fieldNo;
    });
    // After sorting, equal names are adjacent, so comparing neighbours flags every member of each
    // run.
    for (size_t i = 1; i < list.size(); ++i)
        if (AnsiSameText(list[i - 1]->name, list[i]->name))
            list[i - 1]->duplicateName = list[i]->duplicateName = true;

    auto taken = [&](const std::string& name, const TFieldDesc* self) {
        for (const TFieldDesc* f : list)
            if (f != self && AnsiSameText(f->name, name)) return true;
        return false;
    };
    auto suffixed = [](const std::string& base, int k) {
        std::string r = base;
        r += '_';
        r += std::to_string(k);
        return r;
    };
    // n counts the members of the current run seen so far. For "ID", "id", "ID" the first keeps
    // its name, the second becomes "id_1" and the third "ID_2". A lone empty name becomes "_0".
    int n = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        TFieldDesc* d = list[i];
        if (!d->duplicateName && !d->name.empty()) {
            n = 0;
            continue;
        }
        if (n > 1) {
            // A new run of equal names begins when the previous name, less
            // its "_<n-1>" suffix, is another name.
            std::string prev = list[i - 1]->name;
            std::string suffix = suffixed("", n - 1);
            // A renamed predecessor carries "_<n-1>", which must be stripped before comparing it
            // with this name.
            if (prev.size() >= suffix.size() && prev.compare(prev.size() - suffix.size(), suffix.size(), suffix) == 0)
                prev.resize(prev.size() - suffix.size());
            if (!AnsiSameText(prev, d->name)) n = 0;
        }
        if (n != 0 || d->name.empty()) {
            std::string base = d->name;
            while (taken(suffixed(base, n), d)) ++n;
            d->name = suffixed(base, n);
        }
        ++n;
    }
}

void TData::LayoutFields() {
    int dataSize = 0, calcSize = 0;
    FHasComplexFields = false;
    FHasBlobFields = false;
    for (int i = 0; i < FFields.Count(); ++i) {
        TFieldDesc* f = FFields[i];
        f->fieldNo = uint16_t(i + 1);
        if (IsComplexDataType(f->dataType)) FHasComplexFields = true;
        if (IsBlobDataType(f->dataType)) FHasBlobFields = true;
        // Child fields get a null flag but no slot of their own.
        if (f->parentField) continue;
        // Data and calculated fields are laid out in separate areas, each with its own running
        // offset.
        int& running = f->kind == fdkCalculated ? calcSize : dataSize;
        // A slot starts at a multiple of its type's alignment (wide
        // strings at even offsets).
        if (int align = f->dataType <= itLastType ? DataTypeTable[f->dataType].alignment : 1; running % align)
            running += align - running % align;
        f->offset = running;
        running += f->size;
    }
    FDataSize = dataSize;
    // One null-flag byte per field, including child and calculated ones, follows the data area.
    // Two data fields of size 2 (align 2) and size 4 (align 4) sit at offsets 0 and 4, giving a
    // data size of 8 and a record size of 10, which is made odd: 11.
    FRecordSize = dataSize + FFields.Count();
    if ((FRecordSize & 1) == 0) ++FRecordSize;
    FCalcDataSize = calcSize;
    FCalcRecordSize = calcSize;
    if (calcSize > 0 && (calcSize & 1) == 0) ++FCalcRecordSize;
    for (int i = 0; i < FFields.Count(); ++i) {
        TFieldDesc* f = FFields[i];
        // Calculated fields live after the data record in the same buffer, so their offsets are
        // shifted by the record size.
        if (f->kind == fdkCalculated && !f->parentField) f->offset += FRecordSize;
    }
}

std::unique_ptr<uint8_t[]> TData::AllocRecBuf() {
    // The buffer holds the data record plus the calculated area.
    auto buf = std::make_unique<uint8_t[]>(size_t(FRecordSize + FCalcRecordSize));
    InitRecord(buf.get());
    return buf;
}

// --- null flags

bool TData::IsNullAt(int fieldNo, const uint8_t* recBuf) const {
    // The flag of field n is the byte at data size + n - 1.
    bool isNull = recBuf[FDataSize + fieldNo - 1] != 0;
    if (isNull) {
        const TFieldDesc* f = FFields.Items(fieldNo - 1);
        if (f->IsBlob()) {
            // A blob that holds data is not null whatever the flag says.
            const TBlob* blob = static_cast<const TBlob*>(LoadRef(recBuf + f->offset));
            if (blob && !blob->IsNull()) return false;
        }
    }
    return isNull;
}

void TData::SetNull(int fieldNo, uint8_t* recBuf, bool value) const {
    // Called only for its range assertion.
    Field(fieldNo);
    recBuf[FDataSize + fieldNo - 1] = value ? 1 : 0;
}

bool TData::MustTrim(const TFieldDesc& field) const {
    return IsStringDataType(field.dataType) && (field.fixed ? FTrimFixedChar : FTrimVarChar);
}

// --- dates

void TData::DateToNative(uint16_t dataType, double dateTime, void* native) {
    NativeDateForm(dataType).toNative(dateTime, native);
}

double TData::NativeToDate(uint16_t dataType, const void* native) {
    return NativeDateForm(dataType).fromNative(native);
}

// --- field access: the row of the field's type does the work

void TData::GetField(int fieldNo, const uint8_t* recBuf, void* dest, size_t destSize, bool& isBlank) const {
    const TFieldDesc* f = Field(fieldNo);
    isBlank = IsNullAt(fieldNo, recBuf);
    // A NULL value leaves dest untouched.
    if (isBlank) return;
    DataTypeInfo(f->dataType).codec.read(*this, *f, recBuf + f->offset, static_cast<uint8_t*>(dest), destSize);
}

void TData::PutField(int fieldNo, uint8_t* recBuf, const void* source, bool raw) {
    TFieldDesc* f = Field(fieldNo);
    // A null source stores NULL without touching the slot.
    if (!source) {
        SetNull(fieldNo, recBuf, true);
        return;
    }
    bool empty = DataTypeInfo(f->dataType).codec.write(*this, *f, recBuf + f->offset,
                                                       static_cast<const uint8_t*>(source), raw);
    // The codec reports an empty value; it is stored as NULL only when empty strings map to NULL,
    // and any other write clears the flag.
    SetNull(fieldNo, recBuf, empty && FSetEmptyStrToNull);
}

Variant TData::GetFieldAsVariant(int fieldNo, const uint8_t* recBuf) const {
    const TFieldDesc* f = Field(fieldNo);
    if (IsNullAt(fieldNo, recBuf)) return Variant::Null();
    const TFieldCodec& codec = DataTypeInfo(f->dataType).codec;
    if (!codec.toVariant) throw EDatabaseError(Format("Cannot convert type %d", {Arg(int(f->dataType))}));
    return codec.toVariant(*this, *f, recBuf + f->offset);
}

void TData::PutFieldAsVariant(int fieldNo, uint8_t* recBuf, const Variant& value) {
    TFieldDesc* f = Field(fieldNo);
    if (value.IsEmptyOrNull()) {
        SetNull(fieldNo, recBuf, true);
        return;
    }
    const TFieldCodec& codec = DataTypeInfo(f->dataType).codec;
    if (!codec.fromVariant) throw EDatabaseError(Format("Cannot convert type %d", {Arg(int(f->dataType))}));
    codec.fromVariant(*this, fieldNo, *f, recBuf, value);
}

int TData::CompareFields(const uint8_t* rec1, const uint8_t* rec2, int fieldNo, bool caseInsensitive) const {
    bool null1 = GetNull(fieldNo, rec1), null2 = GetNull(fieldNo, rec2);
    // NULL sorts before any value; two NULLs compare equal.
    if (null1 || null2) return null1 == null2 ? 0 : (null1 ? -1 : 1);
    const TFieldDesc* f = Field(fieldNo);
    return DataTypeInfo(f->dataType).codec.compare(*this, fieldNo, *f, rec1, rec2, caseInsensitive);
}

// --- records and complex values

void TData::CreateComplexFields(uint8_t* recBuf, bool withBlob) {
    ForEachComplexField(withBlob, [&](const TFieldDesc* f) {
        CreateComplexField(recBuf, *f);
    });
}

void TData::CreateComplexField(uint8_t* recBuf, const TFieldDesc& field) {
    Ownership(field).create(*this, field, recBuf + field.offset);
}

void TData::ClearComplexSlot(const TFieldDesc& field, uint8_t* recBuf) {
    Ownership(field).clear(recBuf + field.offset);
}

void TData::ReleaseComplex(const TFieldDesc& field, uint8_t* recBuf) {
    const TValueOwnership& owner = Ownership(field);
    // The slot is cleared only when release reports it let go of the value.
    if (owner.release(*this, recBuf + field.offset)) owner.clear(recBuf + field.offset);
}

void TData::FreeComplexFields(uint8_t* recBuf, bool withBlob) {
    ForEachComplexField(withBlob, [&](const TFieldDesc* f) { ReleaseComplex(*f, recBuf); });
}

void TData::CopyComplexFields(const uint8_t* source, uint8_t* dest, bool withBlob) {
    ForEachComplexField(withBlob, [&](const TFieldDesc* f) {
        Ownership(*f).copy(*this, source + f->offset, dest + f->offset);
    });
}

void TData::AddRefComplexFields(uint8_t* recBuf, bool withBlob) {
    ForEachComplexField(withBlob, [&](const TFieldDesc* f) {
        Ownership(*f).addRef(*this, *f, recBuf + f->offset);
    });
}

void TData::ReleaseBlobChanges(uint8_t* recBuf) {
    // Pending blob changes are made permanent by committing each top-level blob.
    if (!FHasBlobFields) return;
    for (int i = 0; i < FFields.Count(); ++i) {
        const TFieldDesc* f = FFields[i];
        if (f->parentField || !f->IsBlob()) continue;
        if (TBlob* blob = static_cast<TBlob*>(LoadRef(recBuf + f->offset))) blob->Commit();
    }
}

// ---------------------------------------------------------------------------
// TRecordBuffer

TRecordBuffer::TRecordBuffer(TData& data) : FData(data), FBuffer(data.AllocRecBuf()) {}

TRecordBuffer::~TRecordBuffer() {
    // A buffer that never took its own copies leaves its complex values alone.
    if (FOwnsValues && FData.HasComplexFields()) FData.FreeComplexFields(FBuffer.get());
}

void TRecordBuffer::CopyFrom(const uint8_t* source) {
    if (FOwnsValues && FData.HasComplexFields()) FData.FreeComplexFields(FBuffer.get());
    // Only the data record is copied; the calculated area is left as it was.
    std::memcpy(FBuffer.get(), source, size_t(FData.RecordSize()));
    if (!FData.HasComplexFields()) return;
    // The slots hold the source's references until the copies are made:
    // cleared first, so that a failing copy leaves only own values behind.
    FData.ForEachComplexField(true, [&](const TFieldDesc* f) { TData::ClearComplexSlot(*f, FBuffer.get()); });
    // Ownership is claimed before copying, so the destructor frees whatever copies succeeded if a
    // later one throws.
    FOwnsValues = true;
    FData.CopyComplexFields(source, FBuffer.get());
}

}  // namespace orvane
