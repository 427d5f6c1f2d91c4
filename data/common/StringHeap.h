// The string heap (TStringHeap): the sub-allocator of a record store for
// heap strings and heap byte strings.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

#include "platform/Classes.h"

namespace orvane {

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

}  // namespace orvane
