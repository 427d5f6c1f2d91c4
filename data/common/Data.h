// The record store's base (TData): record layout, typed access to one field
// of a record buffer, null flags, complex values and the open/close life
// cycle. Storage of the records is left to the descendants (TMemData).
//
// A record is a plain byte buffer: the value of every field at its offset,
// then one null byte per field, rounded to an odd size. Values that do not fit
// a fixed slot are held elsewhere: heap strings and heap byte strings in the
// store's string heap, the record holding a 32-bit reference (THeapRef) that
// means something only in this store; blobs and variants in objects, the
// record holding a pointer. Copying a record within the store copies the
// references, not the values; whoever keeps a copy beyond the life of the
// original adds a reference (AddRefComplexFields). Between two stores values
// travel through the source store's accessors (GetFieldAsVariant), never as
// record bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "data/common/Blob.h"
#include "data/common/BlockManager.h"
#include "data/common/DataTypeInfo.h"
#include "data/common/FieldDesc.h"
#include "data/common/StringHeap.h"
#include "runtime/SysUtils.h"
#include "runtime/Variants.h"

namespace orvane {

// ---------------------------------------------------------------------------
// The record store.

// Record layout, field access, null flags and the open/close life cycle.
// Storage of records is left to the descendants.
class TData : public TObject {
public:
    TData();
    ~TData() override;
    TData(const TData&) = delete;
    TData& operator=(const TData&) = delete;

    // Hooks the owner may set. Append, delete and update run before the store
    // changes its items (and only when cached updates are off).
    std::function<void()> OnAppend;
    std::function<void()> OnDelete;
    std::function<void()> OnUpdate;
    // Fills the calculated area of a record buffer (called when a record is
    // copied out and the layout has a calculated area).
    std::function<void(uint8_t* recBuf)> OnCalcFields;
    // Returns whether the record passes the owner's filter.
    std::function<bool(const uint8_t* recBuf)> OnFilterRecord;
    // After the provider has created the descriptors, before names are made
    // unique.
    std::function<void()> OnFieldsCreated;
    // For every record a fetch adds (when the layout has no calculated area).
    std::function<void(uint8_t* recBuf)> OnRecordFetched;

    // Life cycle.
    virtual void Open();
    virtual void Close();
    virtual void Reopen();
    virtual void Prepare();
    virtual void Unprepare();
    bool Active() const { return FActive; }
    bool Prepared() const { return FPrepared; }

    // Options set from the dataset's options.
    bool TrimFixedChar() const { return FTrimFixedChar; }
    void SetTrimFixedChar(bool value) { FTrimFixedChar = value; }
    bool TrimVarChar() const { return FTrimVarChar; }
    void SetTrimVarChar(bool value) { FTrimVarChar = value; }
    bool SetEmptyStrToNull() const { return FSetEmptyStrToNull; }
    void SetSetEmptyStrToNull(bool value) { FSetEmptyStrToNull = value; }
    // Descriptors are built by the provider at every layout (on by default);
    // off, the owner adds them.
    bool AutoInitFields() const { return FAutoInitFields; }
    void SetAutoInitFields(bool value) { FAutoInitFields = value; }

    // Filter text: filtering by expression is not offered; a non-empty text
    // raises. The owner's OnFilterRecord hook filters instead.
    const std::string& FilterText() const { return FFilterText; }
    virtual void SetFilterText(const std::string& text);
    // Which item states are visible (bit 1 << TItemStatus); deleted items are
    // hidden by default.
    uint8_t FilterItemTypes() const { return FFilterItemTypes; }
    virtual void SetFilterItemTypes(uint8_t types);

    // Field descriptors and layout.
    TFieldDescs& Fields() { return FFields; }
    const TFieldDescs& Fields() const { return FFields; }
    int FieldCount() const { return FFields.Count(); }
    // The descriptor of the 1-based field number ("Assertion failure" when out
    // of range).
    TFieldDesc* Field(int fieldNo) const;
    // The name of element n of an array field: "[n]".
    virtual std::string GetArrayFieldName(int index) const;
    // A new descriptor of the class this store uses.
    virtual std::unique_ptr<TFieldDesc> CreateFieldDesc() const { return std::make_unique<TFieldDesc>(); }
    // Lays out the fields: builds descriptors when automatic, makes names
    // unique, computes offsets and sizes.
    virtual void InitFields();
    // Lays out the descriptors as they are (no rebuilding, no renaming).
    void ExplicitInitFields();
    virtual void ClearFields();

    int RecordSize() const { return FRecordSize; }
    int DataSize() const { return FDataSize; }
    int CalcRecordSize() const { return FCalcRecordSize; }
    int CalcDataSize() const { return FCalcDataSize; }
    bool HasComplexFields() const { return FHasComplexFields; }
    // A record buffer of RecordSize + CalcRecordSize bytes, initialised.
    std::unique_ptr<uint8_t[]> AllocRecBuf();

    // Field access. Field numbers are 1-based.
    bool GetNull(int fieldNo, const uint8_t* recBuf) const {
        Assert(fieldNo >= 1 && fieldNo <= FFields.Count(), "Assertion failure");
        // A clear null byte decides alone; a set one is looked at again for
        // blobs (read per value: inline).
        return recBuf[FDataSize + fieldNo - 1] != 0 && IsNullAt(fieldNo, recBuf);
    }
    void SetNull(int fieldNo, uint8_t* recBuf, bool value) const;
    // Copies the value in its storage form (strings zero-terminated, dates in
    // the native form, var bytes with their 16-bit length) into dest, of
    // destSize bytes; strings are cut to fit. isBlank reports null.
    virtual void GetField(int fieldNo, const uint8_t* recBuf, void* dest, size_t destSize,
                          bool& isBlank) const;
    // Writes the value from its storage form; nullptr sets the field null.
    // raw skips the rounding of itFloat to its scale. A heap value releases
    // the piece the slot held, so a buffer that shares its pieces with a
    // stored record gets fresh ones first (InitRecord, CopyComplexFields).
    // Strings are zero-terminated, itVarBytes and itHeapVarBytes a 16-bit
    // length and the bytes, itVariant a Variant, dates the native form.
    virtual void PutField(int fieldNo, uint8_t* recBuf, const void* source, bool raw = false);
    // The value as a variant (Null when null); strings trimmed of trailing
    // blanks by the trim options. "Cannot convert type <n>" for types a
    // variant cannot express.
    virtual Variant GetFieldAsVariant(int fieldNo, const uint8_t* recBuf) const;
    // Writes a variant (Null or empty sets the field null).
    virtual void PutFieldAsVariant(int fieldNo, uint8_t* recBuf, const Variant& value);
    // The record's object pointer in a blob or variant slot.
    // Slots are unaligned in packed records: copied bytewise.
    static void* GetFieldRef(const TFieldDesc& field, const uint8_t* recBuf) {
        void* ref;
        std::memcpy(&ref, recBuf + field.offset, sizeof ref);
        return ref;
    }
    static void SetFieldRef(const TFieldDesc& field, uint8_t* recBuf, void* ref) {
        std::memcpy(recBuf + field.offset, &ref, sizeof ref);
    }
    // The record's string heap reference in a heap slot (itHeapString,
    // itHeapWideString, itHeapVarBytes); 0 = none.
    static THeapRef GetHeapRef(const TFieldDesc& field, const uint8_t* recBuf) {
        THeapRef ref;
        std::memcpy(&ref, recBuf + field.offset, sizeof ref);
        return ref;
    }
    static void SetHeapRef(const TFieldDesc& field, uint8_t* recBuf, THeapRef ref) {
        std::memcpy(recBuf + field.offset, &ref, sizeof ref);
    }
    // The payload of the heap slot's piece in this store's heap (nullptr
    // when the slot holds none).
    const uint8_t* GetHeapData(const TFieldDesc& field, const uint8_t* recBuf) const {
        return FStringHeap->At(GetHeapRef(field, recBuf));
    }
    // Compares the values of one field in two records: null sorts first, two
    // nulls are equal.
    virtual int CompareFields(const uint8_t* rec1, const uint8_t* rec2, int fieldNo,
                              bool caseInsensitive = false) const;

    static void DateToNative(uint16_t dataType, double dateTime, void* native);
    static double NativeToDate(uint16_t dataType, const void* native);

    // Records.
    // Zeroes the record when the layout has complex fields, then sets every
    // field null. Holds no references afterwards (nothing is released).
    void InitRecord(uint8_t* recBuf) const {
        if (FHasComplexFields) std::memset(recBuf, 0, size_t(FRecordSize));
        std::memset(recBuf + FDataSize, 1, size_t(FFields.Count()));  // every field null
    }
    void CreateComplexFields(uint8_t* recBuf, bool withBlob = true);
    virtual void CreateComplexField(uint8_t* recBuf, const TFieldDesc& field);
    // Releases one reference of each complex value; clears the reference in
    // the record when that was the last one.
    void FreeComplexFields(uint8_t* recBuf, bool withBlob = true);
    // Deep copies of the source's complex values into dest (dest's own values
    // are not released).
    void CopyComplexFields(const uint8_t* source, uint8_t* dest, bool withBlob = true);
    // Adds a reference to each complex value ("Shared object for %s=nil" for a
    // blob field without its blob).
    void AddRefComplexFields(uint8_t* recBuf, bool withBlob = true);
    // Drops the blob change state of the record's blobs.
    void ReleaseBlobChanges(uint8_t* recBuf);
    TStringHeap& StringHeap() { return *FStringHeap; }
    const TStringHeap& StringHeap() const { return *FStringHeap; }
    // Blob values are created compressible unless the mode is cbNone.
    TCompressBlobMode CompressBlobMode() const { return FCompressBlobMode; }

    // Navigation and editing, provided by the storage.
    virtual void GetRecord(uint8_t* recBuf) = 0;
    virtual void PutRecord(const uint8_t* recBuf) = 0;
    virtual bool GetNextRecord(uint8_t* recBuf) = 0;
    virtual bool GetPriorRecord(uint8_t* recBuf) = 0;
    virtual void AppendRecord(const uint8_t* recBuf) = 0;
    virtual void InsertRecord(const uint8_t* recBuf) = 0;
    virtual void UpdateRecord(const uint8_t* recBuf) = 0;
    virtual void DeleteRecord() = 0;
    virtual void SetToBegin() = 0;
    virtual void SetToEnd() = 0;
    bool Bof() const { return FBof; }
    bool Eof() const { return FEof; }
    virtual int RecordCount() const = 0;
    virtual int RecordNo() const = 0;
    virtual void SetRecordNo(int value) = 0;

    // Tests whether the connection wants LF written out as CR LF (off here;
    // a provider record set asks its connection).
    virtual bool NeedConvertEOL() const { return false; }
    // Whether the trim options cut trailing blanks (and zeros) of the field.
    bool MustTrim(const TFieldDesc& field) const;

protected:
    virtual void InternalPrepare() {}
    virtual void InternalUnprepare() {}
    virtual void InternalOpen() {}
    virtual void InternalClose() {}
    virtual void InitData();
    virtual void FreeData();
    // The provider creates its descriptors here (automatic descriptors).
    virtual void CreateFieldDescs() {}
    // Makes the names of the top-level data descriptors unique.
    void MakeNamesUnique();
    // Offsets, sizes and the complex flag.
    void LayoutFields();
    // Called after a layout (the item store sizes its items here).
    virtual void FieldsLaidOut() {}
    bool IsNullAt(int fieldNo, const uint8_t* recBuf) const;
    friend class TRecordBuffer;
    // Runs fn on every top-level field of a complex type (blob fields only
    // with withBlob), when the layout has any.
    template <class F>
    void ForEachComplexField(bool withBlob, F&& fn) const {
        if (!FHasComplexFields) return;
        for (int i = 0; i < FFields.Count(); ++i) {
            const TFieldDesc* f = FFields[i];
            if (f->parentField || !f->IsComplex() || (!withBlob && f->IsBlob())) continue;
            fn(f);
        }
    }
    // The owner of a complex field's values (the row of its type).
    static const TValueOwnership& Ownership(const TFieldDesc& field) {
        const TValueOwnership* owner = DataTypeInfo(field.dataType).ownership;
        Assert(owner != nullptr, "Assertion failure");
        return *owner;
    }
    // Releases one reference of the field's complex value in the record and
    // clears the slot when that was the last.
    void ReleaseComplex(const TFieldDesc& field, uint8_t* recBuf);
    // Sets the field's slot to hold no value (no release).
    static void ClearComplexSlot(const TFieldDesc& field, uint8_t* recBuf);

    TFieldDescs FFields;
    std::unique_ptr<TStringHeap> FStringHeap;
    int FRecordSize = 0;
    int FDataSize = 0;
    int FCalcRecordSize = 0;
    int FCalcDataSize = 0;
    bool FHasComplexFields = false;
    bool FHasBlobFields = false;
    bool FPrepared = false;
    bool FActive = false;
    bool FBof = true;
    bool FEof = true;
    bool FTrimFixedChar = true;
    bool FTrimVarChar = false;
    bool FSetEmptyStrToNull = false;
    bool FAutoInitFields = true;
    std::string FFilterText;
    uint8_t FFilterItemTypes = (1 << isUnmodified) | (1 << isUpdated) | (1 << isAppended);
    TCompressBlobMode FCompressBlobMode = cbNone;
};

// A record buffer of a store that owns the complex values in it: whatever
// references its heap, blob and variant slots hold are released when the
// buffer goes, also when an exception leaves the scope, unless they were
// handed on with HandOver (to a stored record, say).
class TRecordBuffer {
public:
    // A fresh buffer of RecordSize + CalcRecordSize bytes: every field null,
    // no references.
    explicit TRecordBuffer(TData& data);
    ~TRecordBuffer();
    TRecordBuffer(const TRecordBuffer&) = delete;
    TRecordBuffer& operator=(const TRecordBuffer&) = delete;

    uint8_t* Get() const { return FBuffer.get(); }
    // Takes the bytes of a record and copies of its complex values (the
    // source keeps its own).
    void CopyFrom(const uint8_t* source);
    // The references now belong to someone else; the buffer releases nothing.
    void HandOver() { FOwnsValues = false; }
    // The references in the buffer are its own again (their holder let them
    // go): they are released with the buffer.
    void TakeOver() { FOwnsValues = true; }

private:
    TData& FData;
    std::unique_ptr<uint8_t[]> FBuffer;
    bool FOwnsValues = true;
};

}  // namespace orvane
