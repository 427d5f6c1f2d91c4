// One open result of the MySQL text protocol: its column descriptions and
// the current row, split into binds that point into the packet buffer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "data/mysql/MySqlProtocol.h"

namespace orvane {

class TMySqlSession;

// The columns of the current row over a row buffer that the next read on
// the connection overwrites.
class TMySqlBinds {
public:
    explicit TMySqlBinds(int count) : FBinds(size_t(count)) {}

    int Count() const { return int(FBinds.size()); }
    const TMySqlBind& operator[](int index) const { return FBinds[size_t(index)]; }
    TMySqlBind& operator[](int index) { return FBinds[size_t(index)]; }
    const uint8_t* Buffer() const { return FBuffer; }
    void SetBuffer(const uint8_t* buffer) { FBuffer = buffer; }

    // Splits a text-protocol row where it lies (SplitTextRow): a malformed
    // row raises 2027.
    void SplitRow(TByteSpan row) {
        FBuffer = row.data();
        SplitTextRow(row, FBinds.data(), FBinds.size());
    }

private:
    std::vector<TMySqlBind> FBinds;
    const uint8_t* FBuffer = nullptr;
};

class TMySqlResultSet {
public:
    // A result that reads its rows from the session's connection, one per
    // fetch.
    TMySqlResultSet(TMySqlSession* session, std::vector<TMySqlFieldInfo> fieldInfos);
    ~TMySqlResultSet();
    TMySqlResultSet(const TMySqlResultSet&) = delete;
    TMySqlResultSet& operator=(const TMySqlResultSet&) = delete;

    TMySqlSession* Session() const { return FSession; }
    // The session is going away first.
    void Detach() { FSession = nullptr; }
    int FieldCount() const { return FFieldCount; }
    const std::vector<TMySqlFieldInfo>& FieldInfos() const { return FFieldInfos; }
    TMySqlBinds& Binds() { return FBinds; }
    bool Eof() const { return FEof; }
    int64_t RowCount() const { return FRowCount; }
    // The next row, or nullptr at the end (the session is then ready).
    TMySqlBinds* Fetch();
    // Releases binds and field infos; drains unread rows from the wire.
    void Close();

private:
    TMySqlSession* FSession;
    int FFieldCount = 0;
    std::vector<TMySqlFieldInfo> FFieldInfos;
    int64_t FRowCount = 0;
    bool FEof = false;
    TMySqlBinds FBinds;
};

}  // namespace orvane
