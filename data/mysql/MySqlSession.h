// One client session of the MySQL protocol: the login (greeting, capability
// flags, password scramble) and the per-connection state the client
// interface works on.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "data/mysql/MyErrors.h"
#include "data/mysql/MySqlLogin.h"
#include "data/mysql/MySqlNet.h"
#include "data/mysql/MySqlProtocol.h"
#include "data/mysql/MySqlResultSet.h"

namespace orvane {

// Commands.
enum : uint8_t {
    COM_QUIT = 1,
    COM_INIT_DB = 2,
    COM_QUERY = 3,
    COM_PROCESS_KILL = 12,
    COM_PING = 14,
};

// Session states.
enum : uint8_t {
    MYSQL_STATUS_READY = 0,
    MYSQL_STATUS_GET_RESULT = 1,
    MYSQL_STATUS_USE_RESULT = 2,
};

// Transport choices (the provider's TMyProtocol numbers).
enum : uint8_t {
    MYSQL_PROTOCOL_DEFAULT = 0,
    MYSQL_PROTOCOL_TCP = 1,
    MYSQL_PROTOCOL_PIPE = 3,
    MYSQL_PROTOCOL_SSL = 5,
};

class TMySqlSession {
public:
    static constexpr uint32_t MaxPacketSize = 0x40000000;  // announced at login
    static constexpr uint32_t BaseClientFlags = MySqlBaseCapabilities;

    TMySqlSession();
    ~TMySqlSession();
    TMySqlSession(const TMySqlSession&) = delete;
    TMySqlSession& operator=(const TMySqlSession&) = delete;

    // The login. Raises EMySqlException on failure.
    void Connect(const std::string& host, const std::string& user, const std::string& password,
                 const std::string& database, int port, const std::string& socketName, uint32_t clientFlags);
    // Sends COM_QUIT without waiting and closes the connection; once.
    void Close();

    // Sends a command (status must be ready); reads the OK answer unless
    // readAnswer is false.
    void SendCommand(uint8_t command, const uint8_t* argument, int length, bool readAnswer);
    // Reads the answer to a query: an OK packet or a result set header with
    // its column definitions.
    void ReadQueryResult();
    // Skips unread rows up to their EOF packet.
    void DrainRows();
    // The warning count and status of an OK or EOF packet that carries them.
    void TakeOk(const TMySqlOkPacket& ok);
    void TakeEof(const TMySqlEofPacket& eof);

    // The one place a failure of a client-interface call lands: its number
    // and text become mysql_errno and mysql_error. A failure that leaves the
    // connection in an unknown place (lost, malformed, out of order) closes
    // it, so that the next command fails at once instead of reading the
    // rest of a broken answer; the session is then ready, never stuck.
    void SetError(const EMySqlException& e);
    // The closing part alone, for failures that are not reported (freeing a
    // result).
    void CloseIfBroken(const EMySqlException& e);
    void ClearError() {
        ErrorNumber = 0;
        if (!ErrorText.empty()) ErrorText.clear();
    }
    bool Is41() const { return (ClientFlags & CLIENT_PROTOCOL_41) != 0; }

    TMySqlNet& Net() { return *FNet; }

    // --- state, as the client interface reads and sets it ---
    int ErrorNumber = 0;
    std::string ErrorText;
    bool Closed = false;
    TMySqlResultSet* CurrentResult = nullptr;  // borrowed; owned by the caller of mysql_use_result

    std::string Host, User, Password, Database;
    std::string ServerVersion;
    std::string HostInfo;
    std::string Info;
    std::string CharsetName;
    uint32_t ClientFlags = 0;
    int Port = 0;
    int ConnectTimeout = 0;
    int CommandTimeout = 0;
    uint32_t ThreadId = 0;
    uint32_t ServerCapabilities = 0;
    int ServerStatus = 0;
    // Whether the server parses string literals without backslash escapes
    // (sql_mode NO_BACKSLASH_ESCAPES), as the status of the last OK or EOF
    // packet that carried one said. Unlike ServerStatus it is not reset
    // when an answer begins, so an ERR answer does not lose it: literal
    // rendering must not guess here, or a backslash would corrupt data.
    bool NoBackslashEscapes = false;
    // Every status read from a packet goes through here.
    void SetServerStatus(int status) {
        ServerStatus = status;
        NoBackslashEscapes = (status & SERVER_STATUS_NO_BACKSLASH_ESCAPES) != 0;
    }
    int ServerLanguage = 0;
    int WarningCount = 0;
    uint8_t Status = MYSQL_STATUS_READY;
    TScramble Scramble{};
    uint8_t Protocol = MYSQL_PROTOCOL_DEFAULT;
    std::string SslKey, SslCert, SslCA, SslCAPath, SslCipher;
    // TLS: check the server's certificate (a CA given implies it).
    bool SslVerifyServerCert = false;
    // The server's RSA public key for a password over a plain connection:
    // a PEM file, and whether the key may be asked from the server.
    std::string ServerPublicKeyPath;
    bool GetServerPublicKey = true;
    // The negotiated TLS cipher, empty without TLS.
    std::string SslCipherInUse;

    uint64_t FieldCount = 0;
    std::vector<TMySqlFieldInfo> FieldInfos;
    bool HasFieldInfos = false;
    int64_t AffectedRows = 0;
    int64_t InsertId = 0;
    int64_t ExtraInfo = 0;
    bool StoredProc = false;

private:
    void TakeGreeting(const TMySqlGreeting& greeting);
    void StartTls(const std::string& host);
    // An answer that is the server's ERR packet raises its error.
    static void RaiseIfError(TByteSpan answer);
    void SendPayload(const std::vector<uint8_t>& payload);
    void RefuseLocalInfile();
    void SkipToEndOfRows(std::vector<uint8_t>& piece);

    std::unique_ptr<TMySqlNet> FNet;
};

}  // namespace orvane
