// The MySQL provider's connection: opens one client session per connect
// through the MySQL client interface, sets the session's character set,
// keeps the server version, changes the database on request and turns the
// interface's error number and text into EMyError.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "data/common/CRAccessConnection.h"
#include "data/mysql/MyErrors.h"
#include "data/mysql/MySqlApiDirect.h"

namespace orvane {

// The transport a connection asks its session for.
enum TMyProtocol : uint8_t { mpDefault, mpTCP, mpSocket, mpPipe, mpMemory, mpSSL, mpHttp };

class TMySQLConnection : public TCRConnection {
public:
    // Numbered properties of the MySQL connection (the base's are in TCRConnection).
    enum : int {
        prConnectionTimeout = 1001,
        prCompress = 1007,
        prCharset = 1009,
        prProtocol = 1011,
        prUseUnicode = 1018,
        prEmbeddedParams = 1019,
        prSSLCipherList = 1020,
        prSSLCACert = 1021,
        prSSLKey = 1022,
        prSSLCert = 1023,
        prEmbedded = 1030,
        prDirect = 1031,
        prDecimalMapping = 1032,
        prOptimizedBigint = 1033,
        prReadSqlMode = 1035,
        prBackslashEscapes = 1036,
        prNullForZeroBaseDate = 1041,
        prInteractive = 1042,
        prServerPublicKeyFile = 1043,
        prGetServerPublicKey = 1044,
        prSSLVerifyServerCert = 1045,
    };

    // Client flags the connection asks for.
    static constexpr uint32_t FoundRowsFlag = 0x2;         // CLIENT_FOUND_ROWS
    static constexpr uint32_t CompressFlag = 0x20;         // CLIENT_COMPRESS
    static constexpr uint32_t InteractiveFlag = 0x400;     // CLIENT_INTERACTIVE
    static constexpr uint32_t MultiStatementsFlag = 0x10000;  // CLIENT_MULTI_STATEMENTS

    TMySQLConnection();
    ~TMySQLConnection() override;

    void Connect(const std::string& connectString) override;
    void Disconnect() override;
    void Assign(const TCRConnection& source) override;
    void BorrowSession(TCRConnection& source) override;
    bool ProbeSession() override;

    std::string ServerVersionLong() const override;
    std::string ServerVersionShort() const override { return FServerVersionFull; }
    std::string ClientVersionText() const override;

    void SetNumberedValue(int prop, const Variant& value) override;
    void GetNumberedValue(int prop, Variant& value) const override;
    using TCRConnection::GetNumberedValue;
    // The MySQL connection's own numbered properties, id -> member.
    static const TNumberedProp<TMySQLConnection> MyNumberedProps[];

    // Raise the session's error when the result is empty, the code is not
    // 0, or mysql_errno is not 0.
    void RequireResult(const void* result, TObject* component);
    void RequireZeroCode(int code, TObject* component);
    void RequireNoErrno(TObject* component);
    // Raises EMyError with the session's error number and text, after the
    // error hook has had its say (a cleared fail flag gives a silent EAbort).
    [[noreturn]] void RaiseSessionError(TObject* component);

    // Stores the name; on an open connection a non-empty name is selected
    // with COM_INIT_DB at once.
    void SetDatabase(const std::string& name);
    // Runs a statement of the connection's own (SET NAMES) with
    // ConnectionTimeout as its time-out, reading and dropping any result.
    // It does the work of a provider command without parameters, which is
    // all a session statement needs.
    void RunSessionStatement(const std::string& text);

    bool ServerHas41Protocol() const { return FMajor > 4 || (FMajor == 4 && FMinor > 0); }
    bool ClientHas41Protocol() const { return true; }

    // The client interface and the session, for the provider's command and
    // record set.
    TMySQLAPI& MySQLAPI() const { return *FMySQLAPI; }
    MYSQL* GetMySQL() const { return FMySQL; }

    const std::string& Database() const { return FDatabase; }
    int Port() const { return FPort; }
    bool UseUnicode() const { return FUseUnicode; }
    const std::string& Charset() const { return FCharset; }
    int ConnectionTimeout() const { return FConnectionTimeout; }
    bool OptimizedBigint() const { return FOptimizedBigint; }
    bool NullForZeroBaseDate() const { return FNullForZeroBaseDate; }
    bool DecimalMapping() const { return FDecimalMapping; }
    bool BackslashEscapes() const { return FBackslashEscapes; }
    int ServerMajor() const { return FMajor; }
    int ServerMinor() const { return FMinor; }
    int ServerRelease() const { return FRelease; }

private:
    void ChooseClientInterface();
    void ParseServerVersion();
    void SetCharset();
    void ReadSqlMode();
    // Sends a statement with ConnectionTimeout as its time-out and reads
    // every result to its end; the first value of the first row goes to
    // firstValue when given. True when there was such a value.
    bool ExecuteSessionQuery(const std::string& text, std::string* firstValue);

    TMySQLAPI* FMySQLAPI;
    bool FVersionChecked = false;
    std::unique_ptr<MYSQL> FOwnedSession;  // the session when this connection owns it
    MYSQL* FMySQL = nullptr;               // the session in use, owned or borrowed

    int FConnectionTimeout = 15;
    std::string FDatabase;
    int FPort = 0;
    bool FCompress = false;
    bool FUseUnicode = false;
    std::string FCharset;
    TMyProtocol FProtocol = mpDefault;
    bool FDirect = true;
    bool FEmbedded = false;
    bool FInteractive = false;
    bool FOptimizedBigint = false;
    bool FNullForZeroBaseDate = false;
    bool FDecimalMapping = false;
    std::string FEmbeddedParams;
    std::string FSSLKey, FSSLCert, FSSLCACert, FSSLCipherList;
    // The server's RSA public key file for a password over a plain
    // connection, and whether the key may be asked from the server.
    std::string FServerPublicKeyFile;
    bool FGetServerPublicKey = true;
    bool FSSLVerifyServerCert = false;
    bool FReadSqlMode = false;
    bool FBackslashEscapes = true;

    std::string FServerVersionFull;
    int FMajor = 0;
    int FMinor = 0;
    int FRelease = 0;
};

}  // namespace orvane
