// The string heap's 32-bit references: their encoding, the table of bases
// they are counted from, and pieces that stay found across many blocks,
// large pieces, releases, reuse and clears.
#include "data/common/StringHeap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "data/common/DAErrors.h"
#include "data/common/MemData.h"

using namespace orvane;

namespace {

using Table = THeapBaseTable;

// A live piece of the test and the bytes it must hold.
struct TLive {
    THeapRef ref;
    int size;
    // Seeds PatternByte so that each piece holds different bytes from every other piece.
    uint32_t id;
};

// Byte i of piece id, wrapped to 8 bits: id 1 gives 32, 39, 46 for i 0, 1, 2, so a piece that
// resolves to the wrong place or is overwritten by another shows as a mismatch.
uint8_t PatternByte(uint32_t id, int i) { return uint8_t(id * 31u + uint32_t(i) * 7u + 1u); }

void Fill(TStringHeap& heap, const TLive& p) {
    uint8_t* d = heap.At(p.ref);
    for (int i = 0; i < p.size; ++i) d[i] = PatternByte(p.id, i);
}

bool Holds(const TStringHeap& heap, const TLive& p) {
    const uint8_t* d = heap.At(p.ref);
    for (int i = 0; i < p.size; ++i)
        if (d[i] != PatternByte(p.id, i)) return false;
    return true;
}

}  // namespace

// A reference keeps the table index in its high bits and the offset in its low bits. At the top
// index with the full offset every bit is set, and index 0 with offset 6 is plain 6.
TEST(HeapRef, EncodesTheBaseAndTheOffsetUpToTheTopIndex) {
    static_assert(Table::IndexBits + Table::OffsetBits == 32);
    static_assert(Table::MaxBases == 262144);
    // The largest payload offset of a block fits the offset bits.
    static_assert(TStringHeap::BlockSize - 8 < int(Table::OffsetMask));
    const uint32_t top = Table::MaxBases - 1;
    const uint32_t offsets[] = {6, 14, 16378, Table::OffsetMask};
    for (uint32_t offset : offsets) {
        THeapRef ref = Table::MakeRef(top, offset);
        EXPECT_EQ(Table::RefIndex(ref), top) << offset;
        EXPECT_EQ(Table::RefOffset(ref), offset) << offset;
    }
    EXPECT_EQ(Table::MakeRef(top, Table::OffsetMask), 0xFFFFFFFFu);
    EXPECT_EQ(Table::MakeRef(0, 6), 6u);  // a payload never starts at offset 0: no reference is 0
    EXPECT_EQ(Table::RefIndex(Table::MakeRef(1, 6)), 1u);
}

// Fills all MaxBases entries, each Add returning the next index. Past the limit both Add and
// AddFresh throw and the count is unchanged; a removed entry is handed out again by Add but never
// by AddFresh, and after Clear AddFresh starts at 0.
TEST(HeapRef, TheBaseTableRefusesTheEntryPastItsLimitAndReusesFreedOnes) {
    Table table;
    uint8_t anchor[16] = {};
    for (uint32_t i = 0; i < Table::MaxBases; ++i) ASSERT_EQ(table.Add(anchor), i);
    EXPECT_EQ(table.Count(), Table::MaxBases);
    // At adds the reference's offset to the entry's base, so the top entry with offset 5 resolves
    // to anchor + 5.
    EXPECT_EQ(table.At(Table::MakeRef(Table::MaxBases - 1, 5)), anchor + 5);
    try {
        table.Add(anchor);
        FAIL() << "an entry past the limit";
    } catch (const EOutOfMemory& e) {
        EXPECT_STREQ(e.what(), "Out of memory: a string heap holds at most 262144 blocks and large pieces");
    }
    EXPECT_THROW(table.AddFresh(anchor), EOutOfMemory);
    EXPECT_EQ(table.Count(), Table::MaxBases);  // nothing wrapped round
    // A freed entry is taken again; a fresh one still cannot be had.
    table.Remove(1000);
    EXPECT_EQ(table.Base(1000), nullptr);
    EXPECT_THROW(table.AddFresh(anchor), EOutOfMemory);
    EXPECT_EQ(table.Add(anchor + 1), 1000u);
    EXPECT_EQ(table.Base(1000), anchor + 1);
    table.Clear();
    EXPECT_EQ(table.Count(), 0u);
    EXPECT_EQ(table.AddFresh(anchor), 0u);
}

TEST(HeapRef, ManyPiecesAcrossBlocksAndLargePiecesKeepTheirContents) {
    TStringHeap heap;
    // A fixed seed makes the run repeatable; percent(rng) == 0 makes about one piece in a hundred
    // large, from 2001 to 4000 bytes, and the rest 1 to 200 bytes.
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> small(1, 200), large(2001, 4000), percent(0, 99);
    std::vector<TLive> live;
    uint32_t nextId = 1;
    auto allocate = [&] {
        TLive p{0, percent(rng) == 0 ? large(rng) : small(rng), nextId++};
        p.ref = heap.NewBuf(p.size);
        ASSERT_NE(p.ref, 0u);
        ASSERT_GE(heap.PieceSize(p.ref), p.size);
        ASSERT_EQ(heap.RefCount(p.ref), TStringHeap::RefOne);
        Fill(heap, p);
        live.push_back(p);
    };
    for (int i = 0; i < 100000; ++i) allocate();
    // More than 100 blocks means the references spread over many table entries, not just one
    // block.
    EXPECT_GT(heap.BlockCount(), 100);
    EXPECT_TRUE(heap.SysGetMemUsed());
    // Release a third at random, some after a second reference, and fill
    // the holes with new pieces of other sizes.
    for (int round = 0; round < 3; ++round) {
        // A released piece is replaced by the last one in the vector, so i only advances when
        // nothing was removed, and the moved piece is examined in the same step.
        for (size_t i = 0; i < live.size();) {
            if (percent(rng) < 33) {
                if (percent(rng) < 10) {
                    // DisposeBuf after AddRef must only bring the count back to RefOne and leave
                    // the piece in use; the DisposeBuf below then releases it.
                    heap.AddRef(live[i].ref);
                    heap.DisposeBuf(live[i].ref);
                    ASSERT_EQ(heap.RefCount(live[i].ref), TStringHeap::RefOne);
                }
                heap.DisposeBuf(live[i].ref);
                live[i] = live.back();
                live.pop_back();
            } else {
                ++i;
            }
        }
        while (live.size() < 100000) allocate();
    }
    size_t wrong = 0;
    // Every surviving piece is checked after three rounds of release and reuse; wrong pieces are
    // counted so that one failure line covers them all.
    for (const TLive& p : live)
        if (!Holds(heap, p)) ++wrong;
    EXPECT_EQ(wrong, 0u);
}

// Large pieces get table entries of their own, separate from the small piece's block and from each
// other. Releasing a frees its entry, the next large piece takes that index at its own size, and
// b's bytes are untouched.
TEST(HeapRef, AReleasedLargePieceGivesItsEntryToTheNextLargePiece) {
    TStringHeap heap;
    THeapRef small = heap.NewBuf(10);
    THeapRef a = heap.NewBuf(5000);
    THeapRef b = heap.NewBuf(3000);
    EXPECT_NE(Table::RefIndex(a), Table::RefIndex(small));
    EXPECT_NE(Table::RefIndex(a), Table::RefIndex(b));
    std::memset(heap.At(b), 'b', 3000);
    heap.DisposeBuf(a);
    THeapRef c = heap.NewBuf(9000);
    EXPECT_EQ(Table::RefIndex(c), Table::RefIndex(a));  // the freed entry, not a new one
    EXPECT_EQ(heap.PieceSize(c), 9000);
    EXPECT_EQ(heap.RefCount(c), TStringHeap::RefOne);
    std::memset(heap.At(c), 'c', 9000);
    EXPECT_EQ(heap.At(b)[2999], 'b');
    EXPECT_EQ(heap.At(c)[8999], 'c');
}

TEST(HeapRef, AClearedHeapStartsAgainAndServesNewPieces) {
    TStringHeap heap;
    for (int i = 0; i < 5000; ++i) heap.NewBuf(100);
    heap.NewBuf(10000);
    EXPECT_GT(heap.BlockCount(), 10);
    heap.Clear();
    EXPECT_TRUE(heap.Empty());
    EXPECT_EQ(heap.BlockCount(), 0);
    THeapRef s = heap.AllocStr("after the clear");
    THeapRef w = heap.AllocWideStr(u"wide");
    THeapRef large = heap.NewBuf(2500);
    // After Clear the two strings share one block, and the 2500-byte large piece adds nothing to
    // BlockCount.
    EXPECT_EQ(heap.BlockCount(), 1);
    EXPECT_STREQ(reinterpret_cast<const char*>(heap.At(s)), "after the clear");
    // 10 bytes: the four UTF-16 units of the text and the terminating zero unit.
    EXPECT_EQ(std::memcmp(heap.At(w), u"wide", 10), 0);
    EXPECT_EQ(heap.PieceSize(large), 2500);
    EXPECT_EQ(Table::RefIndex(s), 0u);  // the first block is entry 0 again
    EXPECT_EQ(heap.At(0), nullptr);
}

TEST(HeapRef, ReadersResolveWhileAnotherThreadAllocates) {
    TStringHeap heap;
    // With thread safety on, the main thread keeps resolving pieces made earlier while the writer
    // thread adds blocks and large pieces, which grows the base table.
    heap.SetThreadSafety(true);
    std::vector<TLive> early;
    for (uint32_t i = 0; i < 2000; ++i) {
        TLive p{heap.NewBuf(24), 24, i};
        Fill(heap, p);
        early.push_back(p);
    }
    std::atomic<bool> done{false};
    std::thread writer([&] {
        // Enough blocks and large pieces to grow the table many times.
        for (int i = 0; i < 60000; ++i) heap.NewBuf(i % 50 == 0 ? 2100 : 120);
        done = true;
    });
    size_t wrong = 0, rounds = 0;
    // rounds == 0 forces at least one full pass even if the writer has finished before the loop
    // starts.
    while (!done || rounds == 0) {
        for (const TLive& p : early)
            if (!Holds(heap, p)) ++wrong;
        ++rounds;
    }
    writer.join();
    EXPECT_EQ(wrong, 0u);
}

TEST(HeapRef, EachStoreResolvesItsReferencesInItsOwnHeap) {
    auto make = [] {
        auto data = std::make_unique<TMemData>();
        data->SetAutoInitFields(false);
        auto f = std::make_unique<TFieldDesc>();
        f->name = "S";
        f->dataType = itHeapWideString;
        f->length = 40;
        // The slot holds only the heap reference, so it is 4 bytes although the length is 40, as
        // checked below.
        f->size = DataTypeSize(itHeapWideString, 40);
        data->Fields().Add(std::move(f));
        data->InitFields();
        data->Open();
        return data;
    };
    auto one = make(), two = make();
    EXPECT_EQ(one->Field(1)->size, 4);
    auto a = one->AllocRecBuf(), b = two->AllocRecBuf();
    one->PutFieldAsVariant(1, a.get(), Variant(u"first store"));
    two->PutFieldAsVariant(1, b.get(), Variant(u"second"));
    // The first piece of each heap: the same number, different values.
    EXPECT_EQ(TData::GetHeapRef(*one->Field(1), a.get()), TData::GetHeapRef(*two->Field(1), b.get()));
    EXPECT_EQ(one->GetFieldAsVariant(1, a.get()), Variant(u"first store"));
    EXPECT_EQ(two->GetFieldAsVariant(1, b.get()), Variant(u"second"));
    // 24 bytes are the 11 units of the text plus its terminating zero unit.
    EXPECT_EQ(std::memcmp(one->GetHeapData(*one->Field(1), a.get()), u"first store", 24), 0);
    // A value moves between stores through the source's accessors.
    two->PutFieldAsVariant(1, b.get(), one->GetFieldAsVariant(1, a.get()));
    EXPECT_EQ(two->GetFieldAsVariant(1, b.get()), Variant(u"first store"));
    one->FreeComplexFields(a.get());
    two->FreeComplexFields(b.get());
}
