/*
 * Implements the MySQL provider-level connection over the direct client API. Connect clears the
 * old version, chooses the interface and builds a session from the option fields. It then connects
 * and reads the server version, sets the session character set and reads sql_mode, in that order.
 * The option fields are written through the numbered property table or copied by Assign.
 * BorrowSession shares another connection's handle without owning it. Session statements go
 * through ExecuteSessionQuery, and every client error ends in RaiseSessionError, which throws
 * EMyError or, when the OnError handler clears fail, EAbort.
 */
#include "data/mysql/MyClasses.h"

#include <cctype>

#include "platform/CodePage.h"
#include "runtime/SysUtils.h"

namespace orvane {

namespace {

// A statement the connection sends itself with no time-out of its own
// waits for a year, as a command without a time-out does.
constexpr int kNoTimeout = 31536000;

// Accepts only unsigned decimal digits. Empty text, a sign or blanks raise. v is checked before
// each multiply, so it cannot overflow int64. For example, "2147483648" passes the loop but fails
// the final check.
int StrToInt(const std::string& text) {
    bool ok = !text.empty();
    int64_t v = 0;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c)) || v > 0x7FFFFFFF) {
            ok = false;
            break;
        }
        v = v * 10 + (c - '0');
    }
    if (!ok || v > 0x7FFFFFFF) throw Exception(Format("'%s' is not a valid integer value", {text}));
    return int(v);
}

}  // namespace

TMySQLConnection::TMySQLConnection() : FMySQLAPI(MyAPIDirect()) {}

TMySQLConnection::~TMySQLConnection() { Disconnect(); }

void TMySQLConnection::ChooseClientInterface() {
    // The direct client is the only interface this system carries; the
    // external client library and the embedded server are refused plainly.
    if (FEmbedded)
        throw EDatabaseError("The embedded MySQL server is not supported: set the option Embedded to False");
    if (!FDirect)
        throw EDatabaseError("The MySQL client library is not supported: set the option Direct to True");
    // Called on each Connect, so Embedded and Direct set after construction take effect. Embedded
    // is checked first.
    FMySQLAPI = MyAPIDirect();
}

void TMySQLConnection::Connect(const std::string&) {
    if (FConnected) return;
    try {
        // Clearing the version first means a failed Connect leaves no stale version.
        FServerVersionFull.clear();
        FMajor = FMinor = FRelease = 0;
        ChooseClientInterface();
        FMySQLAPI->ClientVersionCheck();
        // Set only after the check passed; ClientVersionText stays empty until then.
        FVersionChecked = true;

        // A handle still held, such as a borrowed one, is dropped before a new session is made.
        // Disconnect closes it only when owned.
        if (FMySQL) Disconnect();
        FOwnedSession = FMySQLAPI->mysql_init();
        FMySQL = FOwnedSession.get();
        // A null session raises; with FMySQL null, RaiseSessionError reports CR_OUT_OF_MEMORY.
        RequireResult(FMySQL, FComponent);

        FMySQLAPI->mysql_options(FMySQL, MYSQL_OPT_CONNECT_TIMEOUT, FConnectionTimeout);
        // The session talks UTF-8 with UseUnicode, or when the character set
        // is utf8 itself; otherwise it logs in with the server's default and
        // SET NAMES chooses the character set afterwards.
        bool utf8Mode = FUseUnicode || SameText(FCharset, "utf8");
        // The login character set is UTF-8 only in this mode. For example, Charset "UTF8" also
        // counts, because SameText ignores case.
        if (utf8Mode) FMySQLAPI->mysql_options(FMySQL, MYSQL_SET_CHARSET_NAME, std::string("utf8"));
        if (FIOHandler) throw EDatabaseError("I/O handler transports are not supported");
        if (!FServerPublicKeyFile.empty())
            FMySQLAPI->mysql_options(FMySQL, MYSQL_SERVER_PUBLIC_KEY, FServerPublicKeyFile);
        // Fetching the server key is turned off explicitly only when the option is false;
        // otherwise the client default holds.
        if (!FGetServerPublicKey) FMySQLAPI->mysql_options(FMySQL, MYSQL_OPT_GET_SERVER_PUBLIC_KEY, 0);
        switch (FProtocol) {
        case mpDefault: break;
        case mpSSL: {
            // Backslashes become forward slashes, so "C:\certs\key.pem" is passed as
            // "C:/certs/key.pem".
            auto slashes = [](std::string path) {
                for (char& c : path)
                    if (c == '\\') c = '/';
                return path;
            };
            // Key, certificate, CA file, no CA directory and the cipher list, in the order of
            // mysql_ssl_set's parameters.
            FMySQLAPI->mysql_ssl_set(FMySQL, slashes(FSSLKey), slashes(FSSLCert), slashes(FSSLCACert),
                                     std::string(), FSSLCipherList);
            if (FSSLVerifyServerCert) FMySQLAPI->mysql_options(FMySQL, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, 1);
            break;
        }
        case mpHttp: throw EDatabaseError("HTTP tunnel connections are not supported");
        case mpMemory: {
            // The shared-memory base name is the text after the first comma of Server.
            // "localhost,MYSQL" gives "MYSQL"; without a comma the name is empty.
            size_t comma = FServer.find(',');
            FMySQLAPI->mysql_options(FMySQL, MYSQL_OPT_PROTOCOL, int(FProtocol));
            FMySQLAPI->mysql_options(FMySQL, MYSQL_SHARED_MEMORY_BASE_NAME,
                                     comma == std::string::npos ? std::string() : FServer.substr(comma + 1));
            break;
        }
        // Other protocols pass their ordinal unchanged as the protocol option.
        default: FMySQLAPI->mysql_options(FMySQL, MYSQL_OPT_PROTOCOL, int(FProtocol)); break;
        }

        // Found-rows is always requested. Multiple statements are requested only when the client
        // speaks the 4.1 protocol.
        uint32_t flags = FoundRowsFlag;
        if (ClientHas41Protocol()) flags |= MultiStatementsFlag;
        if (FCompress) flags |= CompressFlag;
        if (FInteractive) flags |= InteractiveFlag;

        // The host is the text before the first comma. "db1,MYSQL" connects to "db1", and an empty
        // Server means "localhost".
        std::string host = FServer.empty() ? std::string("localhost") : FServer.substr(0, FServer.find(','));
        // The credentials are converted to UTF-8 only in the same mode that set the UTF-8 login
        // character set above.
        std::string user = utf8Mode ? AnsiToUtf8(FUsername) : FUsername;
        std::string password = utf8Mode ? AnsiToUtf8(FPassword) : FPassword;

        RequireResult(FMySQLAPI->mysql_real_connect(FMySQL, host, user, password, FDatabase, unsigned(FPort),
                                                    std::string(), flags),
                      FComponent);
        // The version, character set and sql_mode steps need the open session. Any error they
        // raise still reaches the catch below and disconnects.
        ConnectionOpened();

        FServerVersionFull = FMySQLAPI->mysql_get_server_info(FMySQL);
        ParseServerVersion();
        SetCharset();
        ReadSqlMode();
    } catch (const EFailOver&) {
        throw;
    } catch (...) {
        // Errors from Disconnect are swallowed so that the original exception is the one that
        // propagates.
        try {
            Disconnect();
        } catch (...) {
        }
        throw;
    }
}

// Tracing "10.11.19-MariaDB": the dot is at 2, so major is "10". Minor runs from 3 to 5 and gives
// "11". Release starts at 6 and gives "19". A version with no dot, or with nothing after the minor
// number (as in "8.0"), gives an empty substring, and StrToInt raises.
void TMySQLConnection::ParseServerVersion() {
    // "10.11.19-MariaDB": the number before the first dot, the digits after
    // it, and the digits after the character that ends those.
    const std::string& s = FServerVersionFull;
    size_t dot = s.find('.');
    int major = StrToInt(dot == std::string::npos ? std::string() : s.substr(0, dot));
    size_t i = dot + 1, j = i;
    while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
    int minor = StrToInt(s.substr(i, j - i));
    i = std::min(j + 1, s.size());
    j = i;
    while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
    int release = StrToInt(s.substr(i, j - i));
    FMajor = major;
    FMinor = minor;
    FRelease = release;
}

void TMySQLConnection::SetCharset() {
    // A 4.0.x server also skips this step. Forcing FUseUnicode off makes later statements and
    // error texts skip the UTF-8 conversion.
    if (FMajor < 4 || (FMajor == 4 && FMinor == 0)) {
        // Servers before 4.1 know no character sets per session.
        FUseUnicode = false;
        return;
    }
    // UseUnicode wins over Charset. With neither set, the server's default stays.
    if (FUseUnicode)
        RunSessionStatement("SET NAMES utf8");
    else if (!FCharset.empty())
        RunSessionStatement("SET NAMES " + FCharset);
}

void TMySQLConnection::ReadSqlMode() {
    // With the read off, backslash escapes are assumed on. With it on but no row returned, the
    // previous value stays.
    if (!FReadSqlMode) {
        FBackslashEscapes = true;
        return;
    }
    std::string mode;
    // UpperCase makes the search ignore letter case.
    if (ExecuteSessionQuery("SELECT @@session.sql_mode", &mode))
        FBackslashEscapes = UpperCase(mode).find("NO_BACKSLASH_ESCAPES") == std::string::npos;
}

void TMySQLConnection::RunSessionStatement(const std::string& text) { ExecuteSessionQuery(text, nullptr); }

bool TMySQLConnection::ExecuteSessionQuery(const std::string& text, std::string* firstValue) {
    // A zero connection time-out becomes kNoTimeout. Both limits are set before every session
    // statement.
    int timeout = FConnectionTimeout == 0 ? kNoTimeout : FConnectionTimeout;
    FMySQLAPI->mysql_options(FMySQL, MYSQL_OPT_READ_TIMEOUT, timeout);
    FMySQLAPI->mysql_options(FMySQL, MYSQL_OPT_WRITE_TIMEOUT, timeout);
    std::string sql = FUseUnicode ? AnsiToUtf8(text) : text;
    RequireZeroCode(FMySQLAPI->mysql_real_query(FMySQL, sql.data(), (unsigned long)sql.size()), FComponent);

    // Every result is read to its end and dropped; only the first value of
    // the first row is kept when asked for.
    bool gotValue = false;
    // mysql_use_result returns null both for a statement without rows and on error, and errno
    // tells them apart. Each result's rows must be fetched to the end before the next result can
    // be read.
    auto drain = [&] {
        std::unique_ptr<MYSQL_RES> result = FMySQLAPI->mysql_use_result(FMySQL);
        if (!result) {
            RequireNoErrno(FComponent);
            return;
        }
        while (MYSQL_ROW row = FMySQLAPI->mysql_fetch_row(result.get())) {
            if (firstValue && !gotValue) {
                *firstValue = FMySQLAPI->ValueAsString(row, 0);
                if (FUseUnicode) *firstValue = Utf8ToAnsi(*firstValue);
                gotValue = true;
            }
        }
        // mysql_fetch_row returns null both at the end and on error, so errno is checked after the
        // loop. The result is freed before raising.
        bool failed = FMySQLAPI->mysql_errno(FMySQL) != 0;
        FMySQLAPI->mysql_free_result(std::move(result));
        if (failed) RaiseSessionError(FComponent);
    };
    drain();
    // mysql_next_result returns 0 when another result follows, -1 when none is left and a positive
    // value on error.
    for (;;) {
        int r = FMySQLAPI->mysql_next_result(FMySQL);
        if (r > 0) RaiseSessionError(FComponent);
        if (r != 0) break;
        drain();
    }
    // False for statements that return no row, even when they succeed.
    return gotValue;
}

void TMySQLConnection::Disconnect() {
    // Only an owned handle is closed; a borrowed handle is just forgotten.
    if (FMySQL && FOwnsHandle && FOwnedSession) FMySQLAPI->mysql_close(std::move(FOwnedSession));
    FOwnedSession.reset();
    FMySQL = nullptr;
    FConnected = false;
}

void TMySQLConnection::Assign(const TCRConnection& source) {
    TCRConnection::Assign(source);
    auto* s = dynamic_cast<const TMySQLConnection*>(&source);
    // A source of another class copies only the base settings. No session state is copied here;
    // BorrowSession adds that.
    if (!s) return;
    FMySQLAPI = s->FMySQLAPI;
    FConnectionTimeout = s->FConnectionTimeout;
    FDatabase = s->FDatabase;
    FPort = s->FPort;
    FCompress = s->FCompress;
    FUseUnicode = s->FUseUnicode;
    FCharset = s->FCharset;
    FProtocol = s->FProtocol;
    FDirect = s->FDirect;
    FEmbedded = s->FEmbedded;
    FInteractive = s->FInteractive;
    FOptimizedBigint = s->FOptimizedBigint;
    FNullForZeroBaseDate = s->FNullForZeroBaseDate;
    FDecimalMapping = s->FDecimalMapping;
    FEmbeddedParams = s->FEmbeddedParams;
    FSSLKey = s->FSSLKey;
    FSSLCert = s->FSSLCert;
    FSSLCACert = s->FSSLCACert;
    FSSLCipherList = s->FSSLCipherList;
    FServerPublicKeyFile = s->FServerPublicKeyFile;
    FGetServerPublicKey = s->FGetServerPublicKey;
    FSSLVerifyServerCert = s->FSSLVerifyServerCert;
    FReadSqlMode = s->FReadSqlMode;
    FBackslashEscapes = s->FBackslashEscapes;
    FServerVersionFull = s->FServerVersionFull;
    FMajor = s->FMajor;
    FMinor = s->FMinor;
    FRelease = s->FRelease;
}

void TMySQLConnection::BorrowSession(TCRConnection& source) {
    auto& s = dynamic_cast<TMySQLConnection&>(source);
    Disconnect();
    // Disconnect runs before the handle is taken over. Clearing FOwnsHandle keeps this
    // connection's Disconnect from closing the source's session. A source of another class throws
    // std::bad_cast from the reference cast.
    Assign(s);
    FMySQL = s.FMySQL;
    FOwnsHandle = false;
    FConnected = s.FConnected;
    FVersionChecked = s.FVersionChecked;
}

bool TMySQLConnection::ProbeSession() {
    // The session counts as alive only when both pings return 0. It is never alive without a
    // handle.
    bool alive = FMySQL && FMySQLAPI->mysql_ping(FMySQL) == 0 && FMySQLAPI->mysql_ping(FMySQL) == 0;
    FIsValid = alive;
    return alive;
}

std::string TMySQLConnection::ServerVersionLong() const {
    // For example, "10.11.19", built from the parsed numbers rather than the server's full text.
    return Format("%d.%d.%d", {Arg(FMajor), Arg(FMinor), Arg(FRelease)});
}

std::string TMySQLConnection::ClientVersionText() const {
    return FVersionChecked ? FMySQLAPI->ClientVersion() : std::string();
}

void TMySQLConnection::SetDatabase(const std::string& name) {
    // An unchanged name sends nothing. An empty name, or any name while disconnected, is only
    // stored and is used by the next Connect.
    if (name == FDatabase) return;
    FDatabase = name;
    if (FConnected && !name.empty()) RequireZeroCode(FMySQLAPI->mysql_select_db(FMySQL, name), FComponent);
}

// A property that only some members report is write-only here
// (setter without getter), as the connection has always answered.
const TNumberedProp<TMySQLConnection> TMySQLConnection::MyNumberedProps[] = {
    {.id = prDatabase, .stringMember = &TMySQLConnection::FDatabase,
     .set = [](TMySQLConnection& c, const Variant& v) { c.SetDatabase(v.AsString()); }},
    {.id = prPort, .intMember = &TMySQLConnection::FPort},
    {.id = prLastInsertId,  // read-only
     .get = [](const TMySQLConnection& c, Variant& v) {
         // Without a session the value is 0.
         v = int64_t(c.FMySQL ? c.FMySQLAPI->mysql_insert_id(c.FMySQL) : 0);
     }},
    {.id = prConnectionTimeout, .intMember = &TMySQLConnection::FConnectionTimeout},
    {.id = prCompress, .boolMember = &TMySQLConnection::FCompress},
    // A new character set is sent at once on a connection without UseUnicode.
    {.id = prCharset, .stringMember = &TMySQLConnection::FCharset,
     .set = [](TMySQLConnection& c, const Variant& value) {
         std::string v = value.AsString();
         bool changed = v != c.FCharset;
         c.FCharset = v;
         // The statement goes out only when the charset changed, the session is open and
         // UseUnicode is off. SetCharset still skips servers before 4.1.
         if (changed && c.FConnected && !c.FUseUnicode) c.SetCharset();
     }},
    {.id = prProtocol, .set = [](TMySQLConnection& c, const Variant& v) { c.FProtocol = TMyProtocol(v.AsInteger()); }},
    {.id = prUseUnicode, .boolMember = &TMySQLConnection::FUseUnicode,
     .set = [](TMySQLConnection& c, const Variant& value) {
         bool v = value.AsBoolean();
         bool changed = v != c.FUseUnicode;
         c.FUseUnicode = v;
         // Switching UseUnicode while connected reissues SET NAMES. Switching it off with an empty
         // Charset sends nothing.
         if (changed && c.FConnected) c.SetCharset();
     }},
    {.id = prEmbeddedParams, .set = [](TMySQLConnection& c, const Variant& v) { c.FEmbeddedParams = v.AsString(); }},
    {.id = prSSLCipherList, .set = [](TMySQLConnection& c, const Variant& v) { c.FSSLCipherList = v.AsString(); }},
    {.id = prSSLCACert, .set = [](TMySQLConnection& c, const Variant& v) { c.FSSLCACert = v.AsString(); }},
    {.id = prSSLKey, .set = [](TMySQLConnection& c, const Variant& v) { c.FSSLKey = v.AsString(); }},
    {.id = prSSLCert, .set = [](TMySQLConnection& c, const Variant& v) { c.FSSLCert = v.AsString(); }},
    {.id = prEmbedded, .set = [](TMySQLConnection& c, const Variant& v) { c.FEmbedded = v.AsBoolean(); }},
    {.id = prDirect, .set = [](TMySQLConnection& c, const Variant& v) { c.FDirect = v.AsBoolean(); }},
    {.id = prDecimalMapping, .set = [](TMySQLConnection& c, const Variant& v) { c.FDecimalMapping = v.AsBoolean(); }},
    {.id = prOptimizedBigint,
     .set = [](TMySQLConnection& c, const Variant& v) { c.FOptimizedBigint = v.AsBoolean(); }},
    // Switching the read on reads the session's sql_mode at once.
    {.id = prReadSqlMode, .boolMember = &TMySQLConnection::FReadSqlMode,
     .set = [](TMySQLConnection& c, const Variant& value) {
         bool v = value.AsBoolean();
         bool changed = v != c.FReadSqlMode;
         c.FReadSqlMode = v;
         // Switching the read off while connected leaves FBackslashEscapes at its last value.
         if (changed && c.FConnected) c.ReadSqlMode();
     }},
    {.id = prBackslashEscapes,  // read-only
     .get = [](const TMySQLConnection& c, Variant& v) { v = c.FBackslashEscapes; }},
    {.id = prNullForZeroBaseDate,
     .set = [](TMySQLConnection& c, const Variant& v) { c.FNullForZeroBaseDate = v.AsBoolean(); }},
    {.id = prInteractive, .boolMember = &TMySQLConnection::FInteractive},
    {.id = prServerPublicKeyFile,
     .set = [](TMySQLConnection& c, const Variant& v) { c.FServerPublicKeyFile = v.AsString(); }},
    {.id = prGetServerPublicKey, .boolMember = &TMySQLConnection::FGetServerPublicKey},
    {.id = prSSLVerifyServerCert, .boolMember = &TMySQLConnection::FSSLVerifyServerCert},
};

void TMySQLConnection::SetNumberedValue(int prop, const Variant& value) {
    // Ids missing from the table fall through to the base connection.
    if (!SetNumberedProp(MyNumberedProps, *this, prop, value)) TCRConnection::SetNumberedValue(prop, value);
}

void TMySQLConnection::GetNumberedValue(int prop, Variant& value) const {
    if (!GetNumberedProp(MyNumberedProps, *this, prop, value)) TCRConnection::GetNumberedValue(prop, value);
}

void TMySQLConnection::RequireResult(const void* result, TObject* component) {
    if (!result) RaiseSessionError(component);
}

void TMySQLConnection::RequireZeroCode(int code, TObject* component) {
    if (code != 0) RaiseSessionError(component);
}

void TMySQLConnection::RequireNoErrno(TObject* component) {
    if (FMySQLAPI->mysql_errno(FMySQL) != 0) RaiseSessionError(component);
}

void TMySQLConnection::RaiseSessionError(TObject* component) {
    // Without a handle, the code is CR_OUT_OF_MEMORY and the text is the client's message for it.
    int code = FMySQL ? int(FMySQLAPI->mysql_errno(FMySQL)) : CR_OUT_OF_MEMORY;
    std::string text = FMySQL ? FMySQLAPI->mysql_error(FMySQL) : std::string(ClientErrorText(code));
    if (FUseUnicode) text = Utf8ToAnsi(text);
    EMyError error(code, text, component);
    bool fail = true;
    // The OnError handler may clear fail, which turns the error into EAbort.
    if (FOnError) HandleServerError(error, fail);
    if (fail) throw error;
    throw EAbort();
}

}  // namespace orvane
