// One open result of the MySQL text protocol: its column descriptions and
// the current row, split into binds that point into the packet buffer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvane {

class TMySqlSession;

// Column type codes (MyType).
enum : uint8_t {
    MYSQL_TYPE_DECIMAL = 0,
    MYSQL_TYPE_TINY = 1,
    MYSQL_TYPE_SHORT = 2,
    MYSQL_TYPE_LONG = 3,
    MYSQL_TYPE_FLOAT = 4,
    MYSQL_TYPE_DOUBLE = 5,
    MYSQL_TYPE_NULL = 6,
    MYSQL_TYPE_TIMESTAMP = 7,
    MYSQL_TYPE_LONGLONG = 8,
    MYSQL_TYPE_INT24 = 9,
    MYSQL_TYPE_DATE = 10,
    MYSQL_TYPE_TIME = 11,
    MYSQL_TYPE_DATETIME = 12,
    MYSQL_TYPE_YEAR = 13,
    MYSQL_TYPE_NEWDATE = 14,
    MYSQL_TYPE_VARCHAR = 15,
    MYSQL_TYPE_BIT = 16,
    MYSQL_TYPE_NEWDECIMAL = 246,
    MYSQL_TYPE_ENUM = 247,
    MYSQL_TYPE_SET = 248,
    MYSQL_TYPE_TINY_BLOB = 249,
    MYSQL_TYPE_MEDIUM_BLOB = 250,
    MYSQL_TYPE_LONG_BLOB = 251,
    MYSQL_TYPE_BLOB = 252,
    MYSQL_TYPE_VAR_STRING = 253,
    MYSQL_TYPE_STRING = 254,
    MYSQL_TYPE_GEOMETRY = 255,
};

// Column flags; NUM is added by this client.
enum : uint32_t {
    NOT_NULL_FLAG = 1,
    PRI_KEY_FLAG = 2,
    UNIQUE_KEY_FLAG = 4,
    MULTIPLE_KEY_FLAG = 8,
    BLOB_FLAG = 16,
    UNSIGNED_FLAG = 32,
    ZEROFILL_FLAG = 64,
    BINARY_FLAG = 128,
    ENUM_FLAG = 256,
    AUTO_INCREMENT_FLAG = 512,
    TIMESTAMP_FLAG = 1024,
    SET_FLAG = 2048,
    NUM_FLAG = 32768,
};

// One parsed column definition.
struct TMySqlFieldInfo {
    std::string Name, OrgName, Table, OrgTable, Database, DefaultValue;
    uint32_t Length = 0, Scale = 0, MaxLength = 0, Flags = 0, CharsetNr = 0;
    uint8_t MyType = 0;
};

// One column of the current row: where its bytes are in the row buffer.
struct TMySqlBind {
    bool IsNull = false;
    uint8_t Type = 0;  // prepared-statement protocol only
    int Offset = 0;
    int Length = 0;
};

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

    // Splits a text-protocol row: one length-encoded value per column, 0xFB
    // for NULL. A length reaching past the row is a malformed packet (2027);
    // the prefix 0xFF raises ArgumentException.
    void SplitRow(const uint8_t* row, int length);

private:
    std::vector<TMySqlBind> FBinds;
    const uint8_t* FBuffer = nullptr;
};

// Parses one column definition packet (7 parts under the 4.1 protocol, 5
// under the older one) and adds the NUM flag for numeric types.
TMySqlFieldInfo ParseFieldInfo(const uint8_t* packet, int length, bool protocol41, bool longFlag);

class TMySqlResultSet {
public:
    // A result that reads its rows from the session's connection, one per
    // fetch.
    TMySqlResultSet(TMySqlSession* session, std::vector<TMySqlFieldInfo> fieldInfos);
    // A result whose rows are all read at once with ReceiveBuffer, up to the
    // EOF packet (used for the column definitions).
    explicit TMySqlResultSet(TMySqlSession* session);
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
    bool HasRowList() const { return FHasRowList; }
    const std::vector<std::vector<uint8_t>>& Rows() const { return FRows; }

    // Reads all packets up to the EOF packet into the row list.
    void ReadAllRows();
    // The next row, or nullptr at the end (the session is then ready).
    TMySqlBinds* Fetch();
    // Releases binds and field infos; drains unread rows from the wire.
    void Close();

private:
    TMySqlSession* FSession;
    int FFieldCount = 0;
    std::vector<TMySqlFieldInfo> FFieldInfos;
    bool FHasRowList = false;
    std::vector<std::vector<uint8_t>> FRows;
    size_t FRowIndex = 0;
    int64_t FRowCount = 0;
    bool FEof = false;
    TMySqlBinds FBinds;
};

}  // namespace orvane
