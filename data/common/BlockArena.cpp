#include "data/common/BlockArena.h"

#include <algorithm>
#include <cstring>

// Under AddressSanitizer the unused and released parts of a chunk are
// poisoned, so that a block read or written after its release, or past its
// end, is reported as it would be with blocks of their own.
#if defined(__SANITIZE_ADDRESS__)
#define ORVANE_ARENA_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVANE_ARENA_ASAN 1
#endif
#endif

#ifdef ORVANE_ARENA_ASAN
#include <sanitizer/asan_interface.h>
#define ARENA_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define ARENA_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define ARENA_POISON(p, n) ((void)(p), (void)(n))
#define ARENA_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace orvane {

namespace {

uint8_t* LoadLink(const uint8_t* block) {
    uint8_t* next;
    std::memcpy(&next, block, sizeof next);
    return next;
}

void StoreLink(uint8_t* block, uint8_t* next) { std::memcpy(block, &next, sizeof next); }

}  // namespace

void* TBlockArena::Allocate(size_t bytes) {
    for (TFreeList& list : FFree)
        if (list.bytes == bytes && list.head) {
            uint8_t* block = list.head;
            ARENA_UNPOISON(block, bytes);
            list.head = LoadLink(block);
            return block;
        }
    if (bytes > MaxChunkSize) {
        // A chunk of its own; the newest chunk keeps its room.
        uint8_t* block = NewChunk(bytes);
        ARENA_UNPOISON(block, bytes);
        return block;
    }
    if (size_t(FEnd - FNext) < bytes) {  // also with no chunk yet: both null
        // The rest of the newest chunk is left unused: less than a block. A
        // chunk is sized for whole blocks of the size that opens it, the size
        // the blocks after it mostly have, so that little is left.
        size_t size = std::max(FNextChunkSize / bytes, size_t(1)) * bytes;
        FNextChunkSize = std::min(FNextChunkSize * 2, MaxChunkSize);
        FNext = NewChunk(size);
        FEnd = FNext + size;
    }
    uint8_t* block = FNext;
    FNext += bytes;
    ARENA_UNPOISON(block, bytes);
    return block;
}

void TBlockArena::Release(void* block, size_t bytes) {
    auto* b = static_cast<uint8_t*>(block);
    auto list = std::find_if(FFree.begin(), FFree.end(), [bytes](const TFreeList& l) { return l.bytes == bytes; });
    if (list == FFree.end()) list = FFree.insert(FFree.end(), TFreeList{bytes, nullptr});
    StoreLink(b, list->head);
    list->head = b;
    ARENA_POISON(b, bytes);
    ARENA_UNPOISON(b, sizeof(uint8_t*));
}

void TBlockArena::Clear() {
    for (TChunk& chunk : FChunks) ARENA_UNPOISON(chunk.bytes.get(), chunk.size);
    FChunks.clear();
    FFree.clear();
    FNext = FEnd = nullptr;
    FNextChunkSize = FirstChunkSize;
}

uint8_t* TBlockArena::NewChunk(size_t bytes) {
    FChunks.push_back({std::make_unique_for_overwrite<uint8_t[]>(bytes), bytes});
    uint8_t* chunk = FChunks.back().bytes.get();
    ARENA_POISON(chunk, bytes);
    return chunk;
}

}  // namespace orvane
