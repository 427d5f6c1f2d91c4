// The output side of orvane-sql: values exactly as the server sent them in
// its text protocol, laid out the way the mariadb client lays them out --
// tab-separated with escapes (batch) or in a boxed table -- and written to
// standard output in large blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace orvane {

// One column of a result as the printer needs it.
struct TSqlToolColumn {
    std::string Name;
    uint8_t Type = 0;      // MYSQL_TYPE_*
    uint32_t Flags = 0;    // NOT_NULL_FLAG, ...
    uint32_t Length = 0;   // the declared display length in bytes
};

// One value of a row: the server's bytes, or null.
struct TSqlToolValue {
    const char* Data = nullptr;
    size_t Length = 0;
    bool IsNull = false;
};

// A write buffer in front of a stream: text is gathered in one large block
// and handed to the stream when the block is full, on Flush and at the end.
class TSqlToolSink {
public:
    explicit TSqlToolSink(std::FILE* stream, size_t capacity = size_t(1) << 20);
    ~TSqlToolSink();
    TSqlToolSink(const TSqlToolSink&) = delete;
    TSqlToolSink& operator=(const TSqlToolSink&) = delete;

    // Room for at least n more bytes at Cursor(); Advance(k) takes k of them.
    char* Reserve(size_t n) {
        if (FCapacity - FUsed < n) Grow(n);
        return FBuffer.get() + FUsed;
    }
    void Advance(size_t n) { FUsed += n; }
    void Write(const char* data, size_t n);
    void Write(const std::string& s) { Write(s.data(), s.size()); }
    void Put(char c) { *Reserve(1) = c; ++FUsed; }
    // Hands the gathered text to the stream and flushes the stream.
    void Flush();

private:
    void Grow(size_t n);  // flushes, and enlarges the block for a longer piece

    std::FILE* FStream;
    std::unique_ptr<char[]> FBuffer;
    size_t FCapacity;
    size_t FUsed = 0;
};

// How a result is laid out.
enum TSqlToolLayout { slBatch, slTable };

// Batch layout: the names line, then one line per row, values separated by
// tabs; NUL, tab, newline and backslash inside a value are written as \0,
// \t, \n and \\ (raw writes the bytes unchanged), NULL as "NULL".
void WriteBatchHeader(TSqlToolSink& out, const std::vector<TSqlToolColumn>& columns);
void WriteBatchRow(TSqlToolSink& out, const TSqlToolValue* values, size_t count, bool raw);

// The screen cells a UTF-8 text takes: one per character.
size_t DisplayCells(const char* data, size_t length);

// Table layout: a column is as wide as its longest value in bytes (or its
// declared length when rows are printed as they come), its name, and
// "NULL" when it may hold one, however wide that is: every line of the box
// has the same width; numbers are aligned right, other values left. A NUL
// byte shows as a blank.
class TSqlToolTable {
public:
    TSqlToolTable(TSqlToolSink& out, const std::vector<TSqlToolColumn>& columns, bool columnNames);

    // Widens the columns for a row's values (the whole result is measured
    // before Begin)...
    void Measure(const TSqlToolValue* values);
    // ...or takes the declared lengths, for rows printed as they come.
    void UseDeclaredLengths();

    void Begin();
    void Row(const TSqlToolValue* values);
    void End();

private:
    void Separator();
    void Cell(const char* data, size_t length, size_t width, bool right);

    TSqlToolSink& FOut;
    const std::vector<TSqlToolColumn>& FColumns;
    bool FColumnNames;
    std::vector<size_t> FWidths;
    std::vector<bool> FNumeric;
};

// Rows kept until their result has been read to its end, in blocks of
// 1 MB: per value a 4-byte length (all ones for null) and the bytes.
class TSqlToolRowStore {
public:
    explicit TSqlToolRowStore(size_t columns) : FColumns(columns), FValues(columns) {}

    void Add(const TSqlToolValue* values);
    size_t RowCount() const { return FRows; }

    // Calls f(const TSqlToolValue*) for every row, in order.
    template <typename F>
    void ForEach(F&& f) {
        for (const TBlock& block : FBlocks) {
            const char* p = block.Data.get();
            const char* end = p + block.Used;
            while (p < end) {
                for (size_t i = 0; i < FColumns; ++i) {
                    uint32_t n;
                    std::memcpy(&n, p, 4);
                    p += 4;
                    TSqlToolValue& v = FValues[i];
                    v.IsNull = n == kNull;
                    v.Data = p;
                    v.Length = v.IsNull ? 0 : n;
                    p += v.Length;
                }
                f(static_cast<const TSqlToolValue*>(FValues.data()));
            }
        }
    }

private:
    static constexpr uint32_t kNull = 0xFFFFFFFFu;
    static constexpr size_t kBlockSize = size_t(1) << 20;
    struct TBlock {
        std::unique_ptr<char[]> Data;
        size_t Size = 0;
        size_t Used = 0;
    };
    size_t FColumns;
    size_t FRows = 0;
    std::vector<TBlock> FBlocks;
    std::vector<TSqlToolValue> FValues;
};

}  // namespace orvane
