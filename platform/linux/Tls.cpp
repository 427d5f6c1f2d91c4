// The TLS client over OpenSSL. The records travel through a BIO of our own
// whose read and write call the channel, so the transport underneath keeps
// its time-outs and its error texts.
#include "platform/Tls.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>

namespace orvane {

namespace {

struct TSslCtxFree {
    void operator()(SSL_CTX* p) const { SSL_CTX_free(p); }
};
struct TSslFree {
    void operator()(SSL* p) const { SSL_free(p); }
};

// The library's reason for the oldest error queued on this thread (the
// queue is emptied), or the fallback when none is queued.
std::string TakeLibraryReason(const char* fallback) {
    unsigned long first = ERR_get_error();
    ERR_clear_error();
    if (first == 0) return fallback;
    const char* reason = ERR_reason_error_string(first);
    if (reason && *reason) return reason;
    char text[256];
    ERR_error_string_n(first, text, sizeof text);
    return text;
}

// Certificate check failures in words an administrator looks for first,
// followed by the library's own text.
struct TVerifyReason {
    long Code;
    const char* Words;
};
constexpr TVerifyReason VerifyReasons[] = {
    {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, "unknown CA"},
    {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT, "unknown CA"},
    {X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN, "unknown CA"},
    {X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, "unknown CA"},
    {X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE, "unknown CA"},
    {X509_V_ERR_CERT_UNTRUSTED, "unknown CA"},
    {X509_V_ERR_HOSTNAME_MISMATCH, "name mismatch"},
    {X509_V_ERR_IP_ADDRESS_MISMATCH, "name mismatch"},
    {X509_V_ERR_CERT_HAS_EXPIRED, "certificate expired"},
    {X509_V_ERR_CERT_NOT_YET_VALID, "certificate not yet valid"},
    {X509_V_ERR_CERT_SIGNATURE_FAILURE, "bad certificate signature"},
};

std::string VerifyFailure(long code) {
    std::string text = "certificate verify failed: ";
    std::string library = X509_verify_cert_error_string(code);
    for (const TVerifyReason& r : VerifyReasons)
        if (r.Code == code) return text + r.Words + " (" + library + ")";
    return text + library;
}

bool IsIPv4(const std::string& host) {
    in_addr a{};
    return inet_pton(AF_INET, host.c_str(), &a) == 1;
}

// The cipher string split in two: TLS 1.3 suites (TLS_...) and the rest.
void SplitCipherList(const std::string& list, std::string& tls13, std::string& older) {
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find_first_of(":, ", start);
        if (end == std::string::npos) end = list.size();
        std::string name = list.substr(start, end - start);
        if (!name.empty()) {
            std::string& into = name.rfind("TLS_", 0) == 0 ? tls13 : older;
            if (!into.empty()) into += ':';
            into += name;
        }
        start = end + 1;
    }
}

class TOpenSslClient : public TTlsClient {
public:
    explicit TOpenSslClient(TTlsChannel channel) : FChannel(std::move(channel)) {}
    ~TOpenSslClient() override = default;

    void Start(const TTlsClientOptions& options);

    int Read(uint8_t* buffer, int count) override;
    int Write(const uint8_t* buffer, int count) override;
    bool HasPending() override { return FSsl && SSL_has_pending(FSsl.get()) == 1; }
    void Shutdown() override;
    std::string CipherName() override {
        const SSL_CIPHER* c = FSsl ? SSL_get_current_cipher(FSsl.get()) : nullptr;
        return c ? SSL_CIPHER_get_name(c) : "";
    }
    std::string ProtocolName() override { return FSsl ? SSL_get_version(FSsl.get()) : ""; }

private:
    static BIO_METHOD* ChannelMethod();
    static int BioWrite(BIO* bio, const char* data, int length);
    static int BioRead(BIO* bio, char* data, int length);
    static long BioCtrl(BIO* bio, int command, long number, void* pointer);

    void Configure(const TTlsClientOptions& options);

    TTlsChannel FChannel;
    std::unique_ptr<SSL_CTX, TSslCtxFree> FCtx;
    std::unique_ptr<SSL, TSslFree> FSsl;
    bool FChannelEnded = false;  // a receive or send on the channel gave nothing
    bool FBroken = false;        // no more records may be sent (no closing alert)
};

BIO_METHOD* TOpenSslClient::ChannelMethod() {
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "orvane channel");
        BIO_meth_set_write(m, BioWrite);
        BIO_meth_set_read(m, BioRead);
        BIO_meth_set_ctrl(m, BioCtrl);
        BIO_meth_set_create(m, [](BIO* b) {
            BIO_set_init(b, 1);
            return 1;
        });
        return m;
    }();
    return method;
}

int TOpenSslClient::BioWrite(BIO* bio, const char* data, int length) {
    auto* self = static_cast<TOpenSslClient*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    if (self->FChannel.Send(reinterpret_cast<const uint8_t*>(data), length)) return length;
    self->FChannelEnded = true;
    return -1;
}

int TOpenSslClient::BioRead(BIO* bio, char* data, int length) {
    auto* self = static_cast<TOpenSslClient*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    int n = self->FChannel.Receive(reinterpret_cast<uint8_t*>(data), length);
    if (n > 0) return n;
    self->FChannelEnded = true;
    return 0;
}

long TOpenSslClient::BioCtrl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

void TOpenSslClient::Configure(const TTlsClientOptions& options) {
    FCtx.reset(SSL_CTX_new(TLS_client_method()));
    if (!FCtx) throw ETlsFailure("cannot create a TLS context: " + TakeLibraryReason("out of memory"));
    SSL_CTX* ctx = FCtx.get();
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    // Records are read as whole as the channel gives them: one receive
    // brings several records of a large result instead of two per record,
    SSL_CTX_set_read_ahead(ctx, 1);
    // ... and up to four full records at a time (the server writes a large
    // result in pieces of about 16 KB).
    SSL_CTX_set_default_read_buffer_len(ctx, 4 * (16384 + 512));
    SSL_CTX_set_mode(ctx, SSL_MODE_AUTO_RETRY);

    if (!options.CipherList.empty()) {
        std::string tls13, older;
        SplitCipherList(options.CipherList, tls13, older);
        // Only TLS 1.3 suites named: TLS 1.3 only. Only older names: TLS 1.3
        // (whose suites the names cannot choose) is left out, so that the
        // list decides.
        if (older.empty()) {
            SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
        } else {
            SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
            if (SSL_CTX_set_cipher_list(ctx, older.c_str()) != 1) {
                ERR_clear_error();
                throw ETlsFailure("no cipher of the list '" + options.CipherList + "' is known");
            }
        }
        if (!tls13.empty()) {
            SSL_CTX_set_max_proto_version(ctx, 0);
            if (SSL_CTX_set_ciphersuites(ctx, tls13.c_str()) != 1) {
                ERR_clear_error();
                throw ETlsFailure("no cipher of the list '" + options.CipherList + "' is known");
            }
        }
    }

    bool verify = !options.CAFile.empty() || options.VerifySystemStore;
    if (!options.CAFile.empty()) {
        if (SSL_CTX_load_verify_locations(ctx, options.CAFile.c_str(), nullptr) != 1)
            throw ETlsFailure("cannot read the CA file '" + options.CAFile + "': " +
                              TakeLibraryReason("no certificate found"));
    } else if (options.VerifySystemStore) {
        if (SSL_CTX_set_default_verify_paths(ctx) != 1)
            throw ETlsFailure("cannot read the system's certificate store: " + TakeLibraryReason("unknown"));
    }
    SSL_CTX_set_verify(ctx, verify ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, nullptr);

    if (!options.CertFile.empty() || !options.KeyFile.empty()) {
        const std::string& cert = options.CertFile.empty() ? options.KeyFile : options.CertFile;
        const std::string& key = options.KeyFile.empty() ? options.CertFile : options.KeyFile;
        if (SSL_CTX_use_certificate_chain_file(ctx, cert.c_str()) != 1)
            throw ETlsFailure("cannot read the client certificate '" + cert + "': " +
                              TakeLibraryReason("no certificate found"));
        if (SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1)
            throw ETlsFailure("cannot read the client key '" + key + "': " + TakeLibraryReason("no key found"));
        if (SSL_CTX_check_private_key(ctx) != 1)
            throw ETlsFailure("the client key does not match the client certificate: " +
                              TakeLibraryReason("mismatch"));
    }

    FSsl.reset(SSL_new(ctx));
    if (!FSsl) throw ETlsFailure("cannot create a TLS session: " + TakeLibraryReason("out of memory"));
    SSL* ssl = FSsl.get();
    const std::string& host = options.HostName;
    bool ip = IsIPv4(host);
    // A DNS name goes into the greeting (SNI); an address may not.
    if (!host.empty() && !ip) SSL_set_tlsext_host_name(ssl, host.c_str());
    if (verify && !host.empty()) {
        X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        int ok = ip ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str())
                    : X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
        if (ok != 1) throw ETlsFailure("cannot check the host name '" + host + "'");
    }
    BIO* bio = BIO_new(ChannelMethod());
    if (!bio) throw ETlsFailure("cannot create a TLS channel: " + TakeLibraryReason("out of memory"));
    BIO_set_data(bio, this);
    SSL_set_bio(ssl, bio, bio);  // the session owns the BIO from here
}

void TOpenSslClient::Start(const TTlsClientOptions& options) {
    ERR_clear_error();
    Configure(options);
    SSL* ssl = FSsl.get();
    int rc = SSL_connect(ssl);
    if (rc == 1) return;
    FBroken = true;
    long verify = SSL_get_verify_result(ssl);
    if (verify != X509_V_OK) {
        ERR_clear_error();
        throw ETlsFailure(VerifyFailure(verify));
    }
    // Nothing queued by the library: the channel ended or failed under it.
    if ((FChannelEnded || SSL_get_error(ssl, rc) == SSL_ERROR_SYSCALL) && ERR_peek_error() == 0)
        throw ETlsFailure("handshake failure: the connection ended during the TLS handshake");
    throw ETlsFailure("handshake failure: " + TakeLibraryReason("the server refused the TLS handshake"));
}

int TOpenSslClient::Read(uint8_t* buffer, int count) {
    FError.clear();
    if (!FSsl) return -1;
    int n = SSL_read(FSsl.get(), buffer, count);
    if (n > 0) return n;
    int error = SSL_get_error(FSsl.get(), n);
    FBroken = true;
    if (error == SSL_ERROR_ZERO_RETURN) return 0;
    // The channel ended under the record layer (the peer closed without a
    // closing alert, or the receive failed): told as the plain transport
    // tells it, whatever the library queued about the missing alert.
    if (FChannelEnded) {
        ERR_clear_error();
        return 0;
    }
    FError = TakeLibraryReason("TLS read failed");
    return -1;
}

int TOpenSslClient::Write(const uint8_t* buffer, int count) {
    FError.clear();
    if (!FSsl || FBroken) {
        FError = "the TLS session has ended";
        return -1;
    }
    if (count == 0) return 0;
    int n = SSL_write(FSsl.get(), buffer, count);
    if (n > 0) return n;
    FBroken = true;
    if (FChannelEnded && ERR_peek_error() == 0) return -1;
    FError = TakeLibraryReason("TLS write failed");
    return -1;
}

void TOpenSslClient::Shutdown() {
    if (!FSsl || FBroken) return;
    FBroken = true;
    SSL_shutdown(FSsl.get());
    ERR_clear_error();
}

}  // namespace

std::unique_ptr<TTlsClient> TTlsClient::Connect(const TTlsClientOptions& options, TTlsChannel channel) {
    auto client = std::make_unique<TOpenSslClient>(std::move(channel));
    client->Start(options);
    return client;
}

std::string TTlsClient::LibraryName() {
    // "OpenSSL 3.0.19 27 Jan 2026": the name and the version.
    std::string full = OpenSSL_version(OPENSSL_VERSION);
    size_t first = full.find(' ');
    size_t second = first == std::string::npos ? first : full.find(' ', first + 1);
    return second == std::string::npos ? full : full.substr(0, second);
}

}  // namespace orvane
