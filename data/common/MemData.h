// The in-memory record store under every dataset: field descriptors, the
// binary record layout, typed get/put of one field, records kept in items
// allocated in blocks, a private string heap for variable-length values, and
// the shared objects that blob and variant fields refer to.
//
// A record is a plain byte buffer: the value of every field at its offset,
// then one null byte per field, rounded to an odd size. Values that do not fit
// a fixed slot (heap strings, blobs, variants) are held elsewhere and the
// record holds a pointer-sized reference to them. Copying a record copies the
// references, not the values; whoever keeps a copy beyond the life of the
// original adds a reference (AddRefComplexFields).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Classes.h"
#include "platform/SysUtils.h"
#include "platform/Variants.h"

namespace orvane {

// ---------------------------------------------------------------------------
// Internal data types: the 16-bit code every field descriptor carries.

constexpr uint16_t itUnknown = 0;
constexpr uint16_t itString = 1;
constexpr uint16_t itInt8 = 2;
constexpr uint16_t itSmallint = 3;
constexpr uint16_t itInteger = 4;
constexpr uint16_t itFloat = 5;
constexpr uint16_t itDate = 6;
constexpr uint16_t itTime = 7;
constexpr uint16_t itDateTime = 8;
constexpr uint16_t itWord = 9;
constexpr uint16_t itBoolean = 10;
constexpr uint16_t itLargeint = 11;
constexpr uint16_t itCurrency = 12;
constexpr uint16_t itBlob = 13;
constexpr uint16_t itMemo = 14;
constexpr uint16_t itObject = 15;
constexpr uint16_t itReference = 16;
constexpr uint16_t itArray = 17;
constexpr uint16_t itTable = 18;
constexpr uint16_t itVariant = 19;
constexpr uint16_t itHeapString = 20;
constexpr uint16_t itBytes = 21;
constexpr uint16_t itVarBytes = 22;
constexpr uint16_t itHeapVarBytes = 23;
constexpr uint16_t itLongWord = 24;
constexpr uint16_t itWideString = 25;
constexpr uint16_t itHeapWideString = 26;
constexpr uint16_t itBCD = 27;
constexpr uint16_t itFMTBCD = 28;
constexpr uint16_t itGuid = 29;
constexpr uint16_t itWideMemo = 30;
constexpr uint16_t itTimeStamp = 31;
constexpr uint16_t itCursor = 32;
constexpr uint16_t itSingle = 33;
constexpr uint16_t itUInt8 = 34;
constexpr uint16_t itLastType = itUInt8;

// Dataset field types (the types the dataset's field definitions carry).
enum TFieldType : uint8_t {
    ftUnknown, ftString, ftSmallint, ftInteger, ftWord, ftBoolean, ftFloat, ftCurrency, ftBCD,
    ftDate, ftTime, ftDateTime, ftBytes, ftVarBytes, ftAutoInc, ftBlob, ftMemo, ftGraphic,
    ftFmtMemo, ftParadoxOle, ftDBaseOle, ftTypedBinary, ftCursor, ftFixedChar, ftWideString,
    ftLargeint, ftADT, ftArray, ftReference, ftDataSet, ftOraBlob, ftOraClob, ftVariant,
    ftInterface, ftIDispatch, ftGuid, ftTimeStamp, ftFMTBcd, ftFixedWideChar, ftWideMemo,
};

// The maps between internal types and dataset field types. An internal code
// outside the table (and itSingle, which no dataset type expresses) raises
// the assertion "Unknown data type"; a field type without an internal type
// maps to itUnknown.
class TFieldTypeMap {
public:
    static TFieldType GetFieldType(uint16_t dataType);
    static uint16_t GetDataType(TFieldType fieldType);
};

// Values of blob, memo and wide-memo fields live in blob objects.
bool IsBlobDataType(uint16_t dataType);
// The record holds a reference to something owned elsewhere that must be
// released or reference-counted when the record is copied or freed.
bool IsComplexDataType(uint16_t dataType);
// Heap and inline 8-bit and UTF-16 string types.
bool IsStringDataType(uint16_t dataType);
bool IsWideStringDataType(uint16_t dataType);

// Bytes a value of the type occupies in a record for the declared length
// (the size rules of the internal type table; references are pointer-sized).
// Types that have no rule give 0.
int DataTypeSize(uint16_t dataType, int length);

// The packed SQL time-stamp value of itTimeStamp.
#pragma pack(push, 1)
struct TSQLTimeStamp {
    uint16_t Year, Month, Day, Hour, Minute, Second;
    uint32_t Fractions;
};
#pragma pack(pop)
static_assert(sizeof(TSQLTimeStamp) == 16);

// Dates in the dataset's native form (used by Get/PutField): a date is the
// day number counted from 1 January of year 1 (int32), a time milliseconds
// since midnight (int32), a date-time milliseconds since 1 January of year 1
// (double). The store keeps the 64-bit date-time value (days since 30
// December 1899, fraction = time of day).
constexpr int DateDelta = 693594;  // day number of 30 December 1899
constexpr double MSecsPerDay = 86400000.0;

// ---------------------------------------------------------------------------
// Shared objects: reference-counted values that records point to.

// A reference-counted object. It is created with one reference, held by its
// creator; every further holder adds one. The last Release frees it. Records
// hold it by a plain pointer in a pointer-sized slot, which is why the count
// is intrusive rather than a shared_ptr.
class TSharedObject : public TObject {
public:
    TSharedObject() = default;
    TSharedObject(const TSharedObject&) = delete;
    TSharedObject& operator=(const TSharedObject&) = delete;

    int RefCount() const { return FRefCount; }
    void AddRef() { ++FRefCount; }
    // Drops one reference and frees the object with the last one. A count
    // below 1 is an internal error ("<class>.Free RefCount = <n>").
    void Release();

    virtual const char* ClassName() const { return "TSharedObject"; }

    // A shared_ptr that holds one reference of its own, for a Variant.
    static std::shared_ptr<TSharedObject> Share(TSharedObject* object);

protected:
    ~TSharedObject() override = default;

private:
    int FRefCount = 1;
};

// Creates a shared object with its first reference; the caller owns that
// reference and gives it up with Release().
template <class T, class... Args>
T* NewShared(Args&&... args) {
    return new T(std::forward<Args>(args)...);
}

// The data of a blob: a list of byte pieces, shareable between a blob and its
// rollback copy.
class TCRBlobData : public TSharedObject {
public:
    static constexpr size_t DefaultPieceSize = 64 * 1024 - 32;

    const char* ClassName() const override { return "TCRBlobData"; }

    size_t Size() const { return FSize; }
    // Reads up to count bytes from position; returns how many were read.
    size_t Read(size_t position, size_t count, void* dest) const;
    // Writes count bytes at position, extending the data (gaps read as 0).
    void Write(size_t position, size_t count, const void* source);
    void Truncate(size_t size);
    void Clear();
    size_t PieceCount() const { return FPieces.size(); }
    // Joins all pieces into one.
    void Compact();
    std::vector<uint8_t> AsBytes() const;
    // A deep copy with a fresh count.
    virtual TCRBlobData* Clone() const;

protected:
    std::vector<std::vector<uint8_t>> FPieces;
    size_t FSize = 0;
};

// Blob data that can hold its bytes zlib-compressed. The compressed form is
// "ZLB1", the uncompressed length (32-bit little-endian) and the zlib stream.
class TCompressedBlobData : public TCRBlobData {
public:
    const char* ClassName() const override { return "TCompressedBlobData"; }
    TCRBlobData* Clone() const override;

    bool Compressed() const { return FCompressed; }
    // Compresses the data in place (small or incompressible data stays as it
    // is) or restores it. Damaged compressed data raises EDatabaseError.
    void Compress();
    void Uncompress();
    // The data as the user sees it, and its size, without changing the form.
    std::vector<uint8_t> UncompressedBytes() const;
    size_t UncompressedSize() const;
    // Replaces the data by stored bytes; the compressed form is recognised.
    void AssignStored(const std::vector<uint8_t>& bytes);
    // Recognises the compressed form.
    static bool IsCompressedForm(const std::vector<uint8_t>& bytes);

private:
    bool FCompressed = false;
};

enum TCompressBlobMode : uint8_t { cbNone, cbClient, cbServer, cbClientServer };

// The value of a blob, memo or wide-memo field. Holds its data and, while
// cached updates keep a rollback, the data as it was.
class TBlob : public TSharedObject {
public:
    explicit TBlob(bool isUnicode = false);
    const char* ClassName() const override { return "TBlob"; }

    bool IsUnicode() const { return FIsUnicode; }
    // True until something is written; Clear makes the blob null again.
    bool IsNull() const { return FIsNull; }
    virtual size_t Size() const;
    virtual size_t Read(size_t position, size_t count, void* dest) const;
    void Write(size_t position, size_t count, const void* source);
    void Truncate(size_t size);
    void Clear();

    virtual std::vector<uint8_t> AsBytes() const;
    void SetAsBytes(const std::vector<uint8_t>& value);
    // 8-bit text; a Unicode blob converts through the ANSI code page.
    std::string AsString() const;
    void SetAsString(std::string_view value);
    // UTF-16 text; an 8-bit blob converts through the ANSI code page.
    std::u16string AsWideString() const;
    void SetAsWideString(std::u16string_view value);

    // Changed since the last commit.
    bool Modified() const { return FModified; }
    void SetModified(bool value) { FModified = value; }

    // Cached-update support: keep the current data as the rollback copy;
    // Commit drops the copy (and the change state), Cancel restores it.
    void EnableRollback();
    bool CanRollback() const { return FRollback != nullptr; }
    void Commit();
    void Cancel();

    // A new blob with a copy of the data.
    virtual TBlob* Clone() const;

protected:
    ~TBlob() override;
    explicit TBlob(bool isUnicode, TCRBlobData* data);
    // Makes the data private to this blob (and plain) before it changes.
    virtual void PrepareWrite();

    bool FIsUnicode;
    bool FIsNull = true;
    bool FModified = false;
    TCRBlobData* FData;       // one reference held
    TCRBlobData* FRollback = nullptr;
};

// A blob whose data can be kept compressed (CompressBlobMode).
class TCompressedBlob : public TBlob {
public:
    explicit TCompressedBlob(bool isUnicode = false);
    const char* ClassName() const override { return "TCompressedBlob"; }
    TBlob* Clone() const override;

    // The data is held compressed; reads see the plain bytes, a write
    // unpacks it first.
    bool Compressed() const;
    void SetCompressed(bool value);
    size_t Size() const override;
    size_t Read(size_t position, size_t count, void* dest) const override;
    std::vector<uint8_t> AsBytes() const override;
    // The bytes as stored (compressed form when compressed).
    std::vector<uint8_t> StoredBytes() const;
    // Takes bytes as read from storage: the compressed form is recognised.
    void SetStoredBytes(const std::vector<uint8_t>& bytes);

protected:
    void PrepareWrite() override;

private:
    TCompressedBlobData* Data() const { return static_cast<TCompressedBlobData*>(FData); }
};

// The value of a variant field.
class TVariantObject : public TSharedObject {
public:
    const char* ClassName() const override { return "TVariantObject"; }
    Variant Value;
};

// ---------------------------------------------------------------------------
// Field descriptors.

enum TFieldDescKind : uint8_t {
    fdkData = 0,               // a data field
    fdkCachedCalculated = 1,   // a calculated field kept with the data
    fdkCalculated = 2,         // a calculated field in the calculated area
};

// Describes one column of the store. The members are the descriptor's own
// record; the provider layer fills them when it describes a result.
class TFieldDesc : public TObject {
public:
    ~TFieldDesc() override = default;

    std::string name;          // as the dataset shows it (unique in the list)
    std::string baseName;      // the column name as the server reports it
    uint16_t dataType = itUnknown;
    int16_t subDataType = 0;
    uint16_t length = 0;       // characters or bytes, or precision
    uint16_t scale = 0;
    uint16_t fieldNo = 0;      // 1-based position in the list
    uint16_t baseFieldNo = 0;  // 0-based column of the server's result
    int32_t size = 0;          // bytes in the record
    int32_t offset = 0;        // byte offset in the record
    bool required = false;
    bool readOnly = false;
    bool isKey = false;
    bool fixed = false;        // CHAR column: the fixed-length trim applies
    std::shared_ptr<TObject> objectType;  // type of object and array columns
    TFieldDesc* parentField = nullptr;    // owning object field, borrowed
    bool duplicateName = false;
    TFieldDescKind kind = fdkData;
    bool autoIncrement = false;

    // Copies name, baseName, dataType, subDataType, length, scale, size,
    // offset, required and fieldNo.
    virtual void Assign(const TFieldDesc& source);

    bool HasParent() const { return parentField != nullptr; }
    bool IsBlob() const { return IsBlobDataType(dataType); }
    bool IsComplex() const { return IsComplexDataType(dataType); }
};

// The ordered, owning list of field descriptors.
class TFieldDescs : public TObject {
public:
    int Count() const { return int(FItems.size()); }
    // Index is 0-based.
    TFieldDesc* Items(int index) const { return FItems[size_t(index)].get(); }
    TFieldDesc* operator[](int index) const { return Items(index); }
    TFieldDesc* Add(std::unique_ptr<TFieldDesc> desc);
    void Clear() { FItems.clear(); }

    // The lookup of the dataset: top-level names first, then base names (for
    // names holding "." or "[") or child names; nullptr when absent.
    TFieldDesc* FindField(const std::string& name) const;
    // FindField that raises "Field %s not found".
    TFieldDesc* FieldByName(const std::string& name) const;
    // Matching the name only, or the base name only.
    TFieldDesc* FindFieldByName(const std::string& name) const;
    TFieldDesc* FindFieldByBaseName(const std::string& name) const;

private:
    std::vector<std::unique_ptr<TFieldDesc>> FItems;
};

// ---------------------------------------------------------------------------
// The string heap: a sub-allocator for heap strings and heap byte strings.
//
// A piece is a 32-bit size, a 16-bit reference count and the payload; the
// value handed out is the payload's address. Count 101 is one reference, 100
// marks a free piece. Pieces up to 2000 bytes come from 16380-byte blocks
// through 250 free lists of 8-byte size classes; larger ones come from the
// general allocator.
class TStringHeap : public TObject {
public:
    static constexpr int SmallSize = 2000;
    static constexpr int SizeClasses = 250;
    static constexpr int BlockSize = 16380;      // usable bytes of a block
    static constexpr int PieceHeaderSize = 6;    // size (4) + count (2)
    static constexpr int RefNull = 100;          // a free piece
    static constexpr int RefOne = 101;           // one reference

    TStringHeap();
    ~TStringHeap() override;
    TStringHeap(const TStringHeap&) = delete;
    TStringHeap& operator=(const TStringHeap&) = delete;

    // A piece of at least size payload bytes (nullptr for size <= 0).
    void* NewBuf(int size);
    // A piece holding a copy of the text and a terminating zero.
    char* AllocStr(std::string_view s);
    char16_t* AllocWideStr(std::u16string_view s);
    // Drops one reference; the last one frees the piece.
    void DisposeBuf(void* buf);
    void AddRef(void* buf);
    // Frees all blocks and large pieces and empties the free lists.
    void Clear();

    bool Empty() const { return FEmpty; }
    // Large pieces were taken from the general allocator since the last clear.
    bool SysGetMemUsed() const { return FSysGetMem; }
    // Serialise NewBuf/DisposeBuf/AddRef with a lock (off by default).
    void SetThreadSafety(bool value);
    bool ThreadSafety() const { return FLock != nullptr; }

    // The piece's 32-bit size and its reference count.
    static int PieceSize(const void* buf);
    static int RefCount(const void* buf);
    // Blocks currently allocated (for diagnostics and tests).
    int BlockCount() const { return FBlockCount; }

private:
    struct THeapBlock;
    struct TLargePiece;

    void* InternalNewBuf(int size);
    void InternalDisposeBuf(void* buf);
    void AllocBlock();

    std::unique_ptr<THeapBlock> FRoot;   // newest block; each links the one before
    int FFree = BlockSize;               // bytes still free in the newest block
    int FBlockCount = 0;
    uint8_t* FSmallTab[SizeClasses + 1];  // free lists, index = size class
    TLargePiece* FLarge = nullptr;       // large pieces still handed out
    bool FEmpty = true;
    bool FSysGetMem = false;
    std::unique_ptr<std::mutex> FLock;
};

// ---------------------------------------------------------------------------
// Items and blocks.

// Item and block headers are packed: the layout is the item header, then the
// record bytes, item after item, in one block allocation.
#pragma pack(push, 1)
struct TBlockHeader;
struct TItemHeader {
    TBlockHeader* block;     // the block that holds the item
    TItemHeader* prev;       // record list (or free list) neighbours
    TItemHeader* next;
    TItemHeader* rollback;   // the record before the first cached change
    uint8_t status;          // TItemStatus
    uint8_t updateResult;    // TUpdateAction; uaNone = not applied yet
    int32_t recordNo;        // 1-based among the visible records; 0 hidden
    uint8_t mark;            // ItemFree / ItemUsed
    uint8_t filterState;     // TItemFilterState
};
struct TBlockHeader {
    uint16_t itemCount;
    uint16_t usedItems;
    TBlockHeader* next;      // the block allocated after this one
    TBlockHeader* prev;      // the block allocated before this one
};
#pragma pack(pop)

enum TItemStatus : uint8_t { isUnmodified = 0, isUpdated = 1, isAppended = 2, isDeleted = 3 };
enum TUpdateAction : uint8_t { uaFail, uaAbort, uaSkip, uaRetry, uaApplied, uaNone };
enum TItemFilterState : uint8_t { fsNotChecked = 0, fsAccepted = 1, fsRejected = 2 };

// Allocates items in blocks and keeps one list of free items across blocks.
class TBlockManager : public TObject {
public:
    static constexpr uint8_t ItemFree = 0xDD;
    static constexpr uint8_t ItemUsed = 0xEE;
    static constexpr int DefaultItemCount = 10;

    TBlockManager() = default;
    ~TBlockManager() override;
    TBlockManager(const TBlockManager&) = delete;
    TBlockManager& operator=(const TBlockManager&) = delete;

    // The record bytes each item carries.
    int RecordSize() const { return FRecordSize; }
    void SetRecordSize(int size) { FRecordSize = size; }

    // A block with room for itemCount items, put at the head of the block
    // list; its items are not yet marked or linked.
    TBlockHeader* AllocBlock(int itemCount);
    // Frees a block (its items must no longer be on the free list).
    void FreeBlock(TBlockHeader* block);
    void FreeAllBlocks();

    TItemHeader* AllocItem();
    void FreeItem(TItemHeader* item);
    // Puts an item of a block on the free list, marked free.
    void AddFreeItem(TItemHeader* item);

    TItemHeader* BlockItem(TBlockHeader* block, int index) const;
    static uint8_t* ItemRecord(TItemHeader* item) {
        return reinterpret_cast<uint8_t*>(item) + sizeof(TItemHeader);
    }
    static const uint8_t* ItemRecord(const TItemHeader* item) {
        return reinterpret_cast<const uint8_t*>(item) + sizeof(TItemHeader);
    }
    void PutRecord(const uint8_t* recBuf, TItemHeader* item) const;
    void GetRecord(const TItemHeader* item, uint8_t* recBuf) const;
    void CopyRecord(const TItemHeader* source, TItemHeader* dest) const;

    TBlockHeader* FirstBlock() const { return FFirstBlock; }
    TItemHeader* FirstFree() const { return FFirstFree; }
    int BlockCount() const { return FBlockCount; }

private:
    void UnlinkFree(TItemHeader* item);

    int FRecordSize = 0;
    TBlockHeader* FFirstBlock = nullptr;  // newest first
    TItemHeader* FFirstFree = nullptr;
    int FBlockCount = 0;
};

// One entry of the cached-updates list.
class TCacheItem : public TObject {
public:
    TItemHeader* item = nullptr;
    std::unique_ptr<TCacheItem> next;
};

// A position that survives navigation: valid while the store is not
// re-initialised (the generation number changes at every initialise).
#pragma pack(push, 1)
struct TRecBookmark {
    int32_t refreshIteration;
    TItemHeader* item;
    int32_t order;
};
#pragma pack(pop)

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
    bool GetNull(int fieldNo, const uint8_t* recBuf) const;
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
    // The record's reference in a heap, blob or variant slot.
    static void* GetFieldRef(const TFieldDesc& field, const uint8_t* recBuf);
    static void SetFieldRef(const TFieldDesc& field, uint8_t* recBuf, void* ref);
    // Compares the values of one field in two records: null sorts first, two
    // nulls are equal.
    virtual int CompareFields(const uint8_t* rec1, const uint8_t* rec2, int fieldNo,
                              bool caseInsensitive = false) const;

    static void DateToNative(uint16_t dataType, double dateTime, void* native);
    static double NativeToDate(uint16_t dataType, const void* native);

    // Records.
    // Zeroes the record when the layout has complex fields, then sets every
    // field null. Holds no references afterwards (nothing is released).
    void InitRecord(uint8_t* recBuf) const;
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
    // Trailing blanks (and zeros) cut by the trim options.
    bool MustTrim(const TFieldDesc& field) const;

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

// Records kept in memory: a doubly linked list of items, navigation, record
// numbers, cached updates and local sorting.
class TMemData : public TData {
public:
    TMemData();
    ~TMemData() override;

    // Cached updates keep changes in memory until applied; local update keeps
    // them only in memory.
    bool CachedUpdates() const { return FCachedUpdates; }
    void SetCachedUpdates(bool value);
    bool LocalUpdate() const { return FLocalUpdate; }
    void SetLocalUpdate(bool value) { FLocalUpdate = value; }

    // Navigation.
    void GetRecord(uint8_t* recBuf) override;
    void PutRecord(const uint8_t* recBuf) override;
    bool GetNextRecord(uint8_t* recBuf) override;
    bool GetPriorRecord(uint8_t* recBuf) override;
    void SetToBegin() override;
    void SetToEnd() override;
    int RecordCount() const override { return FRecordCount; }
    int RecordNo() const override;
    void SetRecordNo(int value) override;
    TItemHeader* CurrentItem() const { return FCurrentItem; }
    TItemHeader* FirstItem() const { return FFirstItem; }
    TItemHeader* LastItem() const { return FLastItem; }
    // The visible record number of an item (0 when hidden).
    int ItemRecordNo(const TItemHeader* item) const;
    int Generation() const { return FRefreshIteration; }

    // Editing.
    void AppendRecord(const uint8_t* recBuf) override;
    void InsertRecord(const uint8_t* recBuf) override;
    void UpdateRecord(const uint8_t* recBuf) override;
    void DeleteRecord() override;

    // Bookmarks.
    void GetBookmark(TRecBookmark& bookmark) const;
    void SetToBookmark(const TRecBookmark& bookmark);
    bool BookmarkValid(const TRecBookmark& bookmark) const;
    // -1, 0, 1 by position; invalid bookmarks sort first.
    int CompareBookmarks(const TRecBookmark& b1, const TRecBookmark& b2) const;

    // Cached updates.
    TItemStatus GetUpdateStatus() const;
    TUpdateAction GetUpdateResult() const;
    bool UpdatesPending() const { return FCache != nullptr; }
    // Any pending change of a modified or deleted record.
    bool HasUpdatedOrDeletedRecords() const;
    // Runs OnApplyRecord for every pending change, in order of first change,
    // with the store positioned on it; the action becomes its update result.
    std::function<void(TItemStatus status, TUpdateAction& action)> OnApplyRecord;
    void ApplyUpdates();
    // Makes the changes permanent: rollback copies and deleted items go.
    void CommitUpdates();
    // Reverts every pending change.
    void CancelUpdates();
    void RevertRecord();
    void ResetUpdateResults();
    // The record as it was before the first cached change (or as it is).
    void GetOldRecord(uint8_t* recBuf);

    // Fetches a block of rows; true when at least one record was added. The
    // plain store has no source of rows.
    virtual bool Fetch(bool backward = false);
    bool FullyFetched() const { return FFullyFetched; }

    // Provider side of fetching: allocate a block, write records into its
    // items, then hand it over (or free it again when no row came).
    TBlockHeader* AllocBlock(int itemCount) { return FBlockMan.AllocBlock(itemCount); }
    void FreeBlock(TBlockHeader* block) { FBlockMan.FreeBlock(block); }
    uint8_t* BlockRecord(TBlockHeader* block, int index) const {
        return TBlockManager::ItemRecord(FBlockMan.BlockItem(block, index));
    }
    void LinkFetchedBlock(TBlockHeader* block, int count, bool backward = false);
    TBlockManager& BlockManager() { return FBlockMan; }

    // Local sorting: "F1;F2 DESC;F3 CIS" (ASC, DESC, CIS = case-insensitive).
    const std::string& IndexFieldNames() const { return FIndexFieldNames; }
    void SetIndexFieldNames(const std::string& value);
    // Re-evaluates the filter of every record and renumbers.
    void Refilter();
    // Builds the record-number index now (dropped at the next change).
    void BuildRecordNoCache();

protected:
    void InitData() override;
    void FreeData() override;
    void FieldsLaidOut() override;

    void InsertItem(TItemHeader* item, TItemHeader* before);
    void UnlinkItem(TItemHeader* item);
    // Renumbering after an insert or a delete, the shorter way round.
    void RenumberAfterInsert(TItemHeader* item);
    void RenumberAfterDelete(TItemHeader* prevVisible, TItemHeader* nextVisible, int deletedNo);
    void RenumberAll();
    // Evaluates the filter (item states and the owner's hook) for an item.
    bool EvaluateFilter(TItemHeader* item);
    static bool Visible(const TItemHeader* item) { return item->filterState != fsRejected; }
    bool FilterActive() const;
    TItemHeader* NextVisible(TItemHeader* item) const;
    TItemHeader* PrevVisible(TItemHeader* item) const;
    TItemHeader* FirstVisible() const;
    TItemHeader* LastVisible() const;
    // Releases the complex values of every record (for heap values only when
    // the heap cannot free them wholesale).
    void FreeAllComplexValues();
    void ParseSortColumns();
    void AddCacheItem(TItemHeader* item);
    void RemoveCacheItem(TItemHeader* item);
    void FreeCache();
    void RevertItem(TItemHeader* item);
    void RemoveItem(TItemHeader* item);
    void Sort();
    int CompareItems(TItemHeader* a, TItemHeader* b) const;
    void DropRecordNoCache() { FRecordNoCache.clear(); }

    TBlockManager FBlockMan;
    TItemHeader* FFirstItem = nullptr;
    TItemHeader* FLastItem = nullptr;
    TItemHeader* FCurrentItem = nullptr;  // nil when at begin or at end
    int FRecordCount = 0;
    int FRecordNoOffset = 0;  // added to the stored record numbers
    int FRefreshIteration = 0;
    bool FCachedUpdates = false;
    bool FLocalUpdate = false;
    bool FFullyFetched = false;
    std::unique_ptr<TCacheItem> FCache;
    TCacheItem* FLastCacheItem = nullptr;
    std::string FIndexFieldNames;
    struct TSortColumn {
        int fieldNo;
        bool descending;
        bool caseInsensitive;
    };
    std::vector<TSortColumn> FSortColumns;
    std::vector<TItemHeader*> FRecordNoCache;
};

}  // namespace orvane
