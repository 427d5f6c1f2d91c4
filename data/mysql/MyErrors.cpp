/*
 * Supplies the MySQL client error texts and the two error types that carry them. ClientErrorText
 * looks a code up first among the authentication plugin errors, then in a 48-entry table indexed
 * from 2000. EMyError, raised by the provider, pulls a line number out of parse-error messages and
 * classifies codes as connection loss or key violation. EMySqlException builds its message from
 * the client text, optional format arguments and an extra text.
 */
#include "data/mysql/MyErrors.h"

#include <cctype>
#include <climits>

namespace orvane {

namespace {

// Indexed by code - 2000. The texts are the client's own and stay exactly as
// they are, doubled spaces included.
const char* const ClientErrors[48] = {
    "Unknown MySQL error",
    "Can't create UNIX socket (%d)",
    "Can't connect to local MySQL server through socket '%-.64s' (%d)",
    "Can't connect to MySQL server on '%s' (%d)",
    "Can't create TCP/IP socket (%d)",
    "Unknown MySQL Server Host '%-.64s' (%d)",
    "MySQL server has gone away",
    "Protocol mismatch. Server Version = %d Client Version = %d",
    "MySQL client run out of memory",
    "Wrong host info",
    "Localhost via UNIX socket",
    "%-.64s via TCP/IP",
    "Error in server handshake",
    "Lost connection to MySQL server during query",
    "Commands out of sync;  You can't run this command now",
    "%-.64s via named pipe",
    "Can't wait for named pipe to host: %s  pipe: %s (%s)",
    "Can't open named pipe to host: %s  pipe: %s (%s)",
    "Can't set state of named pipe to host: %s  pipe: %s (%s)",
    "Can't initialize character set %s (path: %s)",
    "Got packet bigger than 'max_allowed_packet'",
    "Embedded server",
    "Error on SHOW SLAVE STATUS:",
    "Error on SHOW SLAVE HOSTS:",
    "Error connecting to slave:",
    "Error connecting to master:",
    "SSL connection error",
    "Malformed packet",
    "Invalid use of null pointer",
    "Statement not prepared",
    "Not all parameters data supplied",
    "Data truncated",
    "No parameters exists in the statement",
    "Invalid parameter number",
    "Can't send long data for non string or binary data types (parameter: %s)",
    "Using unsupported buffer type: %s  (parameter: %s)",
    "Shared memory (%s)",
    "Can't open shared memory. Request event don't create  (%s)",
    "Can't open shared memory. Answer event don't create  (%s)",
    "Can't open shared memory. File mapping don't create  (%s)",
    "Can't open shared memory. Map of memory don't create  (%s)",
    "Can't open shared memory. File mapping don't create for client (%s)",
    "Can't open shared memory. Map of memory don't create for client (%s)",
    "Can't open shared memory. %s event don't create for client (%s)",
    "Can't open shared memory. Server abandoded and don't sent the answer event (%s)",
    "Can't open shared memory. Can't send the request event to server (%s)",
    "Wrong or unknown protocol",
    "Invalid connection handle",
};

// The server ends a syntax-error text with the line where parsing stopped:
// take the last run of digits, 0 when there is none or it does not fit.
int LastNumberIn(const std::string& message) {
    size_t end = message.size();
    while (end > 0 && !std::isdigit(static_cast<unsigned char>(message[end - 1]))) --end;
    size_t begin = end;
    while (begin > 0 && std::isdigit(static_cast<unsigned char>(message[begin - 1]))) --begin;
    if (begin == end) return 0;
    long long value = 0;
    for (size_t i = begin; i < end; ++i) {
        value = value * 10 + (message[i] - '0');
        // Checked after every digit, so value stays below ten times INT_MAX plus 9 and never
        // overflows long long; an over-long number gives 0, not a truncated line.
        if (value > INT_MAX) return 0;
    }
    return int(value);
}

}  // namespace

// The authentication plugin errors of later clients, numbered as theirs.
struct TLaterClientError {
    int Code;
    const char* Text;
};
const TLaterClientError LaterClientErrors[] = {
    {CR_AUTH_PLUGIN_CANNOT_LOAD, "Authentication plugin '%s' cannot be loaded: %s"},
    {CR_AUTH_PLUGIN_ERR, "Authentication plugin '%s' reported error: %s"},
};

const char* ClientErrorText(int code) {
    // Checked first because 2059 and 2061 lie outside the 2000..2047 range of the table.
    for (const auto& e : LaterClientErrors)
        if (e.Code == code) return e.Text;
    // Code 2047 maps to the last of the 48 entries; codes of 2048 and above, and any code below
    // 2000, give an empty text.
    if (code < 2000 || code > 2047) return "";
    return ClientErrors[code - 2000];
}

EMyError::EMyError(int errorCode, std::string message, TObject* component)
    : EDAError(errorCode, std::move(message), component) {
    // Only a parse error carries a line; for every other code FLineNumber stays 0 unless
    // SetLineNumber is called.
    if (errorCode == ER_PARSE_ERROR) FLineNumber = LastNumberIn(Message());
}

bool EMyError::MeansConnectionLost() const {
    // Server shutdown (1053) and the client's host, gone-away and lost-connection errors (2003,
    // 2006, 2013) count as a lost connection; every other code does not.
    switch (ErrorCode()) {
    case ER_SERVER_SHUTDOWN:
    case CR_CONN_HOST_ERROR:
    case CR_SERVER_GONE_ERROR:
    case CR_SERVER_LOST:
        return true;
    }
    return false;
}

bool EMyError::MeansKeyViolation() const { return ErrorCode() == ER_DUP_ENTRY; }

EMySqlException::EMySqlException(int errorCode)
    : Exception(ClientErrorText(errorCode)), FErrorCode(errorCode) {}

EMySqlException::EMySqlException(int errorCode, const std::string& additional)
    : EMySqlException(errorCode, additional, {}) {}

EMySqlException::EMySqlException(int errorCode, const std::string& additional,
                                 std::initializer_list<FormatArg> args)
    : FErrorCode(errorCode) {
    std::string text = Format(ClientErrorText(errorCode), args);
    if (!additional.empty()) {
        // For a failed connect to a host, the additional text replaces the client text entirely;
        // otherwise it follows on a new line, so code 2013 with "timeout" gives "Lost connection
        // to MySQL server during query\r\ntimeout".
        if (errorCode == CR_CONN_HOST_ERROR)
            text = additional;
        else
            text += "\r\n" + additional;
    }
    SetMessage(std::move(text));
}

}  // namespace orvane
