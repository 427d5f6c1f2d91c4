// A TLS client over a byte channel that is already connected: the handshake,
// the check of the server's certificate, and encrypted reading and writing.
// Linux uses OpenSSL, Windows uses SChannel; nothing above this header sees
// either library.
//
// The certificate check is done here on both systems (chain to the given CA
// and the host name), not left to the library alone: some SChannel
// implementations complete a handshake with any certificate.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "runtime/SysUtils.h"

namespace orvane {

// A TLS failure; the message is the reason (never empty).
class ETlsFailure : public Exception {
public:
    using Exception::Exception;
};

struct TTlsClientOptions {
    // PEM file of the certificate authority the server's certificate must
    // chain to. Given: the chain and the host name are always checked.
    std::string CAFile;
    // PEM files of the client's certificate and private key (the key may be
    // in the certificate's file when KeyFile is empty).
    std::string CertFile;
    std::string KeyFile;
    // OpenSSL cipher string ("ECDHE-RSA-AES128-GCM-SHA256:..."); names that
    // start with TLS_ are TLS 1.3 suites. Empty: the library's defaults.
    std::string CipherList;
    // Without CAFile: check chain and host name against the system's store.
    // Neither given: the connection is encrypted but the server unchecked.
    bool VerifySystemStore = false;
    // The host connected to: a dotted IPv4 address or a DNS name.
    std::string HostName;
};

// The connected transport the TLS records travel over.
struct TTlsChannel {
    // Sends all the bytes; false when that failed.
    std::function<bool(const uint8_t* bytes, int count)> Send;
    // One receive: the count received, or 0 when the peer has closed or
    // the receive failed (time-out included).
    std::function<int(uint8_t* buffer, int count)> Receive;
};

class TTlsClient {
public:
    TTlsClient() = default;
    TTlsClient(const TTlsClient&) = delete;
    TTlsClient& operator=(const TTlsClient&) = delete;
    virtual ~TTlsClient() = default;

    // Runs the client handshake over the channel and checks the server as
    // the options ask. Raises ETlsFailure with the reason.
    static std::unique_ptr<TTlsClient> Connect(const TTlsClientOptions& options, TTlsChannel channel);
    // The library's name and version ("OpenSSL 3.0.19", "SChannel").
    static std::string LibraryName();

    // Decrypted bytes: the count (> 0), 0 when the peer has closed, -1 on
    // failure (Error() says why; a failing channel gives no text of its own).
    virtual int Read(uint8_t* buffer, int count) = 0;
    // Encrypts and sends all the bytes: count, or -1 on failure.
    virtual int Write(const uint8_t* buffer, int count) = 0;
    // True when decrypted or received bytes are waiting to be read, so that
    // waiting on the channel would be wrong.
    virtual bool HasPending() = 0;
    // Sends the closing alert; failures are ignored.
    virtual void Shutdown() = 0;
    // The negotiated cipher suite in OpenSSL's naming
    // ("ECDHE-RSA-AES256-GCM-SHA384", "TLS_AES_256_GCM_SHA384").
    virtual std::string CipherName() = 0;
    // "TLSv1.2", "TLSv1.3".
    virtual std::string ProtocolName() = 0;

    const std::string& Error() const { return FError; }

protected:
    std::string FError;
};

}  // namespace orvane
