// The MySQL provider's error and the protocol client's exception, with the
// client error texts.
#pragma once

#include <initializer_list>
#include <string>

#include "data/common/DAErrors.h"

namespace orvane {

// Client error numbers the protocol client raises itself.
enum : int {
    CR_UNKNOWN_ERROR = 2000,
    CR_CONN_HOST_ERROR = 2003,
    CR_SERVER_GONE_ERROR = 2006,
    CR_VERSION_ERROR = 2007,
    CR_OUT_OF_MEMORY = 2008,
    CR_SERVER_HANDSHAKE_ERR = 2012,
    CR_SERVER_LOST = 2013,
    CR_COMMANDS_OUT_OF_SYNC = 2014,
    CR_NET_PACKET_TOO_LARGE = 2020,
    CR_SSL_CONNECTION_ERROR = 2026,
    CR_MALFORMED_PACKET = 2027,
    CR_NULL_POINTER = 2028,
    CR_WRONG_PROTOCOL = 2046,
    CR_AUTH_PLUGIN_CANNOT_LOAD = 2059,
    CR_AUTH_PLUGIN_ERR = 2061,
    ER_SERVER_SHUTDOWN = 1053,
    ER_DUP_ENTRY = 1062,
    ER_PARSE_ERROR = 1064,
    ER_NET_PACKETS_OUT_OF_ORDER = 1156,
    ER_NET_UNCOMPRESS_ERROR = 1157,
};

// The client text of a code in 2000..2047 or of the two authentication
// plugin errors (2059, 2061); empty for any other code.
const char* ClientErrorText(int code);

// The error the MySQL provider raises.
class EMyError : public EDAError {
public:
    // For 1064 the line number is the last run of digits in the message.
    EMyError(int errorCode, std::string message, TObject* component = nullptr);

    int LineNumber() const { return FLineNumber; }
    void SetLineNumber(int line) { FLineNumber = line; }

    bool MeansConnectionLost() const override;
    bool MeansKeyViolation() const override;
    std::shared_ptr<EDAError> Clone() const override { return std::make_shared<EMyError>(*this); }
    [[noreturn]] void Raise() const override { throw *this; }

private:
    int FLineNumber = 0;
};

// The protocol client's failure. It never passes the client interface: the
// interface stores code and message in the session instead.
class EMySqlException : public Exception {
public:
    explicit EMySqlException(int errorCode);
    EMySqlException(int errorCode, const std::string& additional);
    EMySqlException(int errorCode, const std::string& additional, std::initializer_list<FormatArg> args);

    int ErrorCode() const { return FErrorCode; }

private:
    int FErrorCode;
};

}  // namespace orvane
