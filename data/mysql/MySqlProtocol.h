// The MySQL client/server protocol without I/O: one struct per packet the
// client reads or writes and one pure function for each, parsing from a byte
// span or appending to a byte buffer. Every parser checks every length
// against the packet and fails with the one protocol error, 2027 "Malformed
// packet" followed by what was wrong where; nothing else leaves a parser.
// The session (MySqlSession) moves the packets and keeps the state.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace orvane {

using TByteSpan = std::span<const uint8_t>;
using TScramble = std::array<uint8_t, 20>;

// Capability flags.
enum : uint32_t {
    CLIENT_LONG_PASSWORD = 0x1,
    CLIENT_FOUND_ROWS = 0x2,
    CLIENT_LONG_FLAG = 0x4,
    CLIENT_CONNECT_WITH_DB = 0x8,
    CLIENT_COMPRESS = 0x20,
    CLIENT_LOCAL_FILES = 0x80,
    CLIENT_PROTOCOL_41 = 0x200,
    CLIENT_INTERACTIVE = 0x400,
    CLIENT_SSL = 0x800,
    CLIENT_TRANSACTIONS = 0x2000,
    CLIENT_SECURE_CONNECTION = 0x8000,
    CLIENT_MULTI_STATEMENTS = 0x10000,
    CLIENT_MULTI_RESULTS = 0x20000,
    // Announced only to a server whose greeting names an authentication
    // method other than the native one: the login then names its method.
    CLIENT_PLUGIN_AUTH = 0x80000,
};

// What this client always announces at login (0x3A285 on the wire).
constexpr uint32_t MySqlBaseCapabilities = CLIENT_LONG_PASSWORD | CLIENT_LONG_FLAG | CLIENT_LOCAL_FILES |
                                           CLIENT_PROTOCOL_41 | CLIENT_TRANSACTIONS | CLIENT_SECURE_CONNECTION |
                                           CLIENT_MULTI_STATEMENTS | CLIENT_MULTI_RESULTS;
static_assert(MySqlBaseCapabilities == 0x3A285, "the announced capabilities are part of the wire format");

// Server status bits.
enum : uint32_t {
    SERVER_STATUS_AUTOCOMMIT = 2,
    SERVER_MORE_RESULTS_EXISTS = 8,
    SERVER_STATUS_NO_BACKSLASH_ESCAPES = 0x200,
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

// The one protocol error: EMySqlException 2027 with "packet: what" as its
// additional text.
[[noreturn]] void RaiseMalformedPacket(const char* packet, const char* what);

// A cursor over one received payload whose every read is checked against
// its end; a read past it raises the protocol error naming the packet and
// the field.
class TPacketReader {
public:
    TPacketReader(TByteSpan payload, const char* packet) : FData(payload), FPacket(packet) {}

    size_t Position() const { return FPos; }
    size_t Remaining() const { return FData.size() - FPos; }
    bool AtEnd() const { return FPos == FData.size(); }

    uint8_t Byte(const char* field);
    uint16_t Word(const char* field);
    uint32_t Int24(const char* field);
    uint32_t Int32(const char* field);
    uint64_t Int64(const char* field);
    TByteSpan Bytes(size_t count, const char* field);
    void Skip(size_t count, const char* field) { Bytes(count, field); }
    // A length-encoded integer; std::nullopt for the NULL marker 0xFB. The
    // prefix 0xFF never starts one.
    std::optional<uint64_t> FieldLength(const char* field);
    // A length-encoded integer where NULL may not stand.
    uint64_t Length(const char* field);
    // A length-encoded string (NULL not allowed).
    std::string LengthString(const char* field);
    // Up to the next NUL, which must be there.
    std::string NulString(const char* field);
    // Up to the next NUL, or to the end when there is none.
    std::string StringToNulOrEnd();
    std::string Rest();
    // Fails unless every byte was read.
    void ExpectEnd(const char* what);
    [[noreturn]] void Malformed(const char* what) const { RaiseMalformedPacket(FPacket, what); }

private:
    const uint8_t* Need(size_t count, const char* field);

    TByteSpan FData;
    size_t FPos = 0;
    const char* FPacket;
};

// ------------------------------------------------------------- scrambles

// The 4.1 token: SHA1(password) XOR SHA1(scramble + SHA1(SHA1(password))).
TScramble ScramblePassword41(const std::string& password, const uint8_t* scramble20);
// The 3.23 answer: 8 bytes over the first 8 scramble bytes (no terminator).
std::array<uint8_t, 8> ScramblePassword323(const std::string& password, const uint8_t* scramble8);
// The early 4.1 two-step answer: the new scramble (answer bytes 4..23 XOR
// SHA1(answer bytes 0..3 + SHA1(password without blanks))) and the 20 bytes
// sent back (that scramble XOR SHA1(password without blanks)).
void ScramblePasswordTwoStep(const std::string& password, const uint8_t* answer24, TScramble& scramble,
                             TScramble& reply);

// caching_sha2_password: SHA256(password) XOR SHA256(SHA256(SHA256(password))
// + nonce); nothing for an empty password.
std::vector<uint8_t> ScrambleCachingSha2(const std::string& password, TByteSpan nonce);
// The password with its terminating NUL, XORed with the nonce repeated: what
// is RSA-encrypted for the server in caching_sha2_password and
// sha256_password.
std::vector<uint8_t> XorPasswordWithNonce(const std::string& password, TByteSpan nonce);

// ---------------------------------------------------------------- login

// The server's greeting (protocol 10).
struct TMySqlGreeting {
    uint8_t ProtocolVersion = 0;
    std::string ServerVersion;
    uint32_t ThreadId = 0;
    TScramble Scramble{};
    bool FullScramble = false;   // all 20 bytes known, else only the first 8
    uint32_t Capabilities = 0;   // 16 bits; 0 when the greeting stops after the scramble
    bool HasStatus = false;      // language and status were sent
    uint8_t Language = 0;
    int Status = 0;              // signed 16 bits
    // The upper 16 capability bits (the first two of the 13 reserved bytes).
    uint16_t CapabilitiesHigh = 0;
    // The server's default authentication method, named after the scramble
    // when the upper capabilities hold CLIENT_PLUGIN_AUTH; empty otherwise.
    std::string AuthPlugin;
};
// A protocol version other than 10 raises 2007.
TMySqlGreeting ParseGreeting(TByteSpan payload);
void WriteGreeting(const TMySqlGreeting& greeting, std::vector<uint8_t>& out);

// The client's answer to the greeting.
struct TMySqlLoginRequest {
    uint32_t ClientFlags = 0;
    uint32_t MaxPacketSize = 0x40000000;
    uint8_t CharsetByte = 8;
    std::string User;
    // Written as it stands: the length byte and token, or the 3.23 answer
    // and its terminator, or a single 0.
    std::vector<uint8_t> AuthResponse;
    bool WithDatabase = false;
    std::string Database;
    // Written after the database when ClientFlags holds CLIENT_PLUGIN_AUTH.
    std::string AuthPlugin;
};
void WriteLoginRequest(const TMySqlLoginRequest& request, std::vector<uint8_t>& out);
TMySqlLoginRequest ParseLoginRequest(TByteSpan payload, uint32_t serverCapabilities);

// The 3.23 answer sent when the server asks for the old scramble.
struct TMySqlOldPasswordAnswer {
    std::array<uint8_t, 8> Scramble{};
};
void WriteOldPasswordAnswer(const TMySqlOldPasswordAnswer& answer, std::vector<uint8_t>& out);
TMySqlOldPasswordAnswer ParseOldPasswordAnswer(TByteSpan payload);

// 0xFE, the method's name, NUL, the method's data (a trailing NUL dropped).
struct TMySqlAuthSwitchRequest {
    std::string Plugin;
    std::vector<uint8_t> Data;
};
TMySqlAuthSwitchRequest ParseAuthSwitchRequest(TByteSpan payload);
void WriteAuthSwitchRequest(const TMySqlAuthSwitchRequest& request, std::vector<uint8_t>& out);

// The client's answer to a switch: the method's bytes, nothing else.
struct TMySqlAuthSwitchAnswer {
    std::vector<uint8_t> Data;
};
void WriteAuthSwitchAnswer(const TMySqlAuthSwitchAnswer& answer, std::vector<uint8_t>& out);
TMySqlAuthSwitchAnswer ParseAuthSwitchAnswer(TByteSpan payload);

// More data for the authentication method in use: 0x01 and the method's
// bytes (caching_sha2_password: 0x03 fast path done, 0x04 full path needed;
// or the server's public key).
struct TMySqlAuthMoreData {
    std::vector<uint8_t> Data;
};
TMySqlAuthMoreData ParseAuthMoreData(TByteSpan payload);
void WriteAuthMoreData(const TMySqlAuthMoreData& more, std::vector<uint8_t>& out);

// The server's RSA public key, sent as more data: PEM text, nothing else.
struct TMySqlPublicKeyAnswer {
    std::string Pem;
};
TMySqlPublicKeyAnswer ParsePublicKeyAnswer(TByteSpan payload);

// What the server answered to the login request.
enum class TLoginAnswerKind : uint8_t {
    Ok,                  // logged in
    OldPasswordRequest,  // the single byte 0xFE: send the 3.23 answer
    AuthSwitch,          // 0xFE and a method name
    TwoStep,             // 24 bytes of early 4.1 servers
    Error,               // an ERR packet
};
TLoginAnswerKind ClassifyLoginAnswer(TByteSpan payload, uint32_t serverCapabilities);

// ------------------------------------------------------------- answers

struct TMySqlOkPacket {
    uint64_t AffectedRows = 0;
    uint64_t InsertId = 0;
    bool HasStatus = false;
    int Status = 0;  // signed 16 bits
    bool HasWarnings = false;
    uint16_t Warnings = 0;
    std::string Info;
};
// withStatus: the server sends status (4.1 or transactions); with41: and the
// warning count.
TMySqlOkPacket ParseOk(TByteSpan payload, bool withStatus, bool with41);
void WriteOk(const TMySqlOkPacket& ok, std::vector<uint8_t>& out);

struct TMySqlErrPacket {
    int Code = 0;          // signed 16 bits as sent
    std::string Message;   // everything after the code ("#" and the SQL state under 4.1)
};
TMySqlErrPacket ParseErr(TByteSpan payload);
void WriteErr(const TMySqlErrPacket& err, std::vector<uint8_t>& out);
// Raises the server's error (EMySqlException with its code and text); a cut
// ERR packet raises the protocol error instead.
[[noreturn]] void RaiseServerError(TByteSpan payload);
// The one test for an ERR packet where any answer may stand (0xFF starts no
// row, definition, OK or EOF).
inline bool IsErrPacket(TByteSpan payload) { return !payload.empty() && payload[0] == 0xFF; }

// The end of a row stream or of the column definitions: 0xFE in a packet of
// at most 8 bytes; one byte carries no status.
struct TMySqlEofPacket {
    bool HasStatus = false;
    uint16_t Warnings = 0;
    int Status = 0;  // signed 16 bits
};
// The one test for the end of rows, used everywhere.
inline bool IsEndOfRows(TByteSpan payload) { return !payload.empty() && payload[0] == 0xFE && payload.size() <= 8; }
TMySqlEofPacket ParseEof(TByteSpan payload);
void WriteEof(const TMySqlEofPacket& eof, std::vector<uint8_t>& out);

// What a command's answer is, from its first byte.
enum class TAnswerKind : uint8_t { Ok, Error, LocalInfile, ResultSet };
TAnswerKind ClassifyAnswer(TByteSpan payload);

// The result set header: the column count and an optional extra value.
struct TMySqlColumnCount {
    uint64_t Count = 0;
    bool HasExtra = false;
    uint64_t Extra = 0;
};
// Largest column count believed (a result has at most 4096 columns).
constexpr uint64_t MySqlMaxColumns = 65535;
TMySqlColumnCount ParseColumnCount(TByteSpan payload);
void WriteColumnCount(const TMySqlColumnCount& count, std::vector<uint8_t>& out);

// One parsed column definition.
struct TMySqlFieldInfo {
    std::string Name, OrgName, Table, OrgTable, Database, DefaultValue;
    uint32_t Length = 0, Scale = 0, MaxLength = 0, Flags = 0, CharsetNr = 0;
    uint8_t MyType = 0;
};
// 7 parts under the 4.1 protocol (catalog, database, table, org table,
// name, org name, fixed block), 5 under the older one; adds NUM for numeric
// types.
TMySqlFieldInfo ParseColumnDefinition(TByteSpan payload, bool protocol41, bool longFlag);
void WriteColumnDefinition(const TMySqlFieldInfo& field, bool protocol41, bool longFlag, std::vector<uint8_t>& out);

// One column of a text row: where its bytes are in the row.
struct TMySqlBind {
    bool IsNull = false;
    uint8_t Type = 0;  // prepared-statement protocol only
    int Offset = 0;
    int Length = 0;
};
// Splits a text row where it lies (no copy, no allocation): one
// length-encoded value per column, 0xFB for NULL; every column must be
// there and nothing may follow the last.
void SplitTextRow(TByteSpan row, TMySqlBind* binds, size_t count);
// A text row of the given values (std::nullopt for NULL).
void WriteTextRow(const std::vector<std::optional<std::string>>& values, std::vector<uint8_t>& out);

// 0xFB and the name of the file the server wants.
struct TMySqlLocalInfileRequest {
    std::string FileName;
};
TMySqlLocalInfileRequest ParseLocalInfileRequest(TByteSpan payload);
void WriteLocalInfileRequest(const TMySqlLocalInfileRequest& request, std::vector<uint8_t>& out);

// Writers of the protocol's integers, shared by the packet writers.
void PutFieldLength(std::vector<uint8_t>& out, uint64_t v);
void PutLittle(std::vector<uint8_t>& out, uint64_t v, int bytes);

}  // namespace orvane
