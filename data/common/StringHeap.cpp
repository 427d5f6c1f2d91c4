#include "data/common/StringHeap.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "data/common/DAErrors.h"
#include "platform/SysUtils.h"

namespace orvane {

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
    // Oldest first, and iteratively (a long chain must not unwind
    // recursively): the blocks were allocated in address order, and giving
    // back the newest (the top of the heap) first makes the allocator
    // shrink the heap by a system call at nearly every block.
    std::unique_ptr<THeapBlock> oldest;
    while (FRoot) {
        std::unique_ptr<THeapBlock> older = std::move(FRoot->prev);
        FRoot->prev = std::move(oldest);  // now links to the newer one
        oldest = std::move(FRoot);
        FRoot = std::move(older);
    }
    while (oldest) oldest = std::move(oldest->prev);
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

}  // namespace orvane
