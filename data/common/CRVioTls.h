// The TLS transport: a transport that runs TLS over an already connected
// plain one.
#pragma once

#include <memory>
#include <string>

#include "data/common/CRVio.h"
#include "runtime/SysUtils.h"

namespace orvane {

// A failure to set up or run TLS; the message is the reason.
class ETlsError : public Exception {
public:
    using Exception::Exception;
};

struct TTlsSettings {
    std::string CACert, Cert, Key, CipherList;
    bool VerifyServerCert = false;
    std::string HostName;
};

// Runs the TLS handshake over plain (which it takes over) and returns the
// encrypted transport. Raises ETlsError with the reason.
std::unique_ptr<TCRVio> StartTls(std::unique_ptr<TCRVio> plain, const TTlsSettings& settings);
// The negotiated cipher of a transport StartTls returned.
std::string TlsCipherName(TCRVio& vio);

}  // namespace orvane
