#include "data/common/BlockArena.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <vector>

namespace orvane {
namespace {

struct TBlock {
    uint8_t* At;
    size_t Bytes;
    uint8_t Fill;
};

// Every block still holds the bytes written into it: no two blocks overlap
// and no allocation wrote into a live block.
void ExpectIntact(const std::vector<TBlock>& blocks) {
    for (const TBlock& b : blocks)
        ASSERT_TRUE(std::all_of(b.At, b.At + b.Bytes, [&](uint8_t v) { return v == b.Fill; }))
            << "block of " << b.Bytes << " bytes at fill " << int(b.Fill);
}

TEST(BlockArena, BlocksOfMixedSizesStayApartAcrossChunksAndAfterReleases) {
    TBlockArena arena;
    std::vector<TBlock> live;
    const size_t sizes[] = {1945, 790, 8, 100000, 1945, 3000000, 790};
    uint8_t fill = 1;
    for (int round = 0; round < 300; ++round) {
        size_t bytes = sizes[round % 7];
        auto* p = static_cast<uint8_t*>(arena.Allocate(bytes));
        std::memset(p, fill, bytes);
        live.push_back({p, bytes, fill++});
        if (round % 3 == 2) {  // release one from the middle now and then
            TBlock gone = live[live.size() / 2];
            live.erase(live.begin() + long(live.size() / 2));
            arena.Release(gone.At, gone.Bytes);
        }
    }
    ExpectIntact(live);
    // Chunks of 16 KB, 32 KB, ... up to the largest, and one of its own for
    // each block larger than that.
    EXPECT_GT(arena.ChunkCount(), 7u);
}

TEST(BlockArena, AReleasedBlockIsTakenAgainOnlyForTheSameSize) {
    TBlockArena arena;
    void* a = arena.Allocate(1945);
    void* b = arena.Allocate(790);
    arena.Release(a, 1945);
    void* c = arena.Allocate(790);
    EXPECT_NE(c, a);  // a different size is carved anew
    EXPECT_NE(c, b);
    EXPECT_EQ(arena.Allocate(1945), a);
    EXPECT_NE(arena.Allocate(1945), a);  // the list is empty again
}

TEST(BlockArena, ChunksGrowAndABlockLargerThanAChunkGetsItsOwn) {
    TBlockArena arena;
    auto* first = static_cast<uint8_t*>(arena.Allocate(100));
    EXPECT_EQ(arena.ChunkCount(), 1u);
    arena.Allocate(TBlockArena::FirstChunkSize);  // does not fit in the rest
    EXPECT_EQ(arena.ChunkCount(), 2u);
    auto* next = static_cast<uint8_t*>(arena.Allocate(100));  // carved after it
    EXPECT_EQ(arena.ChunkCount(), 2u);
    EXPECT_FALSE(next >= first && next < first + TBlockArena::FirstChunkSize);
    auto* big = static_cast<uint8_t*>(arena.Allocate(TBlockArena::MaxChunkSize * 3));
    EXPECT_EQ(arena.ChunkCount(), 3u);
    std::memset(big, 7, TBlockArena::MaxChunkSize * 3);  // all of it is ours
    EXPECT_EQ(arena.Allocate(100), next + 100);  // the newest chunk kept its room
    EXPECT_EQ(arena.ChunkCount(), 3u);
}

TEST(BlockArena, ClearGivesEveryChunkBackAndTheArenaStartsAgain) {
    TBlockArena arena;
    void* a = nullptr;
    for (int i = 0; i < 2000; ++i) a = arena.Allocate(1945);
    arena.Release(a, 1945);
    EXPECT_GT(arena.ChunkCount(), 4u);
    arena.Clear();
    EXPECT_EQ(arena.ChunkCount(), 0u);
    auto* p = static_cast<uint8_t*>(arena.Allocate(1945));  // no stale free list
    std::memset(p, 1, 1945);
    EXPECT_EQ(arena.ChunkCount(), 1u);
}

#if defined(__SANITIZE_ADDRESS__)
TEST(BlockArenaDeathTest, AReleasedBlockIsPoisonedUnderAddressSanitizer) {
    TBlockArena arena;
    auto* p = static_cast<uint8_t*>(arena.Allocate(1945));
    arena.Release(p, 1945);
    EXPECT_DEATH({ p[100] = 1; }, "use-after-poison");
}
#endif

}  // namespace
}  // namespace orvane
