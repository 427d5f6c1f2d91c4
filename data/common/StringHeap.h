// The string heap (TStringHeap): the sub-allocator of a record store for
// heap strings and heap byte strings, handing out 32-bit references.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "runtime/Classes.h"

namespace orvane {

// A string heap piece as a record holds it: 32 bits, 0 = none. The high bits
// number a base of the heap (a block or a large piece), the low 14 bits give
// the payload's offset from that base. A reference means something only in
// the heap that handed it out.
using THeapRef = uint32_t;

// The bases a heap's references are counted from: a table that never moves
// what it holds, so that resolving a reference needs no lock while another
// thread adds a base. Up to MaxBases entries; adding one more raises
// EOutOfMemory. Freed entries are taken again before new ones.
class THeapBaseTable {
public:
    static constexpr int IndexBits = 18;
    static constexpr int OffsetBits = 14;
    static constexpr uint32_t MaxBases = 1u << IndexBits;
    static constexpr uint32_t OffsetMask = (1u << OffsetBits) - 1;

    THeapBaseTable() = default;
    THeapBaseTable(const THeapBaseTable&) = delete;
    THeapBaseTable& operator=(const THeapBaseTable&) = delete;

    static constexpr THeapRef MakeRef(uint32_t index, uint32_t offset) { return (index << OffsetBits) | offset; }
    static constexpr uint32_t RefIndex(THeapRef ref) { return ref >> OffsetBits; }
    static constexpr uint32_t RefOffset(THeapRef ref) { return ref & OffsetMask; }

    // The base's address; the entry must be in use.
    uint8_t* Base(uint32_t index) const { return FChunks[index >> ChunkBits][index & ChunkMask]; }
    uint8_t* At(THeapRef ref) const { return Base(RefIndex(ref)) + RefOffset(ref); }

    // A fresh entry (never one freed before), for bases that stay until the
    // table is cleared.
    uint32_t AddFresh(uint8_t* base);
    // A freed entry when there is one, else a fresh one.
    uint32_t Add(uint8_t* base);
    // Empties the entry; the next Add takes it. Never allocates.
    void Remove(uint32_t index);
    // Entries handed out so far (in use or freed), in the order of their
    // numbers; Base(i) is nullptr for a freed one.
    uint32_t Count() const { return FCount; }
    // Forgets every entry and gives back the table's own memory.
    void Clear();

private:
    static constexpr int ChunkBits = 9;
    static constexpr uint32_t ChunkSize = 1u << ChunkBits;
    static constexpr uint32_t ChunkMask = ChunkSize - 1;
    static constexpr uint32_t ChunkCount = MaxBases / ChunkSize;

    // Chunks of base addresses, allocated as the table grows and never moved.
    std::unique_ptr<std::unique_ptr<uint8_t*[]>[]> FChunks;
    uint32_t FCount = 0;
    // Freed entries, with room for every entry handed out so far, so that
    // Remove never allocates (it runs while records are released).
    std::vector<uint32_t> FFree;
    uint32_t NewEntry(uint8_t* base);
};

// The string heap: a sub-allocator for heap strings and heap byte strings.
//
// A piece is a 32-bit size, a 16-bit reference count and the payload; the
// value handed out is a 32-bit reference to the payload (THeapRef), and At
// gives its address. Count 101 is one reference, 100 marks a free piece.
// Pieces up to 2000 bytes come from 16380-byte blocks through 250 free lists
// of 8-byte size classes; larger ones come from the general allocator. A
// heap holds up to 262144 blocks and large pieces at once (4 GB of small
// pieces); past that an allocation raises EOutOfMemory.
class TStringHeap : public TObject {
public:
    static constexpr int SmallSize = 2000;
    static constexpr int SizeClasses = 250;
    static constexpr int BlockSize = 16380;      // usable bytes of a block
    static constexpr int PieceHeaderSize = 6;    // size (4) + count (2)
    static constexpr int RefNull = 100;          // a free piece
    static constexpr int RefOne = 101;           // one reference
    static_assert(BlockSize <= int(THeapBaseTable::OffsetMask) + 1);

    // A new piece: its reference and its payload's address.
    struct TPiece {
        THeapRef ref;
        uint8_t* data;
    };

    TStringHeap();
    ~TStringHeap() override;
    TStringHeap(const TStringHeap&) = delete;
    TStringHeap& operator=(const TStringHeap&) = delete;

    // A piece of at least size payload bytes ({0, nullptr} for size <= 0).
    TPiece NewPiece(int size);
    THeapRef NewBuf(int size) { return NewPiece(size).ref; }
    // A piece holding a copy of the text and a terminating zero.
    THeapRef AllocStr(std::string_view s);
    THeapRef AllocWideStr(std::u16string_view s);
    // Drops one reference; the last one frees the piece. 0 is ignored.
    void DisposeBuf(THeapRef ref);
    void AddRef(THeapRef ref);
    // Frees all blocks and large pieces and empties the free lists.
    void Clear();

    // The payload's address (nullptr for 0). Lock-free: the bases never move.
    uint8_t* At(THeapRef ref) const { return ref ? FBases.At(ref) : nullptr; }

    bool Empty() const { return FEmpty; }
    // Large pieces were taken from the general allocator since the last clear.
    bool SysGetMemUsed() const { return FSysGetMem; }
    // Serialise NewBuf/DisposeBuf/AddRef with a lock (off by default).
    void SetThreadSafety(bool value);
    bool ThreadSafety() const { return FLock != nullptr; }

    // The piece's 32-bit size and its reference count.
    int PieceSize(THeapRef ref) const { return SizeAt(At(ref)); }
    int RefCount(THeapRef ref) const { return CountAt(At(ref)); }
    // The same from the payload's address.
    static int SizeAt(const void* payload);
    static int CountAt(const void* payload);
    // Blocks currently allocated (for diagnostics and tests).
    int BlockCount() const { return FBlockCount; }

private:
    TPiece InternalNewPiece(int size);
    void InternalDisposeBuf(THeapRef ref);
    void AllocBlock();

    THeapBaseTable FBases;               // blocks and large pieces
    uint8_t* FBlock = nullptr;           // the newest block
    uint32_t FBlockIndex = 0;            // its entry in FBases
    int FFree = BlockSize;               // bytes still free in the newest block
    int FBlockCount = 0;
    THeapRef FSmallTab[SizeClasses + 1];  // free lists, index = size class
    bool FEmpty = true;
    bool FSysGetMem = false;
    std::unique_ptr<std::mutex> FLock;
};

}  // namespace orvane
