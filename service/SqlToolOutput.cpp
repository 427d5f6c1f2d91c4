/*
 * Formats result rows for a terminal or a pipe. Every writer goes through the sink: Reserve hands
 * out room at the end of one block, Advance or Put takes it, and a full block goes to the stream
 * before more is gathered. A result is either written row by row as it arrives or first copied
 * into the row store and replayed with ForEach. A table must get its widths, from Measure over
 * every row or from UseDeclaredLengths, before Begin, then Row for each row and End.
 */
#include "service/SqlToolOutput.h"

#include <algorithm>
#include <cstring>

#include "data/mysql/MySqlResultSet.h"
#include "platform/Console.h"

namespace orvane {

// ---------------------------------------------------------------- sink

TSqlToolSink::TSqlToolSink(std::FILE* stream, size_t capacity)
    : FStream(stream), FBuffer(new char[capacity]), FCapacity(capacity) {}

// A destructor must not throw, so a failing last write or flush is dropped here.
TSqlToolSink::~TSqlToolSink() {
    try {
        Flush();
    } catch (...) {
    }
}

// Reserve may already have handed the earlier text to the stream, so the copy always lands in room
// that is free.
void TSqlToolSink::Write(const char* data, size_t n) {
    std::memcpy(Reserve(n), data, n);
    FUsed += n;
}

void TSqlToolSink::Flush() {
    if (FUsed) WriteUtf8(FStream, FBuffer.get(), FUsed);
    FUsed = 0;
    std::fflush(FStream);
}

// The gathered text goes out first, so the whole block is free afterwards; the block is replaced
// only for a piece longer than it. With 1 MB capacity, a 3 MB piece gets a 3 MB block, and the
// next pieces reuse it.
void TSqlToolSink::Grow(size_t n) {
    if (FUsed) WriteUtf8(FStream, FBuffer.get(), FUsed);
    FUsed = 0;
    if (n > FCapacity) {
        FBuffer.reset(new char[n]);
        FCapacity = n;
    }
}

// ---------------------------------------------------------------- batch

namespace {

// The letter after the backslash for the bytes batch output escapes, 0 for
// the others.
struct TEscapes {
    // A nonzero letter marks a byte that is escaped; indexing by uint8_t keeps bytes above 127
    // from becoming negative indexes.
    char Letter[256] = {};
    constexpr TEscapes() {
        Letter[0] = '0';
        Letter[uint8_t('\t')] = 't';
        Letter[uint8_t('\n')] = 'n';
        Letter[uint8_t('\\')] = '\\';
    }
};
constexpr TEscapes kEscapes;

// For "a\tb" (3 bytes) this reserves 6, writes a, backslash, t, b and advances by 4.
void WriteEscaped(TSqlToolSink& out, const TSqlToolValue& v) {
    // Worst case every byte doubles; runs without escapes are copied whole.
    char* w = out.Reserve(2 * v.Length);
    char* const start = w;
    const char* p = v.Data;
    const char* const end = p + v.Length;
    while (p < end) {
        const char* run = p;
        while (p < end && !kEscapes.Letter[uint8_t(*p)]) ++p;
        std::memcpy(w, run, size_t(p - run));
        w += p - run;
        // The run reached the value's end, so there is no byte left to escape.
        if (p == end) break;
        *w++ = '\\';
        *w++ = kEscapes.Letter[uint8_t(*p++)];
    }
    out.Advance(size_t(w - start));
}

}  // namespace

void WriteBatchHeader(TSqlToolSink& out, const std::vector<TSqlToolColumn>& columns) {
    for (size_t i = 0; i < columns.size(); ++i) {
        if (i) out.Put('\t');
        out.Write(columns[i].Name);
    }
    out.Put('\n');
}

void WriteBatchRow(TSqlToolSink& out, const TSqlToolValue* values, size_t count, bool raw) {
    for (size_t i = 0; i < count; ++i) {
        if (i) out.Put('\t');
        const TSqlToolValue& v = values[i];
        if (v.IsNull)
            out.Write("NULL", 4);
        else if (raw)
            out.Write(v.Data, v.Length);
        else
            WriteEscaped(out, v);
    }
    out.Put('\n');
}

// ---------------------------------------------------------------- table

size_t DisplayCells(const char* data, size_t length) {
    size_t cells = 0;
    // UTF-8 continuation bytes (10xxxxxx) start no character: "ü" is C3 BC, two bytes, one cell.
    for (size_t i = 0; i < length; ++i) cells += (uint8_t(data[i]) & 0xC0) != 0x80;
    return cells;
}

namespace {

// The types the mariadb client aligns right.
bool IsNumericType(uint8_t t) {
    // Codes from DECIMAL up to INT24 form the numeric block of the MySQL type enum, apart from
    // TIMESTAMP inside it.
    return (t <= MYSQL_TYPE_INT24 && t != MYSQL_TYPE_TIMESTAMP) || t == MYSQL_TYPE_YEAR ||
           t == MYSQL_TYPE_NEWDECIMAL;
}

}  // namespace

TSqlToolTable::TSqlToolTable(TSqlToolSink& out, const std::vector<TSqlToolColumn>& columns, bool columnNames)
    : FOut(out), FColumns(columns), FColumnNames(columnNames), FWidths(columns.size()), FNumeric(columns.size()) {
    for (size_t i = 0; i < columns.size(); ++i) {
        // Without a header the name takes no room.
        FWidths[i] = columnNames ? columns[i].Name.size() : 0;
        FNumeric[i] = IsNumericType(columns[i].Type);
    }
}

void TSqlToolTable::Measure(const TSqlToolValue* values) {
    for (size_t i = 0; i < FWidths.size(); ++i)
        if (!values[i].IsNull) FWidths[i] = std::max(FWidths[i], values[i].Length);
}

void TSqlToolTable::UseDeclaredLengths() {
    for (size_t i = 0; i < FWidths.size(); ++i) FWidths[i] = std::max<size_t>(FWidths[i], FColumns[i].Length);
}

void TSqlToolTable::Separator() {
    FOut.Put('+');
    for (size_t w : FWidths) {
        size_t n = w + 2;
        std::memset(FOut.Reserve(n), '-', n);
        FOut.Advance(n);
        FOut.Put('+');
    }
    FOut.Put('\n');
}

void TSqlToolTable::Cell(const char* data, size_t length, size_t width, bool right) {
    // Padding counts screen cells, so text of several bytes per character
    // still lines up. Every cell of a column, its name included, is padded
    // to the column's whole width, however wide, so that the box holds.
    size_t cells = DisplayCells(data, length);
    // Width 6 and "ü" (2 bytes, 1 cell) give 5 blanks: the cell is 6 screen cells wide but 7 bytes
    // long.
    size_t pad = cells < width ? width - cells : 0;
    char* w = FOut.Reserve(length + pad);
    if (right) {
        std::memset(w, ' ', pad);
        w += pad;
    }
    for (size_t i = 0; i < length; ++i) *w++ = data[i] ? data[i] : ' ';
    if (!right) std::memset(w, ' ', pad);
    FOut.Advance(length + pad);
}

void TSqlToolTable::Begin() {
    for (size_t i = 0; i < FWidths.size(); ++i)
        if (FWidths[i] < 4 && !(FColumns[i].Flags & NOT_NULL_FLAG)) FWidths[i] = 4;  // room for NULL
    Separator();
    if (!FColumnNames) return;
    FOut.Put('|');
    for (size_t i = 0; i < FWidths.size(); ++i) {
        FOut.Put(' ');
        Cell(FColumns[i].Name.data(), FColumns[i].Name.size(), FWidths[i], false);
        FOut.Write(" |", 2);
    }
    FOut.Put('\n');
    Separator();
}

void TSqlToolTable::Row(const TSqlToolValue* values) {
    FOut.Put('|');
    for (size_t i = 0; i < FWidths.size(); ++i) {
        FOut.Put(' ');
        const TSqlToolValue& v = values[i];
        if (v.IsNull)
            Cell("NULL", 4, FWidths[i], FNumeric[i]);
        else
            Cell(v.Data, v.Length, FWidths[i], FNumeric[i]);
        FOut.Write(" |", 2);
    }
    FOut.Put('\n');
}

void TSqlToolTable::End() { Separator(); }

// ---------------------------------------------------------------- rows

void TSqlToolRowStore::Add(const TSqlToolValue* values) {
    size_t size = 0;
    for (size_t i = 0; i < FColumns; ++i) size += 4 + values[i].Length;
    // A row never spans two blocks; one longer than 1 MB gets a block of its own size. Two values
    // of 2 and 5 bytes need 4+2+4+5 = 15 bytes.
    if (FBlocks.empty() || FBlocks.back().Size - FBlocks.back().Used < size) {
        TBlock block;
        block.Size = std::max(size, kBlockSize);
        block.Data.reset(new char[block.Size]);
        FBlocks.push_back(std::move(block));
    }
    TBlock& b = FBlocks.back();
    char* p = b.Data.get() + b.Used;
    for (size_t i = 0; i < FColumns; ++i) {
        const TSqlToolValue& v = values[i];
        uint32_t n = v.IsNull ? kNull : uint32_t(v.Length);
        std::memcpy(p, &n, 4);
        p += 4;
        if (!v.IsNull) {
            std::memcpy(p, v.Data, v.Length);
            p += v.Length;
        }
    }
    b.Used += size;
    ++FRows;
}

}  // namespace orvane
