// The TLS transport: takes over a connected plain transport, runs the TLS
// client handshake over it and from then on moves encrypted bytes. The
// read-ahead buffer and the large-read path of the base sit above it, the
// plain transport's time-outs and error texts under it.
#pragma once

#include <memory>
#include <string>

#include "data/common/CRVio.h"
#include "runtime/SysUtils.h"

namespace orvane {

class TTlsClient;

// A TLS failure while connecting; the message is the reason.
class ETlsError : public Exception {
public:
    using Exception::Exception;
};

struct TTlsSettings {
    std::string CACert, Cert, Key, CipherList;
    bool VerifyServerCert = false;
    std::string HostName;
};

// Takes over a connected plain transport and runs the TLS client handshake over it.
// Throws ETlsError (an orvane::Exception subclass declared in this header) whose message is the reason.
std::unique_ptr<TCRVio> StartTls(std::unique_ptr<TCRVio> plain, const TTlsSettings& settings);
// The negotiated cipher's name of a TLS transport ("" when not TLS).
std::string TlsCipherName(TCRVio& vio);
// The TLS library in use ("OpenSSL 3.0.19", "SChannel").
std::string TlsLibraryName();

class TCRVioTls : public TCRVio {
public:
    // Owns the plain transport; Handshake makes it usable.
    explicit TCRVioTls(std::unique_ptr<TCRVio> plain);
    ~TCRVioTls() override;

    // Raises ETlsError with the reason; the transport is closed then.
    void Handshake(const TTlsSettings& settings);
    std::string CipherName() const;
    std::string ProtocolName() const;

    int GetTimeout() override { return FPlain->GetTimeout(); }
    void SetTimeout(int seconds) override { FPlain->SetTimeout(seconds); }
    // Sends the closing alert while the session is sound, then closes the
    // plain transport.
    void Close() override;
    int ReceiveOnce(uint8_t* buffer, int offset, int count) override;
    int SendOnce(const uint8_t* buffer, int offset, int count) override;
    bool WaitReadable(int seconds) override;

private:
    std::unique_ptr<TCRVio> FPlain;
    std::unique_ptr<TTlsClient> FClient;
    // The plain transport's text of its last failure under the TLS layer.
    std::string FChannelError;
};

}  // namespace orvane
