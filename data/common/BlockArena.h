// The memory behind the blocks of one block manager, carved from chunks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace orvane {

// A store that holds a large result allocates one block per fetch of a few
// dozen rows: tens of thousands of blocks. Taken one by one from the general
// allocator, each carries that allocator's bookkeeping, and closing the
// store walks and frees every one of them over cold memory. Carved from
// chunks instead, the blocks lie back to back and Clear gives back a few
// chunks.
//
// A released block is kept for the next block of the same size (the blocks
// of a store come in one or two sizes: a fetch's and a single record's);
// the chunks themselves go back only at Clear. Chunks grow from 16 KB to
// 120 KB, so a store of a few records stays small; a block larger than that
// gets a chunk of its own. Chunks stay below the 128 KB from which the C
// library maps memory of its own: mapped chunks would each be unmapped by a
// system call of its own at Clear, where heap memory goes back in one trim
// (a tenth of the system time of storing a large result, measured).
// Memory is handed out uninitialised and only the pages that blocks use are
// ever touched.
class TBlockArena {
public:
    static constexpr size_t FirstChunkSize = 16 * 1024;
    static constexpr size_t MaxChunkSize = 120 * 1024;

    TBlockArena() = default;
    ~TBlockArena() { Clear(); }
    TBlockArena(const TBlockArena&) = delete;
    TBlockArena& operator=(const TBlockArena&) = delete;

    // bytes >= sizeof(void*); no alignment is promised (the blocks are
    // packed).
    void* Allocate(size_t bytes);
    // A block from Allocate, with the size it was allocated with.
    void Release(void* block, size_t bytes);
    // Gives back every chunk: all blocks are gone.
    void Clear();

    size_t ChunkCount() const { return FChunks.size(); }

private:
    struct TChunk {
        std::unique_ptr<uint8_t[]> bytes;
        size_t size;
    };
    struct TFreeList {
        size_t bytes;
        uint8_t* head;  // each released block holds the next one's address
    };

    uint8_t* NewChunk(size_t bytes);

    std::vector<TChunk> FChunks;
    std::vector<TFreeList> FFree;
    uint8_t* FNext = nullptr;  // the unused part of the newest chunk
    uint8_t* FEnd = nullptr;
    size_t FNextChunkSize = FirstChunkSize;
};

}  // namespace orvane
