/*
 * Layers TLS over a connected plain transport. Handshake wires the TLS client's send and receive
 * callbacks to the plain transport, and from then on ReceiveOnce and SendOnce go through the
 * client. FChannelError carries the plain transport's failure text up through the client, so
 * callers see the transport's own words instead of a generic TLS message. StartTls builds and
 * handshakes in one step, and a failed handshake closes both layers before raising ETlsError.
 */
#include "data/common/CRVioTls.h"

#include "platform/Tls.h"

namespace orvane {

TCRVioTls::TCRVioTls(std::unique_ptr<TCRVio> plain) : FPlain(std::move(plain)) {
    Assert(FPlain != nullptr, "TCRVioTls: no transport");
}

TCRVioTls::~TCRVioTls() { Close(); }

void TCRVioTls::Handshake(const TTlsSettings& settings) {
    // Empties only this layer's read-ahead buffer; the plain transport's buffer is left as it is,
    // hence the check below.
    TCRVio::Connect();
    TCRVio& plain = *FPlain;
    // The server speaks TLS only after it has read our request to switch:
    // plain bytes already waiting here would be lost.
    if (plain.Buffered() != 0) {
        Close();
        throw ETlsError("handshake failure: the server sent data before the TLS handshake");
    }
    TTlsChannel channel;
    // A short write counts as failure. The plain Write has already retried, so its LastError is
    // kept for the handshake's reason.
    channel.Send = [this](const uint8_t* bytes, int count) {
        int sent = FPlain->Write(bytes, 0, count);
        if (sent == count) return true;
        FChannelError = FPlain->LastError();
        return false;
    };
    channel.Receive = [this](uint8_t* buffer, int count) {
        // Receives straight from the plain transport, past its read-ahead buffer, which is why
        // that buffer must be empty first. A result of 0 or less records the plain transport's
        // reason.
        int n = FPlain->ReceiveOnce(buffer, 0, count);
        if (n <= 0) FChannelError = FPlain->LastError();
        return n;
    };
    TTlsClientOptions options;
    options.CAFile = settings.CACert;
    options.CertFile = settings.Cert;
    options.KeyFile = settings.Key;
    options.CipherList = settings.CipherList;
    options.VerifySystemStore = settings.VerifyServerCert;
    options.HostName = settings.HostName;
    try {
        // Cleared first so that only a transport failure during this handshake is added to the
        // reason.
        FChannelError.clear();
        FClient = TTlsClient::Connect(options, std::move(channel));
    } catch (const ETlsFailure& e) {
        std::string reason = e.Message();
        // A transport failure under the handshake (a time-out, a reset) is
        // told in the transport's own words.
        if (!FChannelError.empty()) reason += ": " + FChannelError;
        Close();
        throw ETlsError(reason.empty() ? std::string("handshake failure") : reason);
    }
}

std::string TCRVioTls::CipherName() const { return FClient ? FClient->CipherName() : ""; }

std::string TCRVioTls::ProtocolName() const { return FClient ? FClient->ProtocolName() : ""; }

void TCRVioTls::Close() {
    if (FClient) {
        FClient->Shutdown();
        FClient.reset();
    }
    FPlain->Close();
}

int TCRVioTls::ReceiveOnce(uint8_t* buffer, int offset, int count) {
    FLastError.clear();
    if (!FClient) {
        FLastError = "Error on data reading from the connection: the TLS session is closed";
        return 0;
    }
    FChannelError.clear();
    int n = FClient->Read(buffer + offset, count);
    if (n > 0) return n;
    // The transport's own text when it failed (a time-out keeps its code);
    // empty when the peer closed.
    if (!FChannelError.empty())
        FLastError = FChannelError;
    else if (n < 0)
        FLastError = "Error on data reading from the connection:\r\n" + FClient->Error();
    return 0;
}

int TCRVioTls::SendOnce(const uint8_t* buffer, int offset, int count) {
    FLastError.clear();
    if (!FClient) {
        FLastError = "Error on data writing to the connection: the TLS session is closed";
        return 0;
    }
    FChannelError.clear();
    int n = FClient->Write(buffer + offset, count);
    if (n > 0) return n;
    FLastError = !FChannelError.empty() ? FChannelError
                                        : "Error on data writing to the connection:\r\n" + FClient->Error();
    return 0;
}

bool TCRVioTls::WaitReadable(int seconds) {
    FLastError.clear();
    // Records the client has already decrypted wait in memory, not on the socket, so waiting on
    // the plain transport alone could miss them.
    if (FClient && FClient->HasPending()) return true;
    try {
        return FPlain->WaitReadable(seconds);
    } catch (const Exception&) {
        // Copies the plain transport's text so that this layer's LastError gives the same reason
        // as the exception.
        FLastError = FPlain->LastError();
        throw;
    }
}

std::unique_ptr<TCRVio> StartTls(std::unique_ptr<TCRVio> plain, const TTlsSettings& settings) {
    auto tls = std::make_unique<TCRVioTls>(std::move(plain));
    tls->Handshake(settings);
    return tls;
}

std::string TlsCipherName(TCRVio& vio) {
    // Only a TLS transport has a cipher; any other transport reports an empty name.
    auto* tls = dynamic_cast<TCRVioTls*>(&vio);
    return tls ? tls->CipherName() : "";
}

std::string TlsLibraryName() { return TTlsClient::LibraryName(); }

}  // namespace orvane
