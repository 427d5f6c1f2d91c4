#include "data/common/StringHeap.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "data/common/DAErrors.h"
#include "runtime/SysUtils.h"

namespace orvane {

// ===========================================================================
// Base table

uint32_t THeapBaseTable::NewEntry(uint8_t* base) {
    if (FCount == MaxBases) [[unlikely]]
        throw EOutOfMemory(Format("Out of memory: a string heap holds at most %d blocks and large pieces",
                                  {Arg(MaxBases)}));
    if (!FChunks) FChunks = std::make_unique<std::unique_ptr<uint8_t*[]>[]>(ChunkCount);
    std::unique_ptr<uint8_t*[]>& chunk = FChunks[FCount >> ChunkBits];
    if (!chunk) chunk = std::make_unique<uint8_t*[]>(ChunkSize);
    if (FFree.capacity() <= FCount) FFree.reserve(std::max<size_t>(FCount + 1, 2 * FFree.capacity()));
    chunk[FCount & ChunkMask] = base;
    return FCount++;
}

uint32_t THeapBaseTable::AddFresh(uint8_t* base) { return NewEntry(base); }

uint32_t THeapBaseTable::Add(uint8_t* base) {
    if (FFree.empty()) return NewEntry(base);
    uint32_t index = FFree.back();
    FFree.pop_back();
    FChunks[index >> ChunkBits][index & ChunkMask] = base;
    return index;
}

void THeapBaseTable::Remove(uint32_t index) {
    FChunks[index >> ChunkBits][index & ChunkMask] = nullptr;
    FFree.push_back(index);  // within the capacity reserved for every entry
}

void THeapBaseTable::Clear() {
    FChunks.reset();
    FCount = 0;
    std::vector<uint32_t>().swap(FFree);
}

// ===========================================================================
// String heap
//
// A block's pieces follow each other from its first byte, each taking
// 8k + 6 bytes, so payloads sit at even offsets below 16380; a large piece's
// payload sits 6 bytes after the start of its allocation. Either way the
// payload is its base plus an offset that fits the reference's 14 bits.
// The 32-bit size is read and written with memcpy; the 16-bit count is
// aligned. A free piece links the next one of its class by reference in the
// first 4 bytes of its payload (every payload has at least 8).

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
inline THeapRef LoadLink(const uint8_t* payload) {
    THeapRef v;
    std::memcpy(&v, payload, sizeof v);
    return v;
}
inline void StoreLink(uint8_t* payload, THeapRef v) { std::memcpy(payload, &v, sizeof v); }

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

// Memory of a block or a large piece; both go back with operator delete.
struct TRawDelete {
    void operator()(uint8_t* p) const { ::operator delete(static_cast<void*>(p)); }
};
using TRawMemory = std::unique_ptr<uint8_t, TRawDelete>;

TRawMemory NewRaw(size_t size) { return TRawMemory(static_cast<uint8_t*>(::operator new(size))); }

}  // namespace

TStringHeap::TStringHeap() { std::fill(std::begin(FSmallTab), std::end(FSmallTab), THeapRef(0)); }

TStringHeap::~TStringHeap() { Clear(); }

void TStringHeap::SetThreadSafety(bool value) {
    if (value && !FLock)
        FLock = std::make_unique<std::mutex>();
    else if (!value)
        FLock.reset();
}

int TStringHeap::SizeAt(const void* payload) { return LoadSize(static_cast<const uint8_t*>(payload)); }

int TStringHeap::CountAt(const void* payload) { return LoadCount(static_cast<const uint8_t*>(payload)); }

void TStringHeap::AllocBlock() {
    TRawMemory block = NewRaw(BlockSize);
    FBlockIndex = FBases.AddFresh(block.get());
    FBlock = block.release();
    FFree = BlockSize;
    ++FBlockCount;
}

TStringHeap::TPiece TStringHeap::NewPiece(int size) {
    if (size <= 0) return {0, nullptr};
    THeapGuard guard(FLock.get());
    return InternalNewPiece(size);
}

TStringHeap::TPiece TStringHeap::InternalNewPiece(int size) {
    FEmpty = false;
    int k = (size + 7) / 8;
    if (k > SizeClasses) {
        // Large piece: straight from the general allocator, exact size kept.
        TRawMemory raw = NewRaw(PieceHeaderSize + size_t(size));
        uint32_t index = FBases.Add(raw.get());
        uint8_t* payload = raw.release() + PieceHeaderSize;
        StoreSize(payload, size);
        StoreCount(payload, RefOne);
        FSysGetMem = true;
        return {THeapBaseTable::MakeRef(index, PieceHeaderSize), payload};
    }
    if (THeapRef ref = FSmallTab[k]) {
        uint8_t* p = FBases.At(ref);
        FSmallTab[k] = LoadLink(p);
        StoreCount(p, uint16_t(LoadCount(p) + 1));
        return {ref, p};
    }
    // A new block is taken before anything changes, so that a failing
    // allocation leaves the heap as it was.
    int need = 8 * k + PieceHeaderSize;
    if (!FBlock) {
        AllocBlock();
    } else if (FFree < need) {
        // The tail of the block that was the newest becomes a free piece of
        // its own class.
        uint8_t* oldBlock = FBlock;
        uint32_t oldIndex = FBlockIndex;
        int oldFree = FFree;
        AllocBlock();
        int tail = ((oldFree - PieceHeaderSize) / 8) * 8;
        if (tail >= 8) {
            uint32_t offset = uint32_t(BlockSize - oldFree + PieceHeaderSize);
            uint8_t* t = oldBlock + offset;
            StoreSize(t, tail);
            StoreCount(t, RefNull);
            StoreLink(t, FSmallTab[tail / 8]);
            FSmallTab[tail / 8] = THeapBaseTable::MakeRef(oldIndex, offset);
        }
    }
    uint32_t offset = uint32_t(BlockSize - FFree + PieceHeaderSize);
    TPiece piece{THeapBaseTable::MakeRef(FBlockIndex, offset), FBlock + offset};
    int pieceSize = 8 * k;
    int left = FFree - need;
    if (left < 8 + PieceHeaderSize) {
        // Too little left for any piece: give it to this one if it stays a
        // small piece, and start the next block now.
        int extra = (left / 8) * 8;
        if (extra > 0 && pieceSize + extra <= SmallSize) pieceSize += extra;
        AllocBlock();
    } else {
        FFree = left;
    }
    StoreSize(piece.data, pieceSize);
    StoreCount(piece.data, RefOne);
    return piece;
}

THeapRef TStringHeap::AllocStr(std::string_view s) {
    TPiece piece = NewPiece(int(s.size()) + 1);
    std::memcpy(piece.data, s.data(), s.size());
    piece.data[s.size()] = 0;
    return piece.ref;
}

THeapRef TStringHeap::AllocWideStr(std::u16string_view s) {
    TPiece piece = NewPiece(int(s.size() + 1) * 2);
    std::memcpy(piece.data, s.data(), s.size() * 2);
    std::memset(piece.data + s.size() * 2, 0, 2);
    return piece.ref;
}

void TStringHeap::DisposeBuf(THeapRef ref) {
    if (!ref) return;
    THeapGuard guard(FLock.get());
    InternalDisposeBuf(ref);
}

void TStringHeap::InternalDisposeBuf(THeapRef ref) {
    uint8_t* p = FBases.At(ref);
    int count = LoadCount(p);
    Assert(count > RefNull, "DisposeBuf failed");
    if (count > RefOne) {
        StoreCount(p, uint16_t(count - 1));
        return;
    }
    int size = LoadSize(p);
    if (size > SmallSize) {
        uint32_t index = THeapBaseTable::RefIndex(ref);
        FBases.Remove(index);
        ::operator delete(static_cast<void*>(p - PieceHeaderSize));
        return;
    }
    int k = size / 8;
    Assert(k >= 1, "SmallTab in DisposeBuf failed");
    StoreCount(p, RefNull);
    StoreLink(p, FSmallTab[k]);
    FSmallTab[k] = ref;
}

void TStringHeap::AddRef(THeapRef ref) {
    if (!ref) return;
    THeapGuard guard(FLock.get());
    uint8_t* p = FBases.At(ref);
    int count = LoadCount(p);
    Assert(count > RefNull && count < 0xFFFF, "AddRefStr failed");
    StoreCount(p, uint16_t(count + 1));
}

void TStringHeap::Clear() {
    THeapGuard guard(FLock.get());
    // In the order of the entries: blocks take fresh entries only, so they
    // go oldest first. Giving back the newest (the top of the heap) first
    // would make the allocator shrink the heap by a system call at nearly
    // every block.
    for (uint32_t i = 0; i < FBases.Count(); ++i)
        if (uint8_t* base = FBases.Base(i)) ::operator delete(static_cast<void*>(base));
    FBases.Clear();
    FBlock = nullptr;
    FBlockIndex = 0;
    std::fill(std::begin(FSmallTab), std::end(FSmallTab), THeapRef(0));
    FFree = BlockSize;
    FBlockCount = 0;
    FEmpty = true;
    FSysGetMem = false;
}

}  // namespace orvane
