/*
 * Implements the MySQL client interface as thin calls on our own protocol session and result-set
 * objects, using one process-wide instance. Most operations run through Wrapped, which clears the
 * session's error, turns an EMySqlException into the session's error number and text, and returns
 * a failure value. The session's Status sets the order of calls: mysql_real_query reads the result
 * header, mysql_use_result moves a pending result to USE_RESULT and makes it the current result,
 * and mysql_free_result drains that result's rows. After that, mysql_next_result accepts only the
 * READY state. The other methods read session fields or copy column bytes out of a row's shared
 * buffer.
 */
#include "data/mysql/MySqlApiDirect.h"

#include <algorithm>
#include <cstring>

#include "data/mysql/MyErrors.h"
#include "runtime/SysUtils.h"

namespace orvane {

namespace {

// The client interface's manner: the session's error is cleared on entry; a
// protocol failure (and only that) becomes the session's error number and
// text, and the caller gets the failure value.
template <class R, class F>
R Wrapped(MYSQL* mysql, R failure, F&& f) {
    // Clearing first means an error from an earlier call is not reported for this one. Only
    // EMySqlException is caught, so any other exception reaches the caller.
    mysql->ClearError();
    try {
        return f();
    } catch (const EMySqlException& e) {
        mysql->SetError(e);
        return failure;
    }
}

// The out-of-sync errors carry the numeric status in their text.
std::string StatusText(const MYSQL* mysql) { return "mysql.status = " + std::to_string(int(mysql->Status)); }

}  // namespace

TMySQLAPIDirect* MyAPIDirect() {
    // A function-local static, so it is created on first use and shared by every connection.
    static TMySQLAPIDirect direct;
    return &direct;
}

TMySQLAPIDirect::TMySQLAPIDirect() = default;

unsigned TMySQLAPIDirect::mysql_num_fields(MYSQL_RES* result) { return unsigned(result->FieldCount()); }

TMYSQL_FIELD TMySQLAPIDirect::mysql_fetch_field_direct(MYSQL_RES*, unsigned) {
    Assert(false, "mysql_fetch_field_direct is not used with the direct client");
    return {};
}

unsigned TMySQLAPIDirect::mysql_field_count(MYSQL* mysql) { return unsigned(mysql->FieldCount); }

int64_t TMySQLAPIDirect::mysql_affected_rows(MYSQL* mysql) { return mysql->AffectedRows; }

int64_t TMySQLAPIDirect::mysql_insert_id(MYSQL* mysql) { return mysql->InsertId; }

unsigned TMySQLAPIDirect::mysql_errno(MYSQL* mysql) { return unsigned(mysql->ErrorNumber); }

std::string TMySQLAPIDirect::mysql_error(MYSQL* mysql) { return mysql->ErrorText; }

std::string TMySQLAPIDirect::mysql_info(MYSQL* mysql) { return mysql->Info; }

uint32_t TMySQLAPIDirect::mysql_thread_id(MYSQL* mysql) { return mysql->ThreadId; }

std::string TMySQLAPIDirect::mysql_character_set_name(MYSQL*) { throw NotSupportedException(); }

std::unique_ptr<MYSQL> TMySQLAPIDirect::mysql_init() { return std::make_unique<MYSQL>(); }

int TMySQLAPIDirect::mysql_ssl_set(MYSQL* mysql, const std::string& key, const std::string& cert, const std::string& ca,
                                   const std::string& caPath, const std::string& cipher) {
    mysql->Protocol = MYSQL_PROTOCOL_SSL;
    mysql->SslKey = key;
    mysql->SslCert = cert;
    mysql->SslCA = ca;
    mysql->SslCAPath = caPath;
    mysql->SslCipher = cipher;
    return 0;
}

MYSQL* TMySQLAPIDirect::mysql_real_connect(MYSQL* mysql, const std::string& host, const std::string& user,
                                           const std::string& passwd, const std::string& db, unsigned port,
                                           const std::string& unixSocket, uint32_t clientFlag) {
    return Wrapped<MYSQL*>(mysql, nullptr, [&] {
        // The port is cast from unsigned to int.
        mysql->Connect(host, user, passwd, db, int(port), unixSocket, clientFlag);
        return mysql;
    });
}

// Takes ownership, so the session is destroyed on return whatever happens.
void TMySQLAPIDirect::mysql_close(std::unique_ptr<MYSQL> mysql) {
    if (!mysql) return;
    try {
        // Errors while closing are discarded; the session is being destroyed anyway.
        mysql->Close();
    } catch (const EMySqlException&) {
    }
    if (mysql->CurrentResult) {
        // Detaching the current result leaves it without its session, so a result still held
        // elsewhere does not reach into the destroyed session.
        mysql->CurrentResult->Detach();
        mysql->CurrentResult = nullptr;
    }
    mysql.reset();
}

int TMySQLAPIDirect::mysql_select_db(MYSQL* mysql, const std::string& db) {
    int rc = Wrapped<int>(mysql, -1, [&] {
        mysql->SendCommand(COM_INIT_DB, reinterpret_cast<const uint8_t*>(db.data()), int(db.size()), true);
        // The new database name is recorded only after the command succeeds.
        mysql->Database = db;
        return 0;
    });
    // Returns the session's error number on failure, not -1.
    return rc == 0 ? 0 : mysql->ErrorNumber;
}

namespace {
TMySQLAPIDirect::TQueryObserver& QueryObserver() {
    static TMySQLAPIDirect::TQueryObserver observer;
    return observer;
}
}  // namespace

void TMySQLAPIDirect::SetQueryObserver(TQueryObserver observer) { QueryObserver() = std::move(observer); }

int TMySQLAPIDirect::mysql_real_query(MYSQL* mysql, const char* query, unsigned long length) {
    // The observer sees the text before it is sent, and it sees it even when sending then fails.
    if (QueryObserver()) QueryObserver()(std::string_view(query, length));
    // Sent straight from the caller's memory: sessions on different threads
    // share nothing and never wait for each other.
    int rc = Wrapped<int>(mysql, -1, [&] {
        mysql->SendCommand(COM_QUERY, reinterpret_cast<const uint8_t*>(query), int(length), false);
        // Reads the server's first response to the query; a result set that follows is taken by
        // mysql_use_result.
        mysql->ReadQueryResult();
        return 0;
    });
    return rc == 0 ? 0 : mysql->ErrorNumber;
}

int TMySQLAPIDirect::mysql_kill(MYSQL* mysql, uint32_t pid) {
    int rc = Wrapped<int>(mysql, -1, [&] {
        // The thread id is sent as four little-endian bytes, so 0x01020304 goes out as 04 03 02
        // 01.
        uint8_t id[4] = {uint8_t(pid), uint8_t(pid >> 8), uint8_t(pid >> 16), uint8_t(pid >> 24)};
        mysql->SendCommand(COM_PROCESS_KILL, id, 4, true);
        return 0;
    });
    return rc == 0 ? 0 : mysql->ErrorNumber;
}

int TMySQLAPIDirect::mysql_ping(MYSQL* mysql) {
    int rc = Wrapped<int>(mysql, -1, [&] {
        mysql->SendCommand(COM_PING, nullptr, 0, true);
        return 0;
    });
    return rc == 0 ? 0 : mysql->ErrorNumber;
}

std::string TMySQLAPIDirect::mysql_get_server_info(MYSQL* mysql) { return mysql->ServerVersion; }

std::string TMySQLAPIDirect::mysql_get_client_info() { return DirectClientVersion; }

std::string TMySQLAPIDirect::mysql_get_host_info(MYSQL* mysql) { return mysql->HostInfo; }

std::unique_ptr<MYSQL_RES> TMySQLAPIDirect::mysql_use_result(MYSQL* mysql) {
    // Stores an error like the wrapped operations, but keeps an earlier one.
    try {
        // Returns nullptr and sets no error for a statement that has no result set.
        if (!mysql->HasFieldInfos) return nullptr;
        if (mysql->Status != MYSQL_STATUS_GET_RESULT)
            throw EMySqlException(CR_COMMANDS_OUT_OF_SYNC, StatusText(mysql));
        // The column descriptions move into the result, and the session's copy is cleared so it
        // can describe the next result.
        auto result = std::make_unique<MYSQL_RES>(mysql, std::move(mysql->FieldInfos));
        mysql->CurrentResult = result.get();
        mysql->FieldInfos.clear();
        mysql->HasFieldInfos = false;
        mysql->Status = MYSQL_STATUS_USE_RESULT;
        return result;
    } catch (const EMySqlException& e) {
        mysql->SetError(e);
        return nullptr;
    }
}

int TMySQLAPIDirect::mysql_options(MYSQL* mysql, int option, int value) {
    // Unknown options are ignored and every call returns 0. The read and write timeouts share one
    // setting, so the one set last wins.
    switch (option) {
    case MYSQL_OPT_CONNECT_TIMEOUT: mysql->ConnectTimeout = value; break;
    // The value is ignored; setting this option selects the pipe protocol.
    case MYSQL_OPT_NAMED_PIPE: mysql->Protocol = MYSQL_PROTOCOL_PIPE; break;
    case MYSQL_OPT_PROTOCOL: mysql->Protocol = uint8_t(value); break;
    case MYSQL_OPT_READ_TIMEOUT:
    case MYSQL_OPT_WRITE_TIMEOUT: mysql->CommandTimeout = value; break;
    case MYSQL_OPT_SSL_VERIFY_SERVER_CERT: mysql->SslVerifyServerCert = value != 0; break;
    case MYSQL_OPT_GET_SERVER_PUBLIC_KEY: mysql->GetServerPublicKey = value != 0; break;
    default: break;
    }
    return 0;
}

int TMySQLAPIDirect::mysql_options(MYSQL* mysql, int option, const std::string& value) {
    // Only these two options are stored; any other string option is ignored.
    if (option == MYSQL_SET_CHARSET_NAME) mysql->CharsetName = value;
    if (option == MYSQL_SERVER_PUBLIC_KEY) mysql->ServerPublicKeyPath = value;
    return 0;
}

void TMySQLAPIDirect::mysql_free_result(std::unique_ptr<MYSQL_RES> result) {
    if (!result) return;
    MYSQL* mysql = result->Session();
    // A result counts as current only while its session still points at it, which mysql_close and
    // a newer result change.
    bool current = mysql && mysql->CurrentResult == result.get();
    try {
        // Only the session's current result may drain the wire: an older
        // result's rows are long gone.
        if (!current) result->Detach();
        result->Close();
        // Reading the remaining rows brings the session back to a state where it can take the next
        // command.
        if (current) mysql->DrainRows();
    } catch (const EMySqlException& e) {
        // A failure is not reported to the caller; the session decides whether the connection must
        // be closed.
        if (current) mysql->CloseIfBroken(e);
    }
    // Cleared even after a failure, so no later call treats this freed result as current.
    if (current) mysql->CurrentResult = nullptr;
}

MYSQL_ROW TMySQLAPIDirect::mysql_fetch_row(MYSQL_RES* result) {
    MYSQL* mysql = result->Session();
    // A detached result has no session to hold an error, so a failure simply returns nullptr, just
    // like the end of the rows.
    if (!mysql) {
        try {
            return result->Fetch();
        } catch (const EMySqlException&) {
            return nullptr;
        }
    }
    mysql->ClearError();
    try {
        return result->Fetch();
    } catch (const EMySqlException& e) {
        mysql->SetError(e);
        // An ERR packet ends the statement on the server, more results or
        // not; waiting for further rows would only hang. A broken connection
        // is closed by SetError.
        mysql->Status = MYSQL_STATUS_READY;
        return nullptr;
    }
}

const unsigned long* TMySQLAPIDirect::mysql_fetch_lengths(MYSQL_RES*) {
    Assert(false, "mysql_fetch_lengths is not used with the direct client");
    return nullptr;
}

int TMySQLAPIDirect::mysql_server_init() {
    Assert(false, "mysql_server_init is for the embedded server only");
    return -1;
}

void TMySQLAPIDirect::mysql_server_end() { Assert(false, "mysql_server_end is for the embedded server only"); }

bool TMySQLAPIDirect::mysql_more_results(MYSQL* mysql) {
    // Reads the flag from the last server status the session received.
    return (mysql->ServerStatus & SERVER_MORE_RESULTS_EXISTS) != 0;
}

int TMySQLAPIDirect::mysql_next_result(MYSQL* mysql) {
    // -2 is a sentinel of this function alone, kept separate from -1, which means there are no
    // more results. Callers get 0 for a new result, -1 for none and the error number on failure.
    int rc = Wrapped<int>(mysql, -2, [&] {
        if (mysql->Status != MYSQL_STATUS_READY) throw EMySqlException(CR_COMMANDS_OUT_OF_SYNC, StatusText(mysql));
        // Reset before the check, so it reads -1 even when no further result follows.
        mysql->AffectedRows = -1;
        if (!(mysql->ServerStatus & SERVER_MORE_RESULTS_EXISTS)) return -1;
        mysql->ReadQueryResult();
        return 0;
    });
    return rc == -2 ? mysql->ErrorNumber : rc;
}

void TMySQLAPIDirect::ClientVersionCheck() {
    // A fixed version string is set instead of one read from a loaded library.
    FClientStructVer = 0;
    FClientVersion = DirectClientVersion;
}

void TMySQLAPIDirect::FetchField(MYSQL_RES* result, unsigned index, TMYSQL_FIELD& field, bool unicode) {
    const TMySqlFieldInfo& f = result->FieldInfos().at(index);
    field.Name = f.Name;
    // An empty original name falls back to the alias, so OrgName is never emptier than Name.
    field.OrgName = f.OrgName.empty() ? f.Name : f.OrgName;
    field.Table = f.Table;
    field.OrgTable = f.OrgTable;
    field.Flags = int(f.Flags);
    field.Type = f.MyType;
    // The cap is applied before the unicode factor, so a text column can still report up to
    // 196605.
    field.Length = int(std::min<uint32_t>(f.Length, 65535));
    field.CharsetNr = int(f.CharsetNr);
    field.Scale = int(f.Scale);
    MYSQL* mysql = result->Session();
    bool is41 = mysql && mysql->Is41();
    if (unicode && !f.Table.empty() && !is41) {
        switch (f.MyType) {
        case MYSQL_TYPE_VARCHAR:
        case MYSQL_TYPE_ENUM:
        case MYSQL_TYPE_SET:
        case MYSQL_TYPE_VAR_STRING:
        // For example, a VARCHAR(100) column of a table reports 300 in this case.
        case MYSQL_TYPE_STRING: field.Length *= 3; break;
        default: break;
        }
    }
}

void TMySQLAPIDirect::Lengths(MYSQL_RES* result, std::vector<int>& lengths) {
    TMySqlBinds& binds = result->Binds();
    // The caller sizes the vector; a size mismatch is caught by the assertion and is not resized
    // here.
    Assert(int(lengths.size()) == binds.Count(), "Invalid fields count");
    for (int i = 0; i < binds.Count(); ++i) lengths[size_t(i)] = binds[i].Length;
}

int TMySQLAPIDirect::CopyValue(MYSQL_ROW row, int index, void* dest) {
    const TMySqlBind& b = (*row)[index];
    // The destination must hold the whole value; no bound is checked.
    if (b.Length) std::memcpy(dest, row->Buffer() + b.Offset, size_t(b.Length));
    return b.Length;
}

int TMySQLAPIDirect::CopyValueZ(MYSQL_ROW row, int index, void* dest) {
    int n = CopyValue(row, index, dest);
    // The destination needs room for one more byte than the value's length.
    static_cast<uint8_t*>(dest)[n] = 0;
    return n;
}

int TMySQLAPIDirect::CopyValueMax(MYSQL_ROW row, int index, void* dest, int maxLength) {
    const TMySqlBind& b = (*row)[index];
    // A negative maximum counts as zero. For example, a 10-byte value with a maximum of 4 copies 4
    // bytes.
    int n = std::min(b.Length, std::max(maxLength, 0));
    if (n) std::memcpy(dest, row->Buffer() + b.Offset, size_t(n));
    return n;
}

std::string TMySQLAPIDirect::ValueAsString(MYSQL_ROW row, int index) {
    const TMySqlBind& b = (*row)[index];
    // Copies the bytes as they are, without any conversion of the character set.
    return std::string(reinterpret_cast<const char*>(row->Buffer()) + b.Offset, size_t(b.Length));
}

}  // namespace orvane
