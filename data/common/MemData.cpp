#include "data/common/MemData.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <new>
#include <utility>

#include <zlib.h>

#include "data/common/DAErrors.h"
#include "platform/AnsiStrings.h"
#include "platform/CodePage.h"

namespace orvane {

// ===========================================================================
// Internal types

namespace {

struct TTypeMapEntry {
    uint16_t dataType;
    TFieldType fieldType;
    bool mapped;  // false: no dataset type expresses it
};

// Internal type -> dataset field type, indexed by the internal code.
constexpr TTypeMapEntry TypeMap[] = {
    {itUnknown, ftUnknown, true},        {itString, ftString, true},
    {itInt8, ftSmallint, true},          {itSmallint, ftSmallint, true},
    {itInteger, ftInteger, true},        {itFloat, ftFloat, true},
    {itDate, ftDate, true},              {itTime, ftTime, true},
    {itDateTime, ftDateTime, true},      {itWord, ftWord, true},
    {itBoolean, ftBoolean, true},        {itLargeint, ftLargeint, true},
    {itCurrency, ftCurrency, true},      {itBlob, ftBlob, true},
    {itMemo, ftMemo, true},              {itObject, ftADT, true},
    {itReference, ftReference, true},    {itArray, ftArray, true},
    {itTable, ftDataSet, true},          {itVariant, ftVariant, true},
    {itHeapString, ftString, true},      {itBytes, ftBytes, true},
    {itVarBytes, ftVarBytes, true},      {itHeapVarBytes, ftVarBytes, true},
    {itLongWord, ftLargeint, true},      {itWideString, ftWideString, true},
    {itHeapWideString, ftWideString, true}, {itBCD, ftBCD, true},
    {itFMTBCD, ftFMTBcd, true},          {itGuid, ftGuid, true},
    {itWideMemo, ftWideMemo, true},      {itTimeStamp, ftTimeStamp, true},
    {itCursor, ftCursor, true},          {itSingle, ftUnknown, false},
    {itUInt8, ftSmallint, true},
};
static_assert(sizeof(TypeMap) / sizeof(TypeMap[0]) == itLastType + 1);

struct TReverseMapEntry {
    TFieldType fieldType;
    uint16_t dataType;
};

// Dataset field type -> internal type, for locally defined fields.
constexpr TReverseMapEntry ReverseTypeMap[] = {
    {ftString, itString},         {ftFixedChar, itString},     {ftSmallint, itSmallint},
    {ftInteger, itInteger},       {ftAutoInc, itInteger},      {ftWord, itWord},
    {ftBoolean, itBoolean},       {ftFloat, itFloat},          {ftCurrency, itCurrency},
    {ftBCD, itBCD},               {ftDate, itDate},            {ftTime, itTime},
    {ftDateTime, itDateTime},     {ftBytes, itBytes},          {ftVarBytes, itVarBytes},
    {ftBlob, itBlob},             {ftGraphic, itBlob},         {ftMemo, itMemo},
    {ftFmtMemo, itMemo},          {ftCursor, itCursor},        {ftWideString, itWideString},
    {ftFixedWideChar, itWideString}, {ftLargeint, itLargeint}, {ftADT, itObject},
    {ftArray, itArray},           {ftReference, itReference},  {ftDataSet, itTable},
    {ftVariant, itVariant},       {ftGuid, itGuid},            {ftTimeStamp, itTimeStamp},
    {ftFMTBcd, itFMTBCD},         {ftWideMemo, itWideMemo},
};

constexpr int PtrSize = int(sizeof(void*));

}  // namespace

TFieldType TFieldTypeMap::GetFieldType(uint16_t dataType) {
    Assert(dataType <= itLastType && TypeMap[dataType].mapped, "Unknown data type");
    return TypeMap[dataType].fieldType;
}

uint16_t TFieldTypeMap::GetDataType(TFieldType fieldType) {
    for (const TReverseMapEntry& e : ReverseTypeMap)
        if (e.fieldType == fieldType) return e.dataType;
    return itUnknown;
}

bool IsBlobDataType(uint16_t t) { return t == itBlob || t == itMemo || t == itWideMemo; }

bool IsComplexDataType(uint16_t t) {
    return t == itVariant || t == itHeapString || t == itHeapVarBytes || t == itHeapWideString ||
           IsBlobDataType(t);
}

bool IsStringDataType(uint16_t t) {
    return t == itString || t == itHeapString || t == itWideString || t == itHeapWideString;
}

bool IsWideStringDataType(uint16_t t) { return t == itWideString || t == itHeapWideString; }

int DataTypeSize(uint16_t t, int length) {
    switch (t) {
    case itString: case itGuid: case itBytes: return length + 1;
    case itInt8: case itUInt8: case itSmallint: case itWord: case itBoolean: return 2;
    case itInteger: case itLongWord: case itSingle: return 4;
    case itFloat: case itDate: case itTime: case itDateTime: case itLargeint: case itCurrency:
    case itBCD:
        return 8;
    case itBlob: case itMemo: case itWideMemo: case itVariant: case itHeapString:
    case itHeapVarBytes: case itHeapWideString:
        return PtrSize;
    case itVarBytes: return length + 2;
    case itWideString: return (length + 1) * 2;
    case itFMTBCD: return std::max(length + 1, int(sizeof(TBcd)));
    case itTimeStamp: return int(sizeof(TSQLTimeStamp));
    default: return 0;
    }
}

// ===========================================================================
// Shared objects

void TSharedObject::Release() {
    if (FRefCount < 1)
        throw EAssertionFailed(std::string(ClassName()) + ".Free RefCount = " + std::to_string(FRefCount));
    if (--FRefCount == 0) delete this;  // the last holder frees the object
}

std::shared_ptr<TSharedObject> TSharedObject::Share(TSharedObject* object) {
    if (!object) return nullptr;
    object->AddRef();
    return std::shared_ptr<TSharedObject>(object, [](TSharedObject* o) { o->Release(); });
}

// --- TCRBlobData

size_t TCRBlobData::Read(size_t position, size_t count, void* dest) const {
    if (position >= FSize) return 0;
    count = std::min(count, FSize - position);
    uint8_t* out = static_cast<uint8_t*>(dest);
    size_t done = 0, start = 0;
    for (const auto& piece : FPieces) {
        size_t end = start + piece.size();
        if (position + done < end && done < count) {
            size_t from = position + done - start;
            size_t n = std::min(piece.size() - from, count - done);
            std::memcpy(out + done, piece.data() + from, n);
            done += n;
        }
        start = end;
        if (done == count) break;
    }
    return done;
}

void TCRBlobData::Write(size_t position, size_t count, const void* source) {
    if (count == 0 && position <= FSize) return;
    size_t end = position + count;
    if (end > FSize) {
        // Extend: fill the last piece up to its piece size, then add pieces.
        size_t need = end - FSize;
        while (need > 0) {
            if (FPieces.empty() || FPieces.back().size() >= DefaultPieceSize) FPieces.emplace_back();
            auto& last = FPieces.back();
            size_t add = std::min(need, DefaultPieceSize - last.size());
            last.resize(last.size() + add, 0);
            need -= add;
        }
        FSize = end;
    }
    const uint8_t* in = static_cast<const uint8_t*>(source);
    size_t done = 0, start = 0;
    for (auto& piece : FPieces) {
        size_t pend = start + piece.size();
        if (position + done < pend && done < count) {
            size_t from = position + done - start;
            size_t n = std::min(piece.size() - from, count - done);
            std::memcpy(piece.data() + from, in + done, n);
            done += n;
        }
        start = pend;
        if (done == count) break;
    }
}

void TCRBlobData::Truncate(size_t size) {
    if (size >= FSize) return;
    size_t start = 0;
    for (size_t i = 0; i < FPieces.size(); ++i) {
        size_t end = start + FPieces[i].size();
        if (end >= size) {
            FPieces[i].resize(size - start);
            FPieces.resize(FPieces[i].empty() ? i : i + 1);
            break;
        }
        start = end;
    }
    FSize = size;
}

void TCRBlobData::Clear() {
    FPieces.clear();
    FSize = 0;
}

void TCRBlobData::Compact() {
    if (FPieces.size() <= 1) return;
    std::vector<uint8_t> all = AsBytes();
    FPieces.clear();
    FPieces.push_back(std::move(all));
}

std::vector<uint8_t> TCRBlobData::AsBytes() const {
    std::vector<uint8_t> out;
    out.reserve(FSize);
    for (const auto& piece : FPieces) out.insert(out.end(), piece.begin(), piece.end());
    return out;
}

TCRBlobData* TCRBlobData::Clone() const {
    TCRBlobData* copy = NewShared<TCRBlobData>();
    copy->FPieces = FPieces;
    copy->FSize = FSize;
    return copy;
}

// --- TCompressedBlobData

namespace {
constexpr uint8_t CompressedSignature[4] = {'Z', 'L', 'B', '1'};
constexpr size_t CompressedHeaderSize = 8;
constexpr size_t MinCompressSize = 50;  // smaller data is not worth compressing
}  // namespace

TCRBlobData* TCompressedBlobData::Clone() const {
    TCompressedBlobData* copy = NewShared<TCompressedBlobData>();
    copy->FPieces = FPieces;
    copy->FSize = FSize;
    copy->FCompressed = FCompressed;
    return copy;
}

bool TCompressedBlobData::IsCompressedForm(const std::vector<uint8_t>& bytes) {
    return bytes.size() >= CompressedHeaderSize &&
           std::memcmp(bytes.data(), CompressedSignature, 4) == 0;
}

void TCompressedBlobData::Compress() {
    if (FCompressed || FSize < MinCompressSize) return;
    std::vector<uint8_t> plain = AsBytes();
    uLongf bound = compressBound(uLong(plain.size()));
    std::vector<uint8_t> out(CompressedHeaderSize + bound);
    if (compress2(out.data() + CompressedHeaderSize, &bound, plain.data(), uLong(plain.size()),
                  Z_DEFAULT_COMPRESSION) != Z_OK)
        return;
    if (CompressedHeaderSize + bound >= plain.size()) return;  // incompressible
    std::memcpy(out.data(), CompressedSignature, 4);
    uint32_t n = uint32_t(plain.size());
    for (int i = 0; i < 4; ++i) out[4 + i] = uint8_t(n >> (8 * i));
    out.resize(CompressedHeaderSize + bound);
    FPieces.clear();
    FSize = out.size();
    FPieces.push_back(std::move(out));
    FCompressed = true;
}

void TCompressedBlobData::Uncompress() {
    if (!FCompressed) return;
    std::vector<uint8_t> plain = UncompressedBytes();
    FPieces.clear();
    FSize = plain.size();
    if (!plain.empty()) FPieces.push_back(std::move(plain));
    FCompressed = false;
}

std::vector<uint8_t> TCompressedBlobData::UncompressedBytes() const {
    std::vector<uint8_t> packed = AsBytes();
    if (!FCompressed) return packed;
    uint32_t n = 0;
    for (int i = 0; i < 4; ++i) n |= uint32_t(packed[4 + i]) << (8 * i);
    std::vector<uint8_t> plain(n);
    uLongf len = n;
    if (uncompress(plain.data(), &len, packed.data() + CompressedHeaderSize,
                   uLong(packed.size() - CompressedHeaderSize)) != Z_OK ||
        len != n)
        throw EDatabaseError("Compressed blob data is damaged");
    return plain;
}

size_t TCompressedBlobData::UncompressedSize() const {
    if (!FCompressed) return FSize;
    uint8_t header[CompressedHeaderSize];
    Read(0, CompressedHeaderSize, header);
    uint32_t n = 0;
    for (int i = 0; i < 4; ++i) n |= uint32_t(header[4 + i]) << (8 * i);
    return n;
}

void TCompressedBlobData::AssignStored(const std::vector<uint8_t>& bytes) {
    Clear();
    Write(0, bytes.size(), bytes.data());
    FCompressed = IsCompressedForm(bytes);
}

// --- TBlob

TBlob::TBlob(bool isUnicode) : TBlob(isUnicode, NewShared<TCRBlobData>()) {}

TBlob::TBlob(bool isUnicode, TCRBlobData* data) : FIsUnicode(isUnicode), FData(data) {}

TBlob::~TBlob() {
    FData->Release();
    if (FRollback) FRollback->Release();
}

size_t TBlob::Size() const { return FData->Size(); }

size_t TBlob::Read(size_t position, size_t count, void* dest) const {
    return FData->Read(position, count, dest);
}

void TBlob::PrepareWrite() {
    // The rollback copy may share the data; a write gets a private copy.
    if (FData->RefCount() > 1) {
        TCRBlobData* copy = FData->Clone();
        FData->Release();
        FData = copy;
    }
}

void TBlob::Write(size_t position, size_t count, const void* source) {
    PrepareWrite();
    FData->Write(position, count, source);
    FIsNull = false;
    FModified = true;
}

void TBlob::Truncate(size_t size) {
    PrepareWrite();
    FData->Truncate(size);
    FModified = true;
}

void TBlob::Clear() {
    PrepareWrite();
    FData->Clear();
    FIsNull = true;
    FModified = true;
}

std::vector<uint8_t> TBlob::AsBytes() const { return FData->AsBytes(); }

void TBlob::SetAsBytes(const std::vector<uint8_t>& value) {
    PrepareWrite();
    FData->Clear();
    FData->Write(0, value.size(), value.data());
    FIsNull = false;
    FModified = true;
}

std::string TBlob::AsString() const {
    std::vector<uint8_t> b = AsBytes();
    if (!FIsUnicode) return std::string(b.begin(), b.end());
    std::u16string w(b.size() / 2, u'\0');
    std::memcpy(w.data(), b.data(), w.size() * 2);
    return UnicodeToAnsi(w);
}

void TBlob::SetAsString(std::string_view value) {
    if (FIsUnicode) {
        SetAsWideString(AnsiToUnicode(value));
        return;
    }
    SetAsBytes(std::vector<uint8_t>(value.begin(), value.end()));
}

std::u16string TBlob::AsWideString() const {
    std::vector<uint8_t> b = AsBytes();
    if (!FIsUnicode) return AnsiToUnicode(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
    std::u16string w(b.size() / 2, u'\0');
    std::memcpy(w.data(), b.data(), w.size() * 2);
    return w;
}

void TBlob::SetAsWideString(std::u16string_view value) {
    if (!FIsUnicode) {
        SetAsString(UnicodeToAnsi(value));
        return;
    }
    std::vector<uint8_t> b(value.size() * 2);
    std::memcpy(b.data(), value.data(), b.size());
    SetAsBytes(b);
}

void TBlob::EnableRollback() {
    if (FRollback) return;
    FRollback = FData;
    FRollback->AddRef();
}

void TBlob::Commit() {
    if (FRollback) {
        FRollback->Release();
        FRollback = nullptr;
    }
    FModified = false;
}

void TBlob::Cancel() {
    if (!FRollback) return;
    FData->Release();
    FData = FRollback;
    FRollback = nullptr;
    FModified = false;
}

TBlob* TBlob::Clone() const {
    TBlob* copy = new TBlob(FIsUnicode, FData->Clone());
    copy->FIsNull = FIsNull;
    return copy;
}

// --- TCompressedBlob

TCompressedBlob::TCompressedBlob(bool isUnicode) : TBlob(isUnicode, NewShared<TCompressedBlobData>()) {}

TBlob* TCompressedBlob::Clone() const {
    TCompressedBlob* copy = new TCompressedBlob(FIsUnicode);
    copy->FData->Release();
    copy->FData = FData->Clone();
    copy->FIsNull = FIsNull;
    return copy;
}

bool TCompressedBlob::Compressed() const { return Data()->Compressed(); }

void TCompressedBlob::SetCompressed(bool value) {
    if (value == Compressed()) return;
    TBlob::PrepareWrite();
    if (value)
        Data()->Compress();
    else
        Data()->Uncompress();
}

void TCompressedBlob::PrepareWrite() {
    TBlob::PrepareWrite();
    Data()->Uncompress();
}

size_t TCompressedBlob::Size() const { return Data()->UncompressedSize(); }

size_t TCompressedBlob::Read(size_t position, size_t count, void* dest) const {
    if (!Compressed()) return TBlob::Read(position, count, dest);
    std::vector<uint8_t> plain = Data()->UncompressedBytes();
    if (position >= plain.size()) return 0;
    count = std::min(count, plain.size() - position);
    std::memcpy(dest, plain.data() + position, count);
    return count;
}

std::vector<uint8_t> TCompressedBlob::AsBytes() const { return Data()->UncompressedBytes(); }

std::vector<uint8_t> TCompressedBlob::StoredBytes() const { return FData->AsBytes(); }

void TCompressedBlob::SetStoredBytes(const std::vector<uint8_t>& bytes) {
    TBlob::PrepareWrite();
    Data()->AssignStored(bytes);
    FIsNull = false;
    FModified = true;
}


// ===========================================================================
// Field descriptors

void TFieldDesc::Assign(const TFieldDesc& source) {
    name = source.name;
    baseName = source.baseName;
    dataType = source.dataType;
    subDataType = source.subDataType;
    length = source.length;
    scale = source.scale;
    size = source.size;
    offset = source.offset;
    required = source.required;
    fieldNo = source.fieldNo;
}

TFieldDesc* TFieldDescs::Add(std::unique_ptr<TFieldDesc> desc) {
    FItems.push_back(std::move(desc));
    return FItems.back().get();
}

TFieldDesc* TFieldDescs::FindField(const std::string& name) const {
    for (const auto& f : FItems)
        if (!f->parentField && AnsiSameText(f->name, name)) return f.get();
    if (name.find_first_of(".[") != std::string::npos) {
        for (const auto& f : FItems)
            if (AnsiSameText(f->baseName, name)) return f.get();
    } else {
        for (const auto& f : FItems)
            if (f->parentField && AnsiSameText(f->name, name)) return f.get();
    }
    return nullptr;
}

TFieldDesc* TFieldDescs::FieldByName(const std::string& name) const {
    TFieldDesc* f = FindField(name);
    if (!f) throw EDatabaseError(Format("Field %s not found", {Arg(name)}));
    return f;
}

TFieldDesc* TFieldDescs::FindFieldByName(const std::string& name) const {
    for (const auto& f : FItems)
        if (AnsiSameText(f->name, name)) return f.get();
    return nullptr;
}

TFieldDesc* TFieldDescs::FindFieldByBaseName(const std::string& name) const {
    for (const auto& f : FItems)
        if (AnsiSameText(f->baseName, name)) return f.get();
    return nullptr;
}

// ===========================================================================
// String heap
//
// Pieces sit at even addresses only (a block's bytes start after its 8-byte
// link and every piece takes 8k + 6 bytes), so the 32-bit size is read and
// written with memcpy; the 16-bit count is aligned.

struct TStringHeap::THeapBlock {
    std::unique_ptr<THeapBlock> prev;  // the block allocated before this one
    uint8_t data[BlockSize];
};

// Large pieces carry two links in front of the piece header so that a clear
// can give back the ones still handed out.
struct TStringHeap::TLargePiece {
    TLargePiece* prev;
    TLargePiece* next;
};

namespace {

inline int32_t LoadSize(const uint8_t* payload) {
    int32_t v;
    std::memcpy(&v, payload - 6, 4);
    return v;
}
inline void StoreSize(uint8_t* payload, int32_t v) { std::memcpy(payload - 6, &v, 4); }
inline uint16_t LoadCount(const uint8_t* payload) {
    uint16_t v;
    std::memcpy(&v, payload - 2, 2);
    return v;
}
inline void StoreCount(uint8_t* payload, uint16_t v) { std::memcpy(payload - 2, &v, 2); }
inline uint8_t* LoadLink(const uint8_t* payload) {
    uint8_t* v;
    std::memcpy(&v, payload, sizeof v);
    return v;
}
inline void StoreLink(uint8_t* payload, uint8_t* v) { std::memcpy(payload, &v, sizeof v); }

// Holds the heap's lock when thread safety is on.
class THeapGuard {
public:
    explicit THeapGuard(std::mutex* m) : FMutex(m) {
        if (FMutex) FMutex->lock();
    }
    ~THeapGuard() {
        if (FMutex) FMutex->unlock();
    }
    THeapGuard(const THeapGuard&) = delete;
    THeapGuard& operator=(const THeapGuard&) = delete;

private:
    std::mutex* FMutex;
};

}  // namespace

TStringHeap::TStringHeap() { std::fill(std::begin(FSmallTab), std::end(FSmallTab), nullptr); }

TStringHeap::~TStringHeap() { Clear(); }

void TStringHeap::SetThreadSafety(bool value) {
    if (value && !FLock)
        FLock = std::make_unique<std::mutex>();
    else if (!value)
        FLock.reset();
}

int TStringHeap::PieceSize(const void* buf) { return LoadSize(static_cast<const uint8_t*>(buf)); }

int TStringHeap::RefCount(const void* buf) { return LoadCount(static_cast<const uint8_t*>(buf)); }

void TStringHeap::AllocBlock() {
    auto block = std::make_unique_for_overwrite<THeapBlock>();
    block->prev = std::move(FRoot);
    FRoot = std::move(block);
    FFree = BlockSize;
    ++FBlockCount;
}

void* TStringHeap::NewBuf(int size) {
    if (size <= 0) return nullptr;
    THeapGuard guard(FLock.get());
    return InternalNewBuf(size);
}

void* TStringHeap::InternalNewBuf(int size) {
    FEmpty = false;
    int k = (size + 7) / 8;
    if (k > SizeClasses) {
        // Large piece: straight from the general allocator, exact size kept.
        void* raw = ::operator new(sizeof(TLargePiece) + PieceHeaderSize + size_t(size));
        TLargePiece* large = static_cast<TLargePiece*>(raw);
        large->prev = nullptr;
        large->next = FLarge;
        if (FLarge) FLarge->prev = large;
        FLarge = large;
        uint8_t* payload = static_cast<uint8_t*>(raw) + sizeof(TLargePiece) + PieceHeaderSize;
        StoreSize(payload, size);
        StoreCount(payload, RefOne);
        FSysGetMem = true;
        return payload;
    }
    if (uint8_t* p = FSmallTab[k]) {
        FSmallTab[k] = LoadLink(p);
        StoreCount(p, uint16_t(LoadCount(p) + 1));
        return p;
    }
    int need = 8 * k + PieceHeaderSize;
    if (!FRoot) {
        AllocBlock();
    } else if (FFree < need) {
        // The tail of the newest block becomes a free piece of its own class.
        int tail = ((FFree - PieceHeaderSize) / 8) * 8;
        if (tail >= 8) {
            uint8_t* t = FRoot->data + (BlockSize - FFree) + PieceHeaderSize;
            StoreSize(t, tail);
            StoreCount(t, RefNull);
            StoreLink(t, FSmallTab[tail / 8]);
            FSmallTab[tail / 8] = t;
        }
        AllocBlock();
    }
    uint8_t* p = FRoot->data + (BlockSize - FFree) + PieceHeaderSize;
    int pieceSize = 8 * k;
    FFree -= need;
    if (FFree < 8 + PieceHeaderSize) {
        // Too little left for any piece: give it to this one if it stays a
        // small piece, and start the next block now.
        int extra = (FFree / 8) * 8;
        if (extra > 0 && pieceSize + extra <= SmallSize) {
            pieceSize += extra;
            FFree -= extra;
        }
        AllocBlock();
    }
    StoreSize(p, pieceSize);
    StoreCount(p, RefOne);
    return p;
}

char* TStringHeap::AllocStr(std::string_view s) {
    char* p = static_cast<char*>(NewBuf(int(s.size()) + 1));
    std::memcpy(p, s.data(), s.size());
    p[s.size()] = 0;
    return p;
}

char16_t* TStringHeap::AllocWideStr(std::u16string_view s) {
    uint8_t* p = static_cast<uint8_t*>(NewBuf(int(s.size() + 1) * 2));
    std::memcpy(p, s.data(), s.size() * 2);
    std::memset(p + s.size() * 2, 0, 2);
    return reinterpret_cast<char16_t*>(p);
}

void TStringHeap::DisposeBuf(void* buf) {
    if (!buf) return;
    THeapGuard guard(FLock.get());
    InternalDisposeBuf(buf);
}

void TStringHeap::InternalDisposeBuf(void* buf) {
    uint8_t* p = static_cast<uint8_t*>(buf);
    int count = LoadCount(p);
    Assert(count > RefNull, "DisposeBuf failed");
    if (count > RefOne) {
        StoreCount(p, uint16_t(count - 1));
        return;
    }
    int size = LoadSize(p);
    if (size > SmallSize) {
        TLargePiece* large = reinterpret_cast<TLargePiece*>(p - PieceHeaderSize - sizeof(TLargePiece));
        if (large->prev)
            large->prev->next = large->next;
        else
            FLarge = large->next;
        if (large->next) large->next->prev = large->prev;
        ::operator delete(static_cast<void*>(large));
        return;
    }
    int k = size / 8;
    Assert(k >= 1, "SmallTab in DisposeBuf failed");
    StoreCount(p, RefNull);
    StoreLink(p, FSmallTab[k]);
    FSmallTab[k] = p;
}

void TStringHeap::AddRef(void* buf) {
    if (!buf) return;
    THeapGuard guard(FLock.get());
    uint8_t* p = static_cast<uint8_t*>(buf);
    int count = LoadCount(p);
    Assert(count > RefNull && count < 0xFFFF, "AddRefStr failed");
    StoreCount(p, uint16_t(count + 1));
}

void TStringHeap::Clear() {
    THeapGuard guard(FLock.get());
    // Unlink iteratively: a long chain must not unwind recursively.
    while (FRoot) FRoot = std::move(FRoot->prev);
    while (FLarge) {
        TLargePiece* next = FLarge->next;
        ::operator delete(static_cast<void*>(FLarge));
        FLarge = next;
    }
    std::fill(std::begin(FSmallTab), std::end(FSmallTab), nullptr);
    FFree = BlockSize;
    FBlockCount = 0;
    FEmpty = true;
    FSysGetMem = false;
}

// ===========================================================================
// Block manager
//
// A block is a header followed by its items; the manager is the owner of the
// block memory (the blocks link themselves into its list), so it is the one
// place that returns blocks to the general allocator.

TBlockManager::~TBlockManager() { FreeAllBlocks(); }

TBlockHeader* TBlockManager::AllocBlock(int itemCount) {
    Assert(itemCount > 0 && itemCount <= 0xFFFF, "Assertion failure");
    size_t bytes = sizeof(TBlockHeader) + size_t(itemCount) * (sizeof(TItemHeader) + size_t(FRecordSize));
    TBlockHeader* block = static_cast<TBlockHeader*>(::operator new(bytes));
    block->itemCount = uint16_t(itemCount);
    block->usedItems = 0;
    block->next = nullptr;
    block->prev = FFirstBlock;
    if (FFirstBlock) FFirstBlock->next = block;
    FFirstBlock = block;
    ++FBlockCount;
    return block;
}

void TBlockManager::FreeBlock(TBlockHeader* block) {
    if (block->next)
        block->next->prev = block->prev;
    else
        FFirstBlock = block->prev;
    if (block->prev) block->prev->next = block->next;
    --FBlockCount;
    ::operator delete(static_cast<void*>(block));
}

void TBlockManager::FreeAllBlocks() {
    // Oldest first: the blocks were allocated in address order, and giving
    // back the newest (the top of the heap) first makes the allocator shrink
    // the heap by a system call at nearly every block.
    TBlockHeader* oldest = FFirstBlock;
    while (oldest && oldest->prev) oldest = oldest->prev;
    while (oldest) {
        TBlockHeader* next = oldest->next;
        FreeBlock(oldest);
        oldest = next;
    }
    FFirstFree = nullptr;
}

TItemHeader* TBlockManager::BlockItem(TBlockHeader* block, int index) const {
    uint8_t* base = reinterpret_cast<uint8_t*>(block) + sizeof(TBlockHeader);
    return reinterpret_cast<TItemHeader*>(base + size_t(index) * (sizeof(TItemHeader) + size_t(FRecordSize)));
}

void TBlockManager::AddFreeItem(TItemHeader* item) {
    item->mark = ItemFree;
    item->prev = nullptr;
    item->next = FFirstFree;
    if (FFirstFree) FFirstFree->prev = item;
    FFirstFree = item;
}

void TBlockManager::UnlinkFree(TItemHeader* item) {
    if (item->prev)
        item->prev->next = item->next;
    else
        FFirstFree = item->next;
    if (item->next) item->next->prev = item->prev;
    item->prev = item->next = nullptr;
}

TItemHeader* TBlockManager::AllocItem() {
    if (!FFirstFree) {
        TBlockHeader* block = AllocBlock(DefaultItemCount);
        // Pushed last to first, so the items are taken in block order.
        for (int i = DefaultItemCount - 1; i >= 0; --i) {
            TItemHeader* item = BlockItem(block, i);
            item->block = block;
            AddFreeItem(item);
        }
    }
    TItemHeader* item = FFirstFree;
    Assert(item->mark == ItemFree, "Assertion failure");
    UnlinkFree(item);
    item->mark = ItemUsed;
    item->rollback = nullptr;
    item->status = isUnmodified;
    item->updateResult = uaNone;
    item->recordNo = 0;
    item->filterState = fsNotChecked;
    ++item->block->usedItems;
    return item;
}

void TBlockManager::FreeItem(TItemHeader* item) {
    Assert(item->mark == ItemUsed, "Assertion failure");
    item->mark = ItemFree;
    TBlockHeader* block = item->block;
    if (block->usedItems > 1) {
        --block->usedItems;
        AddFreeItem(item);
        return;
    }
    // The last used item: every other item of the block is on the free list.
    for (int i = 0; i < block->itemCount; ++i) {
        TItemHeader* other = BlockItem(block, i);
        if (other != item && other->mark == ItemFree) UnlinkFree(other);
    }
    FreeBlock(block);
}

void TBlockManager::PutRecord(const uint8_t* recBuf, TItemHeader* item) const {
    std::memcpy(ItemRecord(item), recBuf, size_t(FRecordSize));
}

void TBlockManager::GetRecord(const TItemHeader* item, uint8_t* recBuf) const {
    std::memcpy(recBuf, ItemRecord(item), size_t(FRecordSize));
}

void TBlockManager::CopyRecord(const TItemHeader* source, TItemHeader* dest) const {
    std::memcpy(ItemRecord(dest), ItemRecord(source), size_t(FRecordSize));
}


// ===========================================================================
// TData

namespace {

std::atomic<int> RefreshIterationCounter{0};

// Wide text in records may sit at any address (items follow each other with
// an odd record size), so UTF-16 units are moved with memcpy.
inline char16_t LoadChar16(const uint8_t* p) {
    char16_t c;
    std::memcpy(&c, p, 2);
    return c;
}

size_t WideLength(const uint8_t* p, size_t maxUnits) {
    size_t n = 0;
    while (n < maxUnits && LoadChar16(p + 2 * n) != 0) ++n;
    return n;
}

inline void* LoadRef(const uint8_t* p) {
    void* v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Where the characters of an 8-bit string field lie: in the record, or in
// the field's heap piece. The length stops at the terminating zero.
std::string_view AnsiValueAt(const TFieldDesc& f, const uint8_t* src) {
    if (f.dataType == itHeapString) {
        const char* s = static_cast<const char*>(LoadRef(src));
        return s ? std::string_view(s, strnlen(s, size_t(TStringHeap::PieceSize(s)))) : std::string_view();
    }
    const char* s = reinterpret_cast<const char*>(src);
    return std::string_view(s, strnlen(s, size_t(std::max(f.size - 1, 0))));
}

// The same for a wide string field: its first byte and its length in
// UTF-16 units (the bytes may be unaligned, so no char16_t pointer).
std::pair<const uint8_t*, size_t> WideValueAt(const TFieldDesc& f, const uint8_t* src) {
    if (f.dataType == itHeapWideString) {
        const uint8_t* s = static_cast<const uint8_t*>(LoadRef(src));
        if (!s) return {nullptr, 0};
        return {s, WideLength(s, std::min<size_t>(f.length, size_t(TStringHeap::PieceSize(s)) / 2))};
    }
    return {src, WideLength(src, f.length)};
}
inline void StoreRef(uint8_t* p, void* v) { std::memcpy(p, &v, sizeof v); }

template <class T>
T Load(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <class T>
void Store(uint8_t* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

// Rounds to scale decimals the way the value would be shown: fixed notation
// with scale decimals, read back.
double RoundToScale(double v, int scale) {
    if (!std::isfinite(v) || std::fabs(v) >= 1e18) return v;
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, scale);
    if (r.ec != std::errc()) return v;
    double out = v;
    std::from_chars(buf, r.ptr, out);
    return out;
}

// Days from 1 January of year 1 (day 1) in the proleptic Gregorian calendar.
int64_t DayNumber(int y, int m, int d) {
    // Days since 0000-03-01 shifted to the day-1 origin.
    y -= m <= 2;
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 306;  // 0001-01-01 -> 1
}

double TimeStampToDateTime(const TSQLTimeStamp& ts) {
    double days = double(DayNumber(ts.Year, ts.Month, ts.Day) - DateDelta);
    double time = (ts.Hour * 3600.0 + ts.Minute * 60.0 + ts.Second) / 86400.0 +
                  double(ts.Fractions) / 1e9 / 86400.0;
    return days < 0 ? days - time : days + time;
}

TSQLTimeStamp DateTimeToTimeStamp(double dt) {
    TSQLTimeStamp ts{};
    int64_t day = int64_t(std::trunc(dt)) + DateDelta;
    double frac = std::fabs(dt - std::trunc(dt));
    int64_t ms = std::llround(frac * MSecsPerDay);
    if (ms >= int64_t(MSecsPerDay)) ms = int64_t(MSecsPerDay) - 1;
    // Civil date from the day number (inverse of DayNumber).
    int64_t z = day + 306;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t y = yoe + era * 400;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    int64_t d = doy - (153 * mp + 2) / 5 + 1;
    int64_t m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
    ts.Year = uint16_t(y);
    ts.Month = uint16_t(m);
    ts.Day = uint16_t(d);
    ts.Hour = uint16_t(ms / 3600000);
    ts.Minute = uint16_t(ms / 60000 % 60);
    ts.Second = uint16_t(ms / 1000 % 60);
    ts.Fractions = uint32_t(ms % 1000) * 1000000u;
    return ts;
}

// Cuts trailing blanks (and zero characters) from a run of characters.
template <class C>
size_t TrimmedLength(const C* s, size_t n) {
    while (n > 0 && (s[n - 1] == C(' ') || s[n - 1] == C(0))) --n;
    return n;
}

// Writes a lone LF as CR LF.
template <class S>
S ConvertEOL(const S& s) {
    S out;
    out.reserve(s.size() + s.size() / 8);
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\n' && (i == 0 || s[i - 1] != '\r')) out.push_back('\r');
        out.push_back(s[i]);
    }
    return out;
}

}  // namespace

TData::TData() : FStringHeap(std::make_unique<TStringHeap>()) {}

TData::~TData() = default;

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
    if (!text.empty()) throw NotSupportedException("Filter expressions are not supported");
    FFilterText = text;
}

void TData::SetFilterItemTypes(uint8_t types) { FFilterItemTypes = types; }

// --- life cycle

void TData::Open() {
    if (FActive) return;
    InitData();
    try {
        InternalOpen();
    } catch (...) {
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
        f->fieldNo = uint16_t(i + 1);
        if (f->kind != fdkCalculated && !f->parentField) list.push_back(f);
    }
    for (TFieldDesc* f : list) f->duplicateName = false;
    std::stable_sort(list.begin(), list.end(), [](const TFieldDesc* a, const TFieldDesc* b) {
        int c = AnsiCompareText(a->name, b->name);
        return c != 0 ? c < 0 : a->fieldNo < b->fieldNo;
    });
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
        if (f->parentField) continue;
        int& running = f->kind == fdkCalculated ? calcSize : dataSize;
        // Wide strings start at even offsets.
        if (f->dataType == itWideString && (running & 1)) ++running;
        f->offset = running;
        running += f->size;
    }
    FDataSize = dataSize;
    FRecordSize = dataSize + FFields.Count();
    if ((FRecordSize & 1) == 0) ++FRecordSize;
    FCalcDataSize = calcSize;
    FCalcRecordSize = calcSize;
    if (calcSize > 0 && (calcSize & 1) == 0) ++FCalcRecordSize;
    for (int i = 0; i < FFields.Count(); ++i) {
        TFieldDesc* f = FFields[i];
        if (f->kind == fdkCalculated && !f->parentField) f->offset += FRecordSize;
    }
}

std::unique_ptr<uint8_t[]> TData::AllocRecBuf() {
    auto buf = std::make_unique<uint8_t[]>(size_t(FRecordSize + FCalcRecordSize));
    InitRecord(buf.get());
    return buf;
}

// --- null flags

bool TData::GetNull(int fieldNo, const uint8_t* recBuf) const {
    Field(fieldNo);
    return IsNullAt(fieldNo, recBuf);
}

bool TData::IsNullAt(int fieldNo, const uint8_t* recBuf) const {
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
    Field(fieldNo);
    recBuf[FDataSize + fieldNo - 1] = value ? 1 : 0;
}

void* TData::GetFieldRef(const TFieldDesc& field, const uint8_t* recBuf) {
    return LoadRef(recBuf + field.offset);
}

void TData::SetFieldRef(const TFieldDesc& field, uint8_t* recBuf, void* ref) {
    StoreRef(recBuf + field.offset, ref);
}

bool TData::MustTrim(const TFieldDesc& field) const {
    return IsStringDataType(field.dataType) && (field.fixed ? FTrimFixedChar : FTrimVarChar);
}

// --- dates

void TData::DateToNative(uint16_t dataType, double dateTime, void* native) {
    double day = std::trunc(dateTime);
    int32_t date = int32_t(day) + DateDelta;
    int32_t time = int32_t(std::nearbyint(std::fabs(dateTime - day) * MSecsPerDay));
    switch (dataType) {
    case itDate: std::memcpy(native, &date, 4); break;
    case itTime: std::memcpy(native, &time, 4); break;
    default: {
        double ms = double(date) * MSecsPerDay + time;
        std::memcpy(native, &ms, 8);
    }
    }
}

double TData::NativeToDate(uint16_t dataType, const void* native) {
    switch (dataType) {
    case itDate: {
        int32_t date;
        std::memcpy(&date, native, 4);
        return double(date - DateDelta);
    }
    case itTime: {
        int32_t time;
        std::memcpy(&time, native, 4);
        return time / MSecsPerDay;
    }
    default: {
        double ms;
        std::memcpy(&ms, native, 8);
        double date = std::trunc(ms / MSecsPerDay);
        double time = (ms - date * MSecsPerDay) / MSecsPerDay;
        double result = date - DateDelta;
        return result < 0 ? result - time : result + time;
    }
    }
}

// --- get field

void TData::GetField(int fieldNo, const uint8_t* recBuf, void* dest, size_t destSize, bool& isBlank) const {
    const TFieldDesc* f = Field(fieldNo);
    isBlank = IsNullAt(fieldNo, recBuf);
    if (isBlank) return;
    const uint8_t* src = recBuf + f->offset;
    uint8_t* out = static_cast<uint8_t*>(dest);
    auto need = [&](size_t n) { Assert(destSize >= n, "Assertion failure"); };

    switch (f->dataType) {
    case itString: case itGuid: case itHeapString: {
        std::string_view value = AnsiValueAt(*f, src);
        const char* s = value.data();
        size_t n = value.size();
        need(1);
        std::string converted;
        if (NeedConvertEOL()) {
            converted = ConvertEOL(std::string(s, n));
            s = converted.data();
            n = converted.size();
        }
        n = std::min(n, destSize - 1);
        std::memcpy(out, s, n);
        if (MustTrim(*f)) n = TrimmedLength(reinterpret_cast<const char*>(out), n);
        out[n] = 0;
        return;
    }
    case itWideString: case itHeapWideString: {
        auto [s, n] = WideValueAt(*f, src);
        need(2);
        std::u16string converted;  // only when line ends are converted
        if (NeedConvertEOL()) {
            converted.assign(n, u'\0');
            if (n) std::memcpy(converted.data(), s, n * 2);
            converted = ConvertEOL(converted);
            s = reinterpret_cast<const uint8_t*>(converted.data());
            n = converted.size();
        }
        n = std::min(n, destSize / 2 - 1);
        if (n) std::memcpy(out, s, n * 2);
        if (MustTrim(*f))
            while (n > 0 && (LoadChar16(out + 2 * (n - 1)) == u' ' || LoadChar16(out + 2 * (n - 1)) == 0)) --n;
        std::memset(out + n * 2, 0, 2);
        return;
    }
    case itInt8: need(2); Store<int16_t>(out, int8_t(src[0])); return;
    case itUInt8: need(2); Store<int16_t>(out, src[0]); return;
    case itLongWord: need(8); Store<int64_t>(out, Load<uint32_t>(src)); return;
    case itDate: case itTime:
        need(4);
        DateToNative(f->dataType, Load<double>(src), out);
        return;
    case itDateTime: need(8); DateToNative(itDateTime, Load<double>(src), out); return;
    case itVarBytes: {
        size_t n = std::min<size_t>(Load<uint16_t>(src), f->length);
        need(2 + n);
        Store<uint16_t>(out, uint16_t(n));
        std::memcpy(out + 2, src + 2, n);
        return;
    }
    case itHeapVarBytes: {
        const uint8_t* p = static_cast<const uint8_t*>(LoadRef(src));
        size_t n = p ? Load<uint16_t>(p) : 0;
        need(2 + n);
        Store<uint16_t>(out, uint16_t(n));
        if (n) std::memcpy(out + 2, p + 2, n);
        return;
    }
    case itFMTBCD: need(sizeof(TBcd)); std::memcpy(out, src, sizeof(TBcd)); return;
    case itVariant: {
        const TVariantObject* v = static_cast<const TVariantObject*>(LoadRef(src));
        *static_cast<Variant*>(dest) = v ? v->Value : Variant();
        return;
    }
    default:
        need(size_t(f->size));
        std::memcpy(out, src, size_t(f->size));
        return;
    }
}

// --- put field

void TData::PutField(int fieldNo, uint8_t* recBuf, const void* source, bool raw) {
    TFieldDesc* f = Field(fieldNo);
    if (!source) {
        SetNull(fieldNo, recBuf, true);
        return;
    }
    const uint8_t* in = static_cast<const uint8_t*>(source);
    uint8_t* dst = recBuf + f->offset;
    bool empty = false;
    switch (f->dataType) {
    case itString: case itGuid: {
        size_t n = strnlen(static_cast<const char*>(source), size_t(std::max(f->size - 1, 0)));
        std::memcpy(dst, in, n);
        dst[n] = 0;
        empty = n == 0;
        break;
    }
    case itWideString: {
        size_t n = WideLength(in, f->length);
        std::memcpy(dst, in, n * 2);
        std::memset(dst + n * 2, 0, 2);
        empty = n == 0;
        break;
    }
    case itHeapString: {
        FStringHeap->DisposeBuf(LoadRef(dst));
        std::string_view s(static_cast<const char*>(source));
        StoreRef(dst, FStringHeap->AllocStr(s));
        empty = s.empty();
        break;
    }
    case itHeapWideString: {
        FStringHeap->DisposeBuf(LoadRef(dst));
        size_t n = WideLength(in, SIZE_MAX / 4);
        uint8_t* p = static_cast<uint8_t*>(FStringHeap->NewBuf(int(n + 1) * 2));
        std::memcpy(p, in, n * 2);
        std::memset(p + n * 2, 0, 2);
        StoreRef(dst, p);
        empty = n == 0;
        break;
    }
    case itHeapVarBytes: {
        FStringHeap->DisposeBuf(LoadRef(dst));
        uint16_t n = Load<uint16_t>(in);
        uint8_t* p = static_cast<uint8_t*>(FStringHeap->NewBuf(2 + n));
        std::memcpy(p, in, 2 + size_t(n));
        StoreRef(dst, p);
        break;
    }
    case itVarBytes: {
        uint16_t n = std::min<uint16_t>(Load<uint16_t>(in), f->length);
        Store<uint16_t>(dst, n);
        std::memcpy(dst + 2, in + 2, n);
        break;
    }
    case itBytes: std::memcpy(dst, in, f->length); break;
    case itInt8: case itUInt8: dst[0] = uint8_t(Load<int16_t>(in)); dst[1] = 0; break;
    case itFloat: {
        double v = Load<double>(in);
        if (!raw && f->scale > 0) v = RoundToScale(v, f->scale);
        Store<double>(dst, v);
        break;
    }
    case itDate: case itTime: case itDateTime:
        Store<double>(dst, NativeToDate(f->dataType, in));
        break;
    case itVariant: {
        TVariantObject* v = static_cast<TVariantObject*>(LoadRef(dst));
        if (!v) {
            v = NewShared<TVariantObject>();
            StoreRef(dst, v);
        }
        v->Value = *static_cast<const Variant*>(source);
        break;
    }
    case itFMTBCD: std::memcpy(dst, in, sizeof(TBcd)); break;
    default: std::memcpy(dst, in, size_t(f->size)); break;
    }
    SetNull(fieldNo, recBuf, empty && FSetEmptyStrToNull);
}

// --- variants

Variant TData::GetFieldAsVariant(int fieldNo, const uint8_t* recBuf) const {
    const TFieldDesc* f = Field(fieldNo);
    if (IsNullAt(fieldNo, recBuf)) return Variant::Null();
    const uint8_t* src = recBuf + f->offset;
    switch (f->dataType) {
    case itString: case itGuid: case itHeapString: {
        std::string_view value = AnsiValueAt(*f, src);
        const char* s = value.data();
        size_t n = value.size();
        std::string v(s ? s : "", n);
        if (NeedConvertEOL()) v = ConvertEOL(v);
        if (MustTrim(*f)) v.resize(TrimmedLength(v.data(), v.size()));
        return Variant(std::move(v));
    }
    case itWideString: case itHeapWideString: {
        auto [s, n] = WideValueAt(*f, src);
        std::u16string v(n, u'\0');
        if (n) std::memcpy(v.data(), s, n * 2);
        if (NeedConvertEOL()) v = ConvertEOL(v);
        if (MustTrim(*f)) v.resize(TrimmedLength(v.data(), v.size()));
        return Variant(std::move(v));
    }
    case itInt8: return Variant(int64_t(int8_t(src[0])));
    case itUInt8: return Variant(int64_t(src[0]));
    case itSmallint: return Variant(int64_t(Load<int16_t>(src)));
    case itWord: return Variant(int64_t(Load<uint16_t>(src)));
    case itInteger: return Variant(int64_t(Load<int32_t>(src)));
    case itLongWord: return Variant(int64_t(Load<uint32_t>(src)));
    case itLargeint: return Variant(Load<int64_t>(src));
    case itBoolean: return Variant(Load<int16_t>(src) != 0);
    case itFloat: case itCurrency: return Variant(Load<double>(src));
    case itSingle: return Variant(double(Load<float>(src)));
    case itBCD: return Variant(TCurrency{Load<int64_t>(src)});
    case itFMTBCD: return Variant(Load<TBcd>(src));
    case itDate: case itTime: case itDateTime: return Variant(TDateTime{Load<double>(src)});
    case itTimeStamp: return Variant(TDateTime{TimeStampToDateTime(Load<TSQLTimeStamp>(src))});
    case itBytes: return Variant(Bytes(src, src + f->length));
    case itVarBytes: {
        size_t n = std::min<size_t>(Load<uint16_t>(src), f->length);
        return Variant(Bytes(src + 2, src + 2 + n));
    }
    case itHeapVarBytes: {
        const uint8_t* p = static_cast<const uint8_t*>(LoadRef(src));
        if (!p) return Variant(Bytes());
        return Variant(Bytes(p + 2, p + 2 + Load<uint16_t>(p)));
    }
    case itBlob: case itMemo: case itWideMemo: {
        const TBlob* blob = static_cast<const TBlob*>(LoadRef(src));
        if (f->dataType == itBlob) return Variant(blob ? blob->AsBytes() : Bytes());
        if (f->dataType == itMemo) return Variant(blob ? blob->AsString() : std::string());
        return Variant(blob ? blob->AsWideString() : std::u16string());
    }
    case itVariant: {
        const TVariantObject* v = static_cast<const TVariantObject*>(LoadRef(src));
        return v ? v->Value : Variant();
    }
    default:
        throw EDatabaseError(Format("Cannot convert type %d", {Arg(int(f->dataType))}));
    }
}

void TData::PutFieldAsVariant(int fieldNo, uint8_t* recBuf, const Variant& value) {
    TFieldDesc* f = Field(fieldNo);
    if (value.IsEmptyOrNull()) {
        SetNull(fieldNo, recBuf, true);
        return;
    }
    uint8_t* dst = recBuf + f->offset;
    auto integer = [&](int64_t lo, int64_t hi) {
        int64_t v = value.AsInt64();
        if (v < lo || v > hi)
            throw EDatabaseError(Format("Value %d is out of range for field %s", {Arg((long long)v), Arg(f->name)}));
        return v;
    };
    switch (f->dataType) {
    case itString: case itGuid: case itHeapString: {
        std::string s = value.AsString();
        PutField(fieldNo, recBuf, s.c_str());
        return;
    }
    case itWideString: case itHeapWideString: {
        std::u16string s = value.AsWideString();
        PutField(fieldNo, recBuf, s.c_str());
        return;
    }
    case itInt8: dst[0] = uint8_t(int8_t(integer(INT8_MIN, INT8_MAX))); dst[1] = 0; break;
    case itUInt8: dst[0] = uint8_t(integer(0, UINT8_MAX)); dst[1] = 0; break;
    case itSmallint: Store<int16_t>(dst, int16_t(integer(INT16_MIN, INT16_MAX))); break;
    case itWord: Store<uint16_t>(dst, uint16_t(integer(0, UINT16_MAX))); break;
    case itInteger: Store<int32_t>(dst, int32_t(integer(INT32_MIN, INT32_MAX))); break;
    case itLongWord: Store<uint32_t>(dst, uint32_t(integer(0, UINT32_MAX))); break;
    case itLargeint: Store<int64_t>(dst, value.AsInt64()); break;
    case itBoolean: Store<int16_t>(dst, value.AsBoolean() ? 1 : 0); break;
    case itFloat: {
        double v = value.AsFloat();
        if (f->scale > 0) v = RoundToScale(v, f->scale);
        Store<double>(dst, v);
        break;
    }
    case itCurrency: Store<double>(dst, value.AsFloat()); break;
    case itSingle: Store<float>(dst, float(value.AsFloat())); break;
    case itBCD:
        if (value.Is<TCurrency>())
            Store<int64_t>(dst, value.Get<TCurrency>().Value);
        else
            Store<int64_t>(dst, std::llround(value.AsFloat() * 10000.0));
        break;
    case itFMTBCD:
        if (!value.Is<TBcd>()) throw EDatabaseError(Format("Cannot convert type %d", {Arg(int(f->dataType))}));
        Store<TBcd>(dst, value.Get<TBcd>());
        break;
    case itDate: case itTime: case itDateTime: Store<double>(dst, value.AsFloat()); break;
    case itTimeStamp: Store<TSQLTimeStamp>(dst, DateTimeToTimeStamp(value.AsFloat())); break;
    case itBytes: case itVarBytes: case itHeapVarBytes: {
        Bytes b = value.Is<Bytes>() ? value.Get<Bytes>() : Bytes();
        if (!value.Is<Bytes>()) {
            std::string s = value.AsString();
            b.assign(s.begin(), s.end());
        }
        if (f->dataType == itBytes) {
            std::memset(dst, 0, f->length);
            std::memcpy(dst, b.data(), std::min<size_t>(b.size(), f->length));
            break;
        }
        if (b.size() > 0xFFFF) b.resize(0xFFFF);
        std::vector<uint8_t> packed(2 + b.size());
        Store<uint16_t>(packed.data(), uint16_t(b.size()));
        if (!b.empty()) std::memcpy(packed.data() + 2, b.data(), b.size());
        PutField(fieldNo, recBuf, packed.data());
        return;
    }
    case itBlob: case itMemo: case itWideMemo: {
        TBlob* blob = static_cast<TBlob*>(LoadRef(dst));
        if (!blob) {
            CreateComplexField(recBuf, *f);
            blob = static_cast<TBlob*>(LoadRef(dst));
        }
        if (value.Is<Bytes>())
            blob->SetAsBytes(value.Get<Bytes>());
        else if (f->dataType == itWideMemo)
            blob->SetAsWideString(value.AsWideString());
        else
            blob->SetAsString(value.AsString());
        break;
    }
    case itVariant: PutField(fieldNo, recBuf, &value); return;
    default:
        throw EDatabaseError(Format("Cannot convert type %d", {Arg(int(f->dataType))}));
    }
    SetNull(fieldNo, recBuf, false);
}

// --- comparison

int TData::CompareFields(const uint8_t* rec1, const uint8_t* rec2, int fieldNo, bool caseInsensitive) const {
    bool null1 = GetNull(fieldNo, rec1), null2 = GetNull(fieldNo, rec2);
    if (null1 || null2) return null1 == null2 ? 0 : (null1 ? -1 : 1);
    const TFieldDesc* f = Field(fieldNo);
    auto sign = [](auto a, auto b) { return a < b ? -1 : (a > b ? 1 : 0); };
    switch (f->dataType) {
    case itString: case itGuid: case itHeapString: case itMemo: {
        std::string a = GetFieldAsVariant(fieldNo, rec1).AsString();
        std::string b = GetFieldAsVariant(fieldNo, rec2).AsString();
        if (caseInsensitive) return AnsiCompareText(a, b);
        return sign(a.compare(b), 0);
    }
    case itWideString: case itHeapWideString: case itWideMemo: {
        std::u16string a = GetFieldAsVariant(fieldNo, rec1).AsWideString();
        std::u16string b = GetFieldAsVariant(fieldNo, rec2).AsWideString();
        if (caseInsensitive) return WideCompareText(a, b);
        return sign(a.compare(b), 0);
    }
    case itInt8: case itUInt8: case itSmallint: case itWord: case itInteger: case itLongWord:
    case itLargeint: case itBoolean: case itBCD:
        return sign(GetFieldAsVariant(fieldNo, rec1).AsInt64(), GetFieldAsVariant(fieldNo, rec2).AsInt64());
    case itFloat: case itCurrency: case itSingle: case itDate: case itTime: case itDateTime:
    case itTimeStamp:
        return sign(GetFieldAsVariant(fieldNo, rec1).AsFloat(), GetFieldAsVariant(fieldNo, rec2).AsFloat());
    case itFMTBCD:
        return sign(std::memcmp(rec1 + f->offset, rec2 + f->offset, sizeof(TBcd)), 0);
    case itBytes: case itVarBytes: case itHeapVarBytes: case itBlob: {
        Bytes a = GetFieldAsVariant(fieldNo, rec1).Get<Bytes>();
        Bytes b = GetFieldAsVariant(fieldNo, rec2).Get<Bytes>();
        return sign(a, b);
    }
    case itVariant: {
        Variant a = GetFieldAsVariant(fieldNo, rec1), b = GetFieldAsVariant(fieldNo, rec2);
        if (a == b) return 0;
        return sign(a.AsString(), b.AsString()) ? sign(a.AsString(), b.AsString()) : 1;
    }
    default:
        return sign(std::memcmp(rec1 + f->offset, rec2 + f->offset, size_t(f->size)), 0);
    }
}

// --- records and complex values

void TData::InitRecord(uint8_t* recBuf) const {
    if (FHasComplexFields) std::memset(recBuf, 0, size_t(FRecordSize));
    for (int i = 0; i < FFields.Count(); ++i) recBuf[FDataSize + i] = 1;
}

void TData::CreateComplexFields(uint8_t* recBuf, bool withBlob) {
    if (!FHasComplexFields) return;
    for (int i = 0; i < FFields.Count(); ++i) {
        const TFieldDesc* f = FFields[i];
        if (f->parentField || !f->IsComplex() || (!withBlob && f->IsBlob())) continue;
        CreateComplexField(recBuf, *f);
    }
}

void TData::CreateComplexField(uint8_t* recBuf, const TFieldDesc& field) {
    uint8_t* slot = recBuf + field.offset;
    switch (field.dataType) {
    case itBlob: case itMemo: case itWideMemo: {
        bool unicode = field.dataType == itWideMemo;
        TBlob* blob = FCompressBlobMode != cbNone ? NewShared<TCompressedBlob>(unicode) : NewShared<TBlob>(unicode);
        StoreRef(slot, blob);
        break;
    }
    case itVariant: StoreRef(slot, NewShared<TVariantObject>()); break;
    default: StoreRef(slot, nullptr); break;  // heap values: no piece yet
    }
}

namespace {

// Releases one reference of a complex value; true when it was the last.
bool ReleaseComplex(TStringHeap& heap, uint16_t dataType, void* ref) {
    if (dataType == itHeapString || dataType == itHeapWideString || dataType == itHeapVarBytes) {
        bool last = TStringHeap::RefCount(ref) == TStringHeap::RefOne;
        heap.DisposeBuf(ref);
        return last;
    }
    TSharedObject* obj = static_cast<TSharedObject*>(ref);
    bool last = obj->RefCount() == 1;
    obj->Release();
    return last;
}

}  // namespace

void TData::FreeComplexFields(uint8_t* recBuf, bool withBlob) {
    if (!FHasComplexFields) return;
    for (int i = 0; i < FFields.Count(); ++i) {
        const TFieldDesc* f = FFields[i];
        if (f->parentField || !f->IsComplex() || (!withBlob && f->IsBlob())) continue;
        void* ref = LoadRef(recBuf + f->offset);
        if (ref && ReleaseComplex(*FStringHeap, f->dataType, ref)) StoreRef(recBuf + f->offset, nullptr);
    }
}

void TData::CopyComplexFields(const uint8_t* source, uint8_t* dest, bool withBlob) {
    if (!FHasComplexFields) return;
    for (int i = 0; i < FFields.Count(); ++i) {
        const TFieldDesc* f = FFields[i];
        if (f->parentField || !f->IsComplex() || (!withBlob && f->IsBlob())) continue;
        void* ref = LoadRef(source + f->offset);
        void* copy = nullptr;
        if (ref) {
            switch (f->dataType) {
            case itHeapString: case itHeapWideString: case itHeapVarBytes: {
                int n = TStringHeap::PieceSize(ref);
                copy = FStringHeap->NewBuf(n);
                std::memcpy(copy, ref, size_t(n));
                break;
            }
            case itVariant: {
                TVariantObject* v = NewShared<TVariantObject>();
                v->Value = static_cast<TVariantObject*>(ref)->Value;
                copy = v;
                break;
            }
            default: copy = static_cast<TBlob*>(ref)->Clone(); break;
            }
        }
        StoreRef(dest + f->offset, copy);
    }
}

void TData::AddRefComplexFields(uint8_t* recBuf, bool withBlob) {
    if (!FHasComplexFields) return;
    for (int i = 0; i < FFields.Count(); ++i) {
        const TFieldDesc* f = FFields[i];
        if (f->parentField || !f->IsComplex() || (!withBlob && f->IsBlob())) continue;
        void* ref = LoadRef(recBuf + f->offset);
        switch (f->dataType) {
        case itHeapString: case itHeapWideString: case itHeapVarBytes:
            FStringHeap->AddRef(ref);
            break;
        default:
            if (!ref) {
                if (f->IsBlob()) throw EAssertionFailed("Shared object for " + f->name + "=nil");
                break;
            }
            static_cast<TSharedObject*>(ref)->AddRef();
        }
    }
}

void TData::ReleaseBlobChanges(uint8_t* recBuf) {
    if (!FHasBlobFields) return;
    for (int i = 0; i < FFields.Count(); ++i) {
        const TFieldDesc* f = FFields[i];
        if (f->parentField || !f->IsBlob()) continue;
        if (TBlob* blob = static_cast<TBlob*>(LoadRef(recBuf + f->offset))) blob->Commit();
    }
}


// ===========================================================================
// TMemData

namespace {
constexpr uint8_t DefaultFilterItemTypes = (1 << isUnmodified) | (1 << isUpdated) | (1 << isAppended);
}

TMemData::TMemData() { InitData(); }

TMemData::~TMemData() {
    // The blob and variant objects of the records are not owned by the
    // blocks; give them back before the blocks go.
    FreeAllComplexValues();
    FreeCache();
}

void TMemData::SetCachedUpdates(bool value) {
    if (value == FCachedUpdates) return;
    if (!value && FCache) throw EDatabaseError("Cannot turn cached updates off while updates are pending");
    FCachedUpdates = value;
}

void TMemData::InitData() {
    TData::InitData();
    FFirstItem = FLastItem = FCurrentItem = nullptr;
    FRecordCount = 0;
    FRecordNoOffset = 0;
    FRefreshIteration = ++RefreshIterationCounter;
    FFullyFetched = false;
    DropRecordNoCache();
}

void TMemData::FreeAllComplexValues() {
    if (!FHasComplexFields) return;
    // Clearing the heap frees every heap value taken from its blocks; only
    // large pieces, blobs and variants need a release one by one.
    bool withHeap = FStringHeap->SysGetMemUsed();
    bool withShared = false;
    for (int i = 0; i < FFields.Count(); ++i) {
        uint16_t t = FFields[i]->dataType;
        if (t == itVariant || IsBlobDataType(t)) withShared = true;
    }
    if (!withHeap && !withShared) return;
    auto release = [&](uint8_t* rec) {
        for (int i = 0; i < FFields.Count(); ++i) {
            const TFieldDesc* f = FFields[i];
            if (f->parentField || !f->IsComplex()) continue;
            bool heap = !(f->dataType == itVariant || f->IsBlob());
            if (heap && !withHeap) continue;
            void* ref = GetFieldRef(*f, rec);
            if (ref && ReleaseComplex(*FStringHeap, f->dataType, ref)) SetFieldRef(*f, rec, nullptr);
        }
    };
    for (TItemHeader* item = FFirstItem; item; item = item->next) {
        release(TBlockManager::ItemRecord(item));
        if (item->rollback) release(TBlockManager::ItemRecord(item->rollback));
    }
}

void TMemData::FreeData() {
    FreeAllComplexValues();
    FreeCache();
    FStringHeap->Clear();
    FBlockMan.FreeAllBlocks();
    InitData();
}

void TMemData::FieldsLaidOut() {
    Assert(FBlockMan.BlockCount() == 0 || FBlockMan.RecordSize() == FRecordSize, "Assertion failure");
    FBlockMan.SetRecordSize(FRecordSize);
    FSortColumns.clear();
    if (!FIndexFieldNames.empty()) {
        ParseSortColumns();
        if (FActive) Sort();
    }
}

// --- the item list

void TMemData::InsertItem(TItemHeader* item, TItemHeader* before) {
    if (!before) {
        item->prev = FLastItem;
        item->next = nullptr;
        if (FLastItem)
            FLastItem->next = item;
        else
            FFirstItem = item;
        FLastItem = item;
    } else {
        item->next = before;
        item->prev = before->prev;
        if (before->prev)
            before->prev->next = item;
        else
            FFirstItem = item;
        before->prev = item;
    }
}

void TMemData::UnlinkItem(TItemHeader* item) {
    if (item->prev)
        item->prev->next = item->next;
    else
        FFirstItem = item->next;
    if (item->next)
        item->next->prev = item->prev;
    else
        FLastItem = item->prev;
    item->prev = item->next = nullptr;
}

bool TMemData::FilterActive() const {
    return OnFilterRecord || FFilterItemTypes != DefaultFilterItemTypes;
}

bool TMemData::EvaluateFilter(TItemHeader* item) {
    bool ok = ((FFilterItemTypes >> item->status) & 1) != 0;
    if (ok && OnFilterRecord) ok = OnFilterRecord(TBlockManager::ItemRecord(item));
    item->filterState = ok ? fsAccepted : fsRejected;
    return ok;
}

TItemHeader* TMemData::NextVisible(TItemHeader* item) const {
    TItemHeader* x = item->next;
    while (x && !Visible(x)) x = x->next;
    return x;
}

TItemHeader* TMemData::PrevVisible(TItemHeader* item) const {
    TItemHeader* x = item->prev;
    while (x && !Visible(x)) x = x->prev;
    return x;
}

TItemHeader* TMemData::FirstVisible() const {
    TItemHeader* x = FFirstItem;
    while (x && !Visible(x)) x = x->next;
    return x;
}

TItemHeader* TMemData::LastVisible() const {
    TItemHeader* x = FLastItem;
    while (x && !Visible(x)) x = x->prev;
    return x;
}

// --- record numbers
//
// An item stores its record number less FRecordNoOffset, so that a change
// near the start can renumber the few items before it (shifting the offset)
// instead of all items after it. Visible items always store a number >= 1,
// which keeps 0 free for hidden items and the offset at or below 0.

int TMemData::ItemRecordNo(const TItemHeader* item) const {
    return item->recordNo ? item->recordNo + FRecordNoOffset : 0;
}

void TMemData::RenumberAll() {
    int n = 0;
    for (TItemHeader* x = FFirstItem; x; x = x->next) x->recordNo = Visible(x) ? ++n : 0;
    FRecordNoOffset = 0;
    FRecordCount = n;
    DropRecordNoCache();
}

void TMemData::RenumberAfterInsert(TItemHeader* item) {
    TItemHeader* p = PrevVisible(item);
    TItemHeader* nx = NextVisible(item);
    int no = p ? ItemRecordNo(p) + 1 : 1;
    int before = no - 1, after = FRecordCount - no;
    bool backward = false;
    if (before < after) {
        TItemHeader* first = p ? FirstVisible() : nx;
        backward = first && first->recordNo > 1;
    }
    if (backward) {
        ++FRecordNoOffset;
        for (TItemHeader* x = p; x; x = PrevVisible(x)) --x->recordNo;
        item->recordNo = no - FRecordNoOffset;
    } else {
        item->recordNo = no - FRecordNoOffset;
        for (TItemHeader* x = nx; x; x = NextVisible(x)) ++x->recordNo;
    }
}

void TMemData::RenumberAfterDelete(TItemHeader* prevVisible, TItemHeader* nextVisible, int deletedNo) {
    int before = deletedNo - 1, after = FRecordCount - before;
    if (before < after) {
        for (TItemHeader* x = prevVisible; x; x = PrevVisible(x)) ++x->recordNo;
        --FRecordNoOffset;
    } else {
        for (TItemHeader* x = nextVisible; x; x = NextVisible(x)) --x->recordNo;
    }
    if (FRecordCount == 0) FRecordNoOffset = 0;
}

int TMemData::RecordNo() const { return FCurrentItem ? ItemRecordNo(FCurrentItem) : 0; }

void TMemData::BuildRecordNoCache() {
    FRecordNoCache.clear();
    FRecordNoCache.reserve(size_t(FRecordCount));
    for (TItemHeader* x = FirstVisible(); x; x = NextVisible(x)) FRecordNoCache.push_back(x);
}

void TMemData::SetRecordNo(int value) {
    if (value < 1) return;
    while (value > FRecordCount && !FFullyFetched && Fetch(false)) {
    }
    if (value > FRecordCount) return;
    if (FRecordNoCache.empty() && FFullyFetched) BuildRecordNoCache();
    TItemHeader* target = nullptr;
    if (!FRecordNoCache.empty()) {
        target = FRecordNoCache[size_t(value - 1)];
    } else {
        // Walk from whichever of first, current and last is nearest.
        int cur = RecordNo();
        int dFirst = value - 1, dLast = FRecordCount - value;
        int dCur = cur ? std::abs(value - cur) : INT32_MAX;
        if (dCur <= dFirst && dCur <= dLast) {
            target = FCurrentItem;
            for (int i = cur; i < value; ++i) target = NextVisible(target);
            for (int i = cur; i > value; --i) target = PrevVisible(target);
        } else if (dFirst <= dLast) {
            target = FirstVisible();
            for (int i = 1; i < value; ++i) target = NextVisible(target);
        } else {
            target = LastVisible();
            for (int i = FRecordCount; i > value; --i) target = PrevVisible(target);
        }
    }
    FCurrentItem = target;
    FBof = FEof = false;
}

// --- navigation

void TMemData::SetToBegin() {
    FCurrentItem = nullptr;
    FBof = true;
    FEof = FRecordCount == 0;
}

void TMemData::SetToEnd() {
    FCurrentItem = nullptr;
    FEof = true;
    FBof = FRecordCount == 0;
}

void TMemData::GetRecord(uint8_t* recBuf) {
    Assert(FCurrentItem != nullptr, "Assertion failure");
    FBlockMan.GetRecord(FCurrentItem, recBuf);
    if (FCalcRecordSize > 0 && OnCalcFields) OnCalcFields(recBuf);
}

void TMemData::PutRecord(const uint8_t* recBuf) {
    Assert(FCurrentItem != nullptr, "Assertion failure");
    FBlockMan.PutRecord(recBuf, FCurrentItem);
    FCurrentItem->filterState = fsNotChecked;
}

bool TMemData::GetNextRecord(uint8_t* recBuf) {
    for (;;) {
        TItemHeader* cand = FCurrentItem ? NextVisible(FCurrentItem) : (FBof ? FirstVisible() : nullptr);
        if (cand) {
            FCurrentItem = cand;
            FBof = FEof = false;
            if (recBuf) GetRecord(recBuf);
            return true;
        }
        // Past the last fetched record: fetch the next block, if any.
        if ((FCurrentItem || FBof) && !FFullyFetched && Fetch(false)) continue;
        break;
    }
    FCurrentItem = nullptr;
    FEof = true;
    FBof = FRecordCount == 0;
    return false;
}

bool TMemData::GetPriorRecord(uint8_t* recBuf) {
    TItemHeader* cand = FCurrentItem ? PrevVisible(FCurrentItem) : ((FEof && !FBof) ? LastVisible() : nullptr);
    if (cand) {
        FCurrentItem = cand;
        FBof = FEof = false;
        if (recBuf) GetRecord(recBuf);
        return true;
    }
    FCurrentItem = nullptr;
    FBof = true;
    FEof = FRecordCount == 0;
    return false;
}

// --- editing

void TMemData::InsertRecord(const uint8_t* recBuf) {
    if (!FCachedUpdates && OnAppend) OnAppend();  // the server-side insert
    TItemHeader* before = FCurrentItem ? FCurrentItem : (FBof ? FFirstItem : nullptr);
    TItemHeader* item = FBlockMan.AllocItem();
    InsertItem(item, before);
    FBlockMan.PutRecord(recBuf, item);
    ReleaseBlobChanges(TBlockManager::ItemRecord(item));
    if (FCachedUpdates && !FLocalUpdate) {
        item->status = isAppended;
        item->updateResult = uaNone;
        AddCacheItem(item);
    }
    FCurrentItem = item;
    FBof = FEof = false;
    DropRecordNoCache();
    if (EvaluateFilter(item)) {
        ++FRecordCount;
        RenumberAfterInsert(item);
    } else {
        item->recordNo = 0;
    }
    if (!FSortColumns.empty()) Sort();
}

void TMemData::AppendRecord(const uint8_t* recBuf) {
    FCurrentItem = nullptr;
    FBof = false;
    FEof = true;
    InsertRecord(recBuf);
}

void TMemData::UpdateRecord(const uint8_t* recBuf) {
    TItemHeader* item = FCurrentItem;
    Assert(item != nullptr, "Assertion failure");
    if (!FCachedUpdates) {
        if (OnUpdate) OnUpdate();  // the server-side update
    } else if (!FLocalUpdate) {
        if (item->status == isUnmodified) AddCacheItem(item);
        if (!(item->status == isAppended && item->updateResult != uaApplied)) {
            item->status = isUpdated;
            if (!item->rollback) {
                TItemHeader* rollback = FBlockMan.AllocItem();
                FBlockMan.CopyRecord(item, rollback);
                AddRefComplexFields(TBlockManager::ItemRecord(rollback));
                item->rollback = rollback;
            }
        }
        item->updateResult = uaNone;
    }
    bool wasVisible = Visible(item);
    FBlockMan.PutRecord(recBuf, item);
    DropRecordNoCache();
    if (!FSortColumns.empty()) Sort();
    if (FilterActive() && wasVisible && !EvaluateFilter(item)) {
        TItemHeader* p = PrevVisible(item);
        TItemHeader* nx = NextVisible(item);
        int no = ItemRecordNo(item);
        item->recordNo = 0;
        --FRecordCount;
        RenumberAfterDelete(p, nx, no);
    }
}

void TMemData::DeleteRecord() {
    TItemHeader* item = FCurrentItem;
    Assert(item != nullptr, "Assertion failure");
    // Make sure a neighbour exists to move to.
    if (!NextVisible(item) && !FFullyFetched) Fetch(false);
    bool cached = FCachedUpdates && !FLocalUpdate;
    TItemHeader* p = PrevVisible(item);
    TItemHeader* nx = NextVisible(item);
    int no = ItemRecordNo(item);
    if (!cached || item->status == isAppended) {
        if (!FCachedUpdates && OnDelete) OnDelete();  // the server-side delete
        if (cached) RemoveCacheItem(item);
        FreeComplexFields(TBlockManager::ItemRecord(item));
        if (item->rollback) {
            FreeComplexFields(TBlockManager::ItemRecord(item->rollback));
            FBlockMan.FreeItem(item->rollback);
        }
        UnlinkItem(item);
        bool wasVisible = Visible(item);
        FBlockMan.FreeItem(item);
        if (wasVisible) {
            --FRecordCount;
            RenumberAfterDelete(p, nx, no);
        }
    } else {
        if (item->status == isUnmodified) AddCacheItem(item);
        item->status = isDeleted;
        item->updateResult = uaNone;
        if (!EvaluateFilter(item) && no) {
            item->recordNo = 0;
            --FRecordCount;
            RenumberAfterDelete(p, nx, no);
        }
    }
    DropRecordNoCache();
    FCurrentItem = nx ? nx : p;
    if (FCurrentItem) {
        FBof = FEof = false;
    } else {
        FBof = true;
        FEof = true;
    }
}

// --- fetching

bool TMemData::Fetch(bool) {
    FFullyFetched = true;  // the plain store has no further rows
    return false;
}

void TMemData::LinkFetchedBlock(TBlockHeader* block, int count, bool backward) {
    DropRecordNoCache();
    bool filter = FilterActive();
    bool hook = OnRecordFetched && FCalcRecordSize == 0;
    for (int i = 0; i < count; ++i) {
        TItemHeader* item = FBlockMan.BlockItem(block, i);
        item->block = block;
        item->mark = TBlockManager::ItemUsed;
        item->rollback = nullptr;
        item->status = isUnmodified;
        item->updateResult = uaNone;
        item->filterState = fsNotChecked;
        InsertItem(item, backward ? FFirstItem : nullptr);
        if (hook) OnRecordFetched(TBlockManager::ItemRecord(item));
        if (filter && !EvaluateFilter(item)) {
            item->recordNo = 0;
        } else if (!backward) {
            ++FRecordCount;
            item->recordNo = FRecordCount - FRecordNoOffset;
        }
    }
    if (backward) RenumberAll();
    if (count < block->itemCount) {
        // Spare items go on the free list. They were never written, so they
        // hold no values to release.
        for (int i = count; i < block->itemCount; ++i) {
            TItemHeader* item = FBlockMan.BlockItem(block, i);
            item->block = block;
            FBlockMan.AddFreeItem(item);
        }
        if (!backward) FFullyFetched = true;
    }
    block->usedItems = uint16_t(count);
    if (FBof && FRecordCount > 0) FEof = false;
}

// --- bookmarks

void TMemData::GetBookmark(TRecBookmark& bookmark) const {
    bookmark.refreshIteration = FRefreshIteration;
    bookmark.item = FCurrentItem;
    bookmark.order = RecordNo();
}

bool TMemData::BookmarkValid(const TRecBookmark& bookmark) const {
    return bookmark.refreshIteration == FRefreshIteration && bookmark.item != nullptr;
}

void TMemData::SetToBookmark(const TRecBookmark& bookmark) {
    if (BookmarkValid(bookmark)) {
        FCurrentItem = bookmark.item;
        FBof = FEof = false;
    } else {
        SetRecordNo(bookmark.order);
    }
}

int TMemData::CompareBookmarks(const TRecBookmark& b1, const TRecBookmark& b2) const {
    bool v1 = BookmarkValid(b1), v2 = BookmarkValid(b2);
    if (!v1 || !v2) return v1 == v2 ? 0 : (v1 ? 1 : -1);
    if (b1.item == b2.item) return 0;
    int n1 = ItemRecordNo(b1.item), n2 = ItemRecordNo(b2.item);
    if (!n1) n1 = b1.order;
    if (!n2) n2 = b2.order;
    return n1 < n2 ? -1 : (n1 > n2 ? 1 : 0);
}

// --- cached updates

TItemStatus TMemData::GetUpdateStatus() const {
    return FCurrentItem ? TItemStatus(FCurrentItem->status) : isUnmodified;
}

TUpdateAction TMemData::GetUpdateResult() const {
    return FCurrentItem ? TUpdateAction(FCurrentItem->updateResult) : uaNone;
}

void TMemData::AddCacheItem(TItemHeader* item) {
    auto entry = std::make_unique<TCacheItem>();
    entry->item = item;
    TCacheItem* raw = entry.get();
    if (!FCache)
        FCache = std::move(entry);
    else
        FLastCacheItem->next = std::move(entry);
    FLastCacheItem = raw;
}

void TMemData::RemoveCacheItem(TItemHeader* item) {
    std::unique_ptr<TCacheItem>* link = &FCache;
    TCacheItem* prev = nullptr;
    while (*link) {
        if ((*link)->item == item) {
            std::unique_ptr<TCacheItem> rest = std::move((*link)->next);
            *link = std::move(rest);
            if (!*link) FLastCacheItem = prev;
            return;
        }
        prev = link->get();
        link = &(*link)->next;
    }
}

void TMemData::FreeCache() {
    while (FCache) FCache = std::move(FCache->next);  // iteratively: lists may be long
    FLastCacheItem = nullptr;
}

bool TMemData::HasUpdatedOrDeletedRecords() const {
    for (TCacheItem* e = FCache.get(); e; e = e->next.get())
        if (e->item->status == isUpdated || e->item->status == isDeleted) return true;
    return false;
}

void TMemData::RemoveItem(TItemHeader* item) {
    FreeComplexFields(TBlockManager::ItemRecord(item));
    if (item->rollback) {
        FreeComplexFields(TBlockManager::ItemRecord(item->rollback));
        FBlockMan.FreeItem(item->rollback);
        item->rollback = nullptr;
    }
    if (FCurrentItem == item) {
        TItemHeader* nx = NextVisible(item);
        FCurrentItem = nx ? nx : PrevVisible(item);
    }
    UnlinkItem(item);
    FBlockMan.FreeItem(item);
}

void TMemData::RevertItem(TItemHeader* item) {
    if (item->status == isAppended) {
        RemoveItem(item);
        return;
    }
    if (item->rollback) {
        // The item takes over the rollback copy's values (and its references).
        FreeComplexFields(TBlockManager::ItemRecord(item));
        FBlockMan.CopyRecord(item->rollback, item);
        FBlockMan.FreeItem(item->rollback);
        item->rollback = nullptr;
    }
    item->status = isUnmodified;
    item->updateResult = uaNone;
}

void TMemData::ApplyUpdates() {
    for (TCacheItem* e = FCache.get(); e; e = e->next.get()) {
        TItemHeader* item = e->item;
        if (item->updateResult == uaApplied) continue;
        FCurrentItem = item;
        FBof = FEof = false;
        TUpdateAction action;
        do {
            action = OnApplyRecord ? uaFail : uaApplied;
            if (OnApplyRecord) OnApplyRecord(TItemStatus(item->status), action);
        } while (action == uaRetry);
        item->updateResult = action;
        if (action == uaAbort) break;
    }
}

void TMemData::CommitUpdates() {
    for (TCacheItem* e = FCache.get(); e; e = e->next.get()) {
        TItemHeader* item = e->item;
        if (item->rollback) {
            FreeComplexFields(TBlockManager::ItemRecord(item->rollback));
            FBlockMan.FreeItem(item->rollback);
            item->rollback = nullptr;
        }
        if (item->status == isDeleted) {
            RemoveItem(item);
        } else {
            item->status = isUnmodified;
            item->updateResult = uaNone;
            ReleaseBlobChanges(TBlockManager::ItemRecord(item));
        }
    }
    FreeCache();
    Refilter();
}

void TMemData::CancelUpdates() {
    for (TCacheItem* e = FCache.get(); e; e = e->next.get()) RevertItem(e->item);
    FreeCache();
    Refilter();
}

void TMemData::RevertRecord() {
    TItemHeader* item = FCurrentItem;
    Assert(item != nullptr, "Assertion failure");
    if (item->status == isUnmodified) return;
    RemoveCacheItem(item);
    RevertItem(item);
    Refilter();
}

void TMemData::ResetUpdateResults() {
    for (TCacheItem* e = FCache.get(); e; e = e->next.get()) e->item->updateResult = uaNone;
}

void TMemData::GetOldRecord(uint8_t* recBuf) {
    Assert(FCurrentItem != nullptr, "Assertion failure");
    FBlockMan.GetRecord(FCurrentItem->rollback ? FCurrentItem->rollback : FCurrentItem, recBuf);
}

void TMemData::Refilter() {
    for (TItemHeader* x = FFirstItem; x; x = x->next) EvaluateFilter(x);
    RenumberAll();
    if (FCurrentItem && !Visible(FCurrentItem)) {
        TItemHeader* nx = NextVisible(FCurrentItem);
        FCurrentItem = nx ? nx : PrevVisible(FCurrentItem);
    }
    if (!FCurrentItem) {
        FBof = true;
        FEof = FRecordCount == 0;
    }
}

// --- local sorting

void TMemData::SetIndexFieldNames(const std::string& value) {
    FIndexFieldNames = value;
    FSortColumns.clear();
    if (value.empty() || FFields.Count() == 0) return;
    ParseSortColumns();
    if (FActive) Sort();
}

void TMemData::ParseSortColumns() {
    std::vector<TSortColumn> columns;
    size_t start = 0;
    const std::string& text = FIndexFieldNames;
    while (start <= text.size()) {
        size_t end = text.find(';', start);
        if (end == std::string::npos) end = text.size();
        std::string item = Trim(text.substr(start, end - start));
        if (item.empty()) {
            if (end == text.size() && start > 0) break;  // a trailing ';'
            throw EDatabaseError("Invalid IndexFieldNames format!");
        }
        std::vector<std::string> words;
        size_t i = 0;
        while (i < item.size()) {
            while (i < item.size() && item[i] == ' ') ++i;
            size_t j = i;
            while (j < item.size() && item[j] != ' ') ++j;
            if (j > i) words.push_back(item.substr(i, j - i));
            i = j;
        }
        TSortColumn column{FFields.FieldByName(words[0])->fieldNo, false, false};
        for (size_t w = 1; w < words.size(); ++w) {
            if (SameText(words[w], "ASC"))
                column.descending = false;
            else if (SameText(words[w], "DESC"))
                column.descending = true;
            else if (SameText(words[w], "CIS"))
                column.caseInsensitive = true;
            else
                throw EDatabaseError("Invalid IndexFieldNames format!");
        }
        columns.push_back(column);
        start = end + 1;
    }
    FSortColumns = std::move(columns);
}

int TMemData::CompareItems(TItemHeader* a, TItemHeader* b) const {
    for (const TSortColumn& c : FSortColumns) {
        int r = CompareFields(TBlockManager::ItemRecord(a), TBlockManager::ItemRecord(b), c.fieldNo,
                              c.caseInsensitive);
        if (r) return c.descending ? -r : r;
    }
    return 0;
}

void TMemData::Sort() {
    std::vector<TItemHeader*> items;
    for (TItemHeader* x = FFirstItem; x; x = x->next) items.push_back(x);
    std::stable_sort(items.begin(), items.end(),
                     [this](TItemHeader* a, TItemHeader* b) { return CompareItems(a, b) < 0; });
    FFirstItem = FLastItem = nullptr;
    for (TItemHeader* x : items) InsertItem(x, nullptr);
    RenumberAll();
}

}  // namespace orvane
