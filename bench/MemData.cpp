// Record store benchmark: appends 1,000,000 records of (integer, 40-character
// heap wide string, double, date-time), then walks them. Reports the bytes
// the store takes per record and how often the general allocator is called
// per 1000 records, counted by replacing the global operator new of this
// program. The goal: no allocator call per record (heap strings come from
// the string heap's 16380-byte blocks, records from blocks of items), so the
// calls per 1000 records are the record blocks plus the string heap blocks.
// A std::vector of structs holding std::u16string is measured alongside as
// the naive reference.
//
// Local sorting: the same records, their integer and their 40-character
// wide string in scrambled orders, sorted by either column through the
// index field names. Each sort starts from the order of the other column.
// A sort may allocate a fixed few times (its item array, its merge buffer)
// but never per comparison: the allocations of a sort are counted, and a
// pass that compares every record with the next one counts the allocations
// per compare on its own, which must be 0.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "data/common/MemData.h"

namespace {

std::atomic<size_t> gNewCalls{0};
std::atomic<size_t> gLiveBytes{0};

// Every allocation carries its size in front so that deletes can be counted
// in bytes; 16 bytes keep the default new alignment.
constexpr size_t Header = 16;

void* CountedAlloc(size_t n) {
    gNewCalls.fetch_add(1, std::memory_order_relaxed);
    gLiveBytes.fetch_add(n, std::memory_order_relaxed);
    void* p = std::malloc(n + Header);
    if (!p) throw std::bad_alloc();
    std::memcpy(p, &n, sizeof n);
    return static_cast<char*>(p) + Header;
}

void CountedFree(void* p) noexcept {
    if (!p) return;
    char* base = static_cast<char*>(p) - Header;
    size_t n;
    std::memcpy(&n, base, sizeof n);
    gLiveBytes.fetch_sub(n, std::memory_order_relaxed);
    std::free(base);
}

}  // namespace

void* operator new(size_t n) { return CountedAlloc(n); }
void* operator new[](size_t n) { return CountedAlloc(n); }
void operator delete(void* p) noexcept { CountedFree(p); }
void operator delete[](void* p) noexcept { CountedFree(p); }
void operator delete(void* p, size_t) noexcept { CountedFree(p); }
void operator delete[](void* p, size_t) noexcept { CountedFree(p); }

using namespace orvane;

namespace {

constexpr int RecordCount = 1000000;
constexpr int FetchRows = 25;

std::unique_ptr<TMemData> NewStore() {
    auto data = std::make_unique<TMemData>();
    data->SetAutoInitFields(false);
    struct {
        const char* name;
        uint16_t type;
        int length;
    } columns[] = {{"ID", itInteger, 0}, {"NAME", itHeapWideString, 40}, {"AMOUNT", itFloat, 0}, {"AT", itDateTime, 0}};
    for (auto s : columns) data->Fields().Add(s.name, s.type, s.length);
    data->InitFields();
    data->Open();
    return data;
}

// A 40-character value that differs per record.
void MakeName(char16_t (&name)[41], int i) {
    for (int k = 0; k < 40; ++k) name[k] = char16_t(u'A' + (i + k) % 26);
    name[40] = 0;
}

void FillRecord(TMemData& data, uint8_t* rec, int i, char16_t (&name)[41]) {
    data.InitRecord(rec);
    int32_t id = i;
    data.PutField(1, rec, &id);
    MakeName(name, i);
    data.PutField(2, rec, name);
    double amount = i * 0.25;
    data.PutField(3, rec, &amount, true);
    char native[8];
    TData::DateToNative(itDateTime, 45000.0 + i / 86400.0, native);
    data.PutField(4, rec, native);
}

struct TMeasure {
    size_t calls0 = gNewCalls.load();
    size_t bytes0 = gLiveBytes.load();
    double Calls() const { return double(gNewCalls.load() - calls0); }
    double Bytes() const { return double(gLiveBytes.load() - bytes0); }
};

// The last figures of each benchmark, for the summary.
struct TFigures {
    double bytesPerRecord = 0;
    double allocsPer1000 = 0;
};
TFigures gAppend, gFetch, gWalk, gReference;

struct TSortFigures {
    double allocsPerSort = 0;
    double allocsPerCompare = -1;  // not measured yet
};
TSortFigures gSortString, gSortInteger;

// The counters exist before the first fill: created after it, their memory
// would sit above the store's in the heap and keep the C library from giving
// the store's freed memory back, so that later fills found it already
// mapped while the first did not.
void AddCounters(benchmark::State& state) {
    for (const char* name : {"bytes_per_record", "allocs_per_1000_records", "record_blocks", "string_heap_blocks"})
        state.counters[name] = 0;
}

void Report(benchmark::State& state, const TMeasure& m, TMemData* data, TFigures& figures) {
    figures.bytesPerRecord = m.Bytes() / RecordCount;
    figures.allocsPer1000 = m.Calls() * 1000.0 / RecordCount;
    state.counters["bytes_per_record"] = figures.bytesPerRecord;
    state.counters["allocs_per_1000_records"] = figures.allocsPer1000;
    if (data) {
        state.counters["record_blocks"] = data->BlockManager().BlockCount();
        state.counters["string_heap_blocks"] = data->StringHeap().BlockCount();
    }
}

// Records inserted one by one (blocks of 10 items, as for posted records).
void BM_AppendRecord(benchmark::State& state) {
    AddCounters(state);
    for (auto _ : state) {
        state.PauseTiming();
        auto data = NewStore();
        auto buf = data->AllocRecBuf();
        char16_t name[41];
        state.ResumeTiming();
        TMeasure m;
        for (int i = 0; i < RecordCount; ++i) {
            FillRecord(*data, buf.get(), i, name);
            data->AppendRecord(buf.get());
        }
        state.PauseTiming();
        Report(state, m, data.get(), gAppend);
        data.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * RecordCount);
}

// Records written straight into fetched blocks of FetchRows items, the way
// a provider record set reads a result.
void BM_FetchBlocks(benchmark::State& state) {
    AddCounters(state);
    for (auto _ : state) {
        state.PauseTiming();
        auto data = NewStore();
        char16_t name[41];
        state.ResumeTiming();
        TMeasure m;
        for (int i = 0; i < RecordCount;) {
            TBlockHeader* block = data->AllocBlock(FetchRows);
            int n = 0;
            for (; n < FetchRows && i < RecordCount; ++n, ++i) FillRecord(*data, data->BlockRecord(block, n), i, name);
            data->LinkFetchedBlock(block, n);
        }
        state.PauseTiming();
        Report(state, m, data.get(), gFetch);
        data.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * RecordCount);
}

// Walks all records, reading every field.
void BM_WalkRecords(benchmark::State& state) {
    auto data = NewStore();
    {
        auto buf = data->AllocRecBuf();
        char16_t name[41];
        for (int i = 0; i < RecordCount; ++i) {
            FillRecord(*data, buf.get(), i, name);
            data->AppendRecord(buf.get());
        }
    }
    auto buf = data->AllocRecBuf();
    int64_t checksum = 0;
    for (auto _ : state) {
        TMeasure m;
        data->SetToBegin();
        int n = 0;
        while (data->GetNextRecord(buf.get())) {
            bool blank;
            int32_t id;
            char16_t name[41];
            double amount, at;
            data->GetField(1, buf.get(), &id, sizeof id, blank);
            data->GetField(2, buf.get(), name, sizeof name, blank);
            data->GetField(3, buf.get(), &amount, sizeof amount, blank);
            data->GetField(4, buf.get(), &at, sizeof at, blank);
            checksum += id + name[39] + int64_t(amount);
            ++n;
        }
        if (n != RecordCount) state.SkipWithError("wrong record count");
        gWalk.allocsPer1000 = m.Calls() * 1000.0 / RecordCount;
        state.counters["allocs_per_1000_records"] = gWalk.allocsPer1000;
    }
    benchmark::DoNotOptimize(checksum);
    state.SetItemsProcessed(int64_t(state.iterations()) * RecordCount);
}

// The naive reference: one struct per record in a vector, the string in a
// std::u16string (which allocates for 40 characters).
void BM_VectorOfStructsReference(benchmark::State& state) {
    struct Row {
        int32_t id;
        std::u16string name;
        double amount;
        double at;
    };
    for (auto _ : state) {
        TMeasure m;
        std::vector<Row> rows;
        char16_t name[41];
        for (int i = 0; i < RecordCount; ++i) {
            MakeName(name, i);
            rows.push_back(Row{i, std::u16string(name, 40), i * 0.25, 45000.0 + i / 86400.0});
        }
        state.PauseTiming();
        gReference.bytesPerRecord = m.Bytes() / RecordCount;
        gReference.allocsPer1000 = m.Calls() * 1000.0 / RecordCount;
        state.counters["bytes_per_record"] = gReference.bytesPerRecord;
        state.counters["allocs_per_1000_records"] = gReference.allocsPer1000;
        rows.clear();
        rows.shrink_to_fit();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * RecordCount);
}


// --- local sorting

// Two bijections of 0 .. RecordCount-1 (the factors are prime to 10^6), so
// that neither column follows the other or the order of insertion.
int ScrambledId(int i) { return int(int64_t(i) * 7919 % RecordCount); }
int ScrambledName(int i) { return int(int64_t(i) * 15485863 % RecordCount); }

// 40 characters: the number in base 26, most significant letter first,
// behind a common stem (so that comparisons run over several units).
void MakeSortName(char16_t (&name)[41], int n) {
    for (int k = 0; k < 40; ++k) name[k] = u'M';
    for (int k = 39; k >= 34; --k, n /= 26) name[k] = char16_t(u'A' + n % 26);
    name[40] = 0;
}

TMemData& SortStore() {
    static std::unique_ptr<TMemData> data = [] {
        auto d = NewStore();
        auto buf = d->AllocRecBuf();
        char16_t name[41];
        for (int i = 0; i < RecordCount; ++i) {
            FillRecord(*d, buf.get(), i, name);
            int32_t id = ScrambledId(i);
            d->PutField(1, buf.get(), &id);
            MakeSortName(name, ScrambledName(i));
            d->PutField(2, buf.get(), name);
            d->AppendRecord(buf.get());
        }
        return d;
    }();
    return *data;
}

// Every record compared with the next by the field: the allocations per
// compare. Also checks the order (each record at most its successor).
double AllocsPerCompare(benchmark::State& state, TMemData& data, int fieldNo) {
    TMeasure m;
    int64_t compares = 0;
    for (TItemHeader* x = data.FirstItem(); x && x->next; x = x->next, ++compares)
        if (data.CompareFields(TBlockManager::ItemRecord(x), TBlockManager::ItemRecord(x->next), fieldNo) > 0) {
            state.SkipWithError("records out of order");
            break;
        }
    return compares ? m.Calls() / double(compares) : 0;
}

void SortBy(benchmark::State& state, const char* key, const char* otherKey, int fieldNo, TSortFigures& figures) {
    TMemData& data = SortStore();
    for (auto _ : state) {
        state.PauseTiming();
        data.SetIndexFieldNames(otherKey);
        state.ResumeTiming();
        TMeasure m;
        data.SetIndexFieldNames(key);
        state.PauseTiming();
        figures.allocsPerSort = m.Calls();
        state.ResumeTiming();
    }
    figures.allocsPerCompare = AllocsPerCompare(state, data, fieldNo);
    state.counters["allocs_per_sort"] = figures.allocsPerSort;
    state.counters["allocs_per_compare"] = figures.allocsPerCompare;
    state.SetItemsProcessed(int64_t(state.iterations()) * RecordCount);
}

void BM_SortByString(benchmark::State& state) { SortBy(state, "NAME", "ID", 2, gSortString); }
void BM_SortByInteger(benchmark::State& state) { SortBy(state, "ID", "NAME", 1, gSortInteger); }

}  // namespace

BENCHMARK(BM_AppendRecord)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FetchBlocks)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_WalkRecords)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_VectorOfStructsReference)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SortByString)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SortByInteger)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    auto line = [](const char* what, const TFigures& f) {
        std::printf("%-34s %8.1f allocs/1000 records (%.3fx reference)  %6.1f bytes/record (%.2fx reference)\n",
                    what, f.allocsPer1000, gReference.allocsPer1000 ? f.allocsPer1000 / gReference.allocsPer1000 : 0,
                    f.bytesPerRecord, gReference.bytesPerRecord ? f.bytesPerRecord / gReference.bytesPerRecord : 0);
    };
    std::printf("\nRecord store, %d records of (integer, 40-char heap wide string, double, date-time):\n",
                RecordCount);
    line("append record (blocks of 10)", gAppend);
    line("fetched blocks (FetchRows 25)", gFetch);
    std::printf("%-34s %8.1f allocs/1000 records\n", "walk, reading every field", gWalk.allocsPer1000);
    line("reference vector<struct+u16string>", gReference);
    auto sortLine = [](const char* what, const TSortFigures& f) {
        if (f.allocsPerCompare < 0) return;
        std::printf("%-34s %8.0f allocs per sort  %.6f allocs per compare\n", what, f.allocsPerSort,
                    f.allocsPerCompare);
    };
    sortLine("sort by 40-char wide string", gSortString);
    sortLine("sort by integer", gSortInteger);
    return 0;
}
