// The TLS client over SChannel (SSPI). The handshake tokens and records
// travel through the channel, so the transport underneath keeps its
// time-outs and error texts. The server's certificate is checked here with
// CryptoAPI (chain to the given CA, then the host name against the
// certificate's names), never left to SChannel: some implementations of it
// complete a handshake with any certificate.
//
// Cipher list: SChannel takes no cipher strings. The list's names are
// turned into the algorithms SChannel can be limited to (bulk cipher, key
// exchange, hash: palgSupportedAlgs), and after the handshake the suite
// negotiated must be one the list names (when the list holds only plain
// suite names), so that a list is never silently ignored.
#include "platform/Tls.h"

#include "platform/windows/WindowsSdk.h"

#define SECURITY_WIN32
#include <security.h>
#include <schannel.h>
#include <wincrypt.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace orvane {

namespace {

// ------------------------------------------------------------ texts

struct TStatusWords {
    SECURITY_STATUS Status;
    const char* Words;
};
// Looked up by StatusText before the system's message text, so these words replace the system's
// only for the codes listed; any other status falls through to FormatMessageA.
const TStatusWords StatusWords[] = {
    {SEC_E_INTERNAL_ERROR, "the server refused the TLS handshake"},
    {SEC_E_ILLEGAL_MESSAGE, "the server sent an illegal TLS message"},
    {SEC_E_ALGORITHM_MISMATCH, "no cipher in common with the server"},
    {SEC_E_UNSUPPORTED_FUNCTION, "no TLS version in common with the server"},
    {SEC_E_INVALID_TOKEN, "the server did not answer with TLS"},
    {SEC_E_MESSAGE_ALTERED, "a TLS record was altered"},
    {SEC_E_DECRYPT_FAILURE, "a TLS record could not be decrypted"},
    {SEC_E_NO_CREDENTIALS, "no usable client credentials"},
    {SEC_E_SECPKG_NOT_FOUND, "SChannel is not available"},
    {SEC_E_UNTRUSTED_ROOT, "unknown CA"},
    {SEC_E_WRONG_PRINCIPAL, "name mismatch"},
    {SEC_E_CERT_EXPIRED, "certificate expired"},
    {SEC_I_INCOMPLETE_CREDENTIALS, "the server asks for a client certificate"},
};

// Formats as eight upper-case hex digits after 0x, e.g. 255 gives "0x000000FF"; the 16-byte buffer
// holds those ten characters and the terminator.
std::string Hex32(unsigned long value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", value);
    return text;
}

// Both branches end with the status in hex, so a message shown to a user still carries the exact
// code. Example: a system text "Some text.\r\n" is trimmed to "Some text" and returned as "Some
// text (0x...)". When FormatMessageA finds nothing, "TLS error" is used instead.
std::string StatusText(SECURITY_STATUS status) {
    for (const TStatusWords& w : StatusWords)
        if (w.Status == status) return std::string(w.Words) + " (" + Hex32((unsigned long)status) + ")";
    char* buffer = nullptr;
    DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, DWORD(status), 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
    // n is the count of characters written, so the text is built from it rather than from a
    // terminator.
    std::string text = n && buffer ? std::string(buffer, n) : std::string("TLS error");
    if (buffer) LocalFree(buffer);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == '.')) text.pop_back();
    return text + " (" + Hex32((unsigned long)status) + ")";
}

// Converts through the ANSI code page with the usual two calls: the first measures, the second
// fills. An empty input returns at once, because a zero length would make the first call fail.
std::wstring Wide(const std::string& text) {
    if (text.empty()) return std::wstring();
    int n = MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring w(size_t(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), w.data(), n);
    return w;
}

// Binary mode keeps the bytes as stored; false comes only when the file cannot be opened, and an
// empty file gives true with empty content.
bool ReadFile(const std::string& path, std::string& content) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    std::ostringstream out;
    out << f.rdbuf();
    content = out.str();
    return true;
}

// The DER bytes of each PEM block with the given label in the text.
std::vector<std::vector<BYTE>> PemBlocks(const std::string& text, const std::string& label) {
    std::vector<std::vector<BYTE>> blocks;
    const std::string begin = "-----BEGIN " + label + "-----";
    const std::string end = "-----END " + label + "-----";
    // The search resumes after each END marker, so blocks come out in file order; a file with two
    // certificates yields two DER vectors. A BEGIN without a matching END ends the search, and
    // text between blocks is ignored.
    size_t at = 0;
    for (;;) {
        size_t b = text.find(begin, at);
        if (b == std::string::npos) break;
        size_t e = text.find(end, b);
        if (e == std::string::npos) break;
        e += end.size();
        std::string block = text.substr(b, e - b);
        DWORD size = 0;
        // The first call only measures (null output). A block that fails either call, or decodes
        // to zero bytes, is skipped without error, so a damaged block just drops out of the
        // result.
        if (CryptStringToBinaryA(block.c_str(), DWORD(block.size()), CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr,
                                 nullptr) &&
            size > 0) {
            std::vector<BYTE> der(size);
            if (CryptStringToBinaryA(block.c_str(), DWORD(block.size()), CRYPT_STRING_BASE64HEADER, der.data(), &size,
                                     nullptr, nullptr)) {
                der.resize(size);
                blocks.push_back(std::move(der));
            }
        }
        at = e;
    }
    return blocks;
}

// A DER element: its tag, where its contents start and their length.
struct TDer {
    BYTE Tag = 0;
    size_t Start = 0;
    size_t Length = 0;
};

// Reads one tag and a short- or long-form length. Example: bytes 30 82 01 0A at position at give
// Tag 0x30, length 0x010A = 266 and Start at+4. Long forms with zero or more than four length
// bytes are refused, and false comes whenever the header or the contents would run past the
// buffer, so callers can chain reads without bounds checks of their own.
bool ReadDer(const std::vector<BYTE>& der, size_t at, TDer& out) {
    if (at + 2 > der.size()) return false;
    out.Tag = der[at];
    size_t length = der[at + 1];
    size_t pos = at + 2;
    if (length & 0x80) {
        size_t bytes = length & 0x7F;
        if (bytes == 0 || bytes > 4 || pos + bytes > der.size()) return false;
        length = 0;
        // The length bytes are big-endian, most significant first.
        for (size_t i = 0; i < bytes; ++i) length = (length << 8) | der[pos + i];
        pos += bytes;
    }
    if (pos + length > der.size()) return false;
    out.Start = pos;
    out.Length = length;
    return true;
}

// The PKCS#1 RSA key inside a PKCS#8 PrivateKeyInfo: SEQUENCE { INTEGER
// version, SEQUENCE algorithm, OCTET STRING key }. (CryptoAPI decodes
// PKCS#1 keys; not every implementation decodes PKCS#8.)
bool UnwrapPkcs8(const std::vector<BYTE>& der, std::vector<BYTE>& rsa) {
    // Each element is read where the previous one ends: version after the outer header, algorithm
    // after version, key after algorithm. Each step checks only the element's tag and bounds.
    TDer outer, version, algorithm, key;
    if (!ReadDer(der, 0, outer) || outer.Tag != 0x30) return false;
    if (!ReadDer(der, outer.Start, version) || version.Tag != 0x02) return false;
    if (!ReadDer(der, version.Start + version.Length, algorithm) || algorithm.Tag != 0x30) return false;
    if (!ReadDer(der, algorithm.Start + algorithm.Length, key) || key.Tag != 0x04) return false;
    // The OCTET STRING's contents are the PKCS#1 key bytes that LoadClientCertificate decodes.
    rsa.assign(der.begin() + std::ptrdiff_t(key.Start), der.begin() + std::ptrdiff_t(key.Start + key.Length));
    return true;
}

// ------------------------------------------------------------ cipher names

struct TAlgName {
    ALG_ID Alg;
    const char* Name;
};

// OpenSSL's name of the suite SChannel negotiated, from the connection's
// algorithms (CONNECTION_INFO) and, for the mode and the signature, the
// suite's own name where the implementation gives it (CIPHER_INFO).
std::string OpenSslSuiteName(const SecPkgContext_ConnectionInfo& info, const std::wstring& suite) {
    // The suite name is empty when the cipher-info query failed; then neither GCM nor ECDSA is
    // detected and an ECDHE exchange is named ECDHE-RSA. Example: an ECDH_EPHEM exchange, AES_256,
    // SHA_384 and a suite name holding ECDSA and _GCM give "ECDHE-ECDSA-AES256-GCM-SHA384".
    bool gcm = suite.find(L"_GCM") != std::wstring::npos;
    bool ecdsa = suite.find(L"ECDSA") != std::wstring::npos;
    std::string name;
    switch (info.aiExch) {
    case CALG_ECDH_EPHEM: name = ecdsa ? "ECDHE-ECDSA-" : "ECDHE-RSA-"; break;
    case CALG_DH_EPHEM: name = "DHE-RSA-"; break;
    default: break;  // RSA key exchange: no prefix
    }
    switch (info.aiCipher) {
    case CALG_AES_128: name += "AES128"; break;
    case CALG_AES_256: name += "AES256"; break;
    case CALG_3DES: name += "DES-CBC3"; break;
    // An unknown cipher gets a name that no cipher list holds, so Start's final check rejects it
    // whenever a list of plain names was given.
    default: name += "ALG" + std::to_string(info.aiCipher); break;
    }
    if (gcm) name += "-GCM";
    switch (info.aiHash) {
    case CALG_SHA1: name += "-SHA"; break;
    case CALG_SHA_256: name += "-SHA256"; break;
    case CALG_SHA_384: name += "-SHA384"; break;
    default: break;
    }
    return name;
}

// The algorithms the names of a cipher list allow; false when a name is
// not a suite name made of known parts (OpenSSL's aliases such as HIGH have
// no SChannel equivalent).
bool ListAlgorithms(const std::vector<std::string>& names, std::vector<ALG_ID>& algs) {
    struct TPart {
        const char* Text;
        ALG_ID Alg;
    };
    // Matched as substrings of each name, so one name can add several algorithms. A name whose
    // only recognisable parts are missing from this table (for example one with no AES or 3DES
    // part) makes the whole list refused.
    static const TPart parts[] = {
        {"AES128", CALG_AES_128}, {"AES256", CALG_AES_256}, {"DES-CBC3", CALG_3DES},
        {"ECDHE", CALG_ECDH_EPHEM}, {"SHA384", CALG_SHA_384}, {"SHA256", CALG_SHA_256},
    };
    // algs accumulates across names without duplicates. Example: "ECDHE-RSA-AES128-GCM-SHA256"
    // adds AES_128, ECDH_EPHEM and SHA_256; "AES256-SHA" then adds AES_256, RSA_KEYX and SHA1.
    for (const std::string& n : names) {
        bool known = false;
        for (const TPart& p : parts)
            if (n.find(p.Text) != std::string::npos) {
                known = true;
                if (std::find(algs.begin(), algs.end(), p.Alg) == algs.end()) algs.push_back(p.Alg);
            }
        if (!known) return false;
        bool ephemeral = n.find("DHE") != std::string::npos;
        // A name starting with ECDHE means elliptic-curve ephemeral exchange; any other name
        // holding DHE means plain ephemeral Diffie-Hellman; otherwise RSA key exchange is assumed.
        ALG_ID exchange = n.rfind("ECDHE", 0) == 0 ? CALG_ECDH_EPHEM : ephemeral ? CALG_DH_EPHEM : CALG_RSA_KEYX;
        if (std::find(algs.begin(), algs.end(), exchange) == algs.end()) algs.push_back(exchange);
        // Only a name ending in exactly "-SHA" allows SHA1; one ending in "-SHA256" does not.
        if (n.size() > 4 && n.compare(n.size() - 4, 4, "-SHA") == 0 &&
            std::find(algs.begin(), algs.end(), CALG_SHA1) == algs.end())
            algs.push_back(CALG_SHA1);
    }
    return true;
}

// Colons, commas and spaces all separate, and empty pieces are dropped: "A:B,,C" gives A, B, C,
// and an empty list gives no names. Running while start <= size takes the last piece after the
// final separator.
std::vector<std::string> SplitNames(const std::string& list) {
    std::vector<std::string> names;
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find_first_of(":, ", start);
        if (end == std::string::npos) end = list.size();
        if (end > start) names.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

// ------------------------------------------------------------ certificates

struct TCertFree {
    // Deleters for the CryptoAPI handles, so each is released on every exit path, throws included.
    void operator()(const CERT_CONTEXT* c) const { CertFreeCertificateContext(c); }
};
using TCert = std::unique_ptr<const CERT_CONTEXT, TCertFree>;

struct TStoreClose {
    void operator()(void* s) const { CertCloseStore(s, 0); }
};
using TStore = std::unique_ptr<void, TStoreClose>;

struct TChainFree {
    void operator()(const CERT_CHAIN_CONTEXT* c) const { CertFreeCertificateChain(c); }
};
struct TEngineFree {
    void operator()(void* e) const { CertFreeCertificateChainEngine(HCERTCHAINENGINE(e)); }
};

// The certificate's DNS names and IPv4 addresses from its subject
// alternative names; the common name when it has no DNS names.
void CertificateNames(const CERT_CONTEXT* cert, std::vector<std::string>& dns, std::vector<std::vector<BYTE>>& ips) {
    // A decoding failure of the extension is ignored and leaves both lists as they were, which
    // then falls back to the common name.
    const CERT_INFO* info = cert->pCertInfo;
    const CERT_EXTENSION* ext =
        CertFindExtension(szOID_SUBJECT_ALT_NAME2, info->cExtension, info->rgExtension);
    if (ext) {
        CERT_ALT_NAME_INFO* names = nullptr;
        DWORD size = 0;
        if (CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, ext->Value.pbData, ext->Value.cbData,
                                CRYPT_DECODE_ALLOC_FLAG, nullptr, &names, &size)) {
            for (DWORD i = 0; i < names->cAltEntry; ++i) {
                const CERT_ALT_NAME_ENTRY& e = names->rgAltEntry[i];
                if (e.dwAltNameChoice == CERT_ALT_NAME_DNS_NAME && e.pwszDNSName) {
                    std::string name;
                    // Characters outside ASCII become '?', so such a name can only match a host
                    // with '?' in the same place.
                    for (const wchar_t* p = e.pwszDNSName; *p; ++p) name += char(*p < 128 ? *p : '?');
                    dns.push_back(name);
                } else if (e.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS) {
                    // Addresses keep their stored length; a 16-byte entry can never equal the four
                    // bytes ParseIPv4 gives.
                    ips.emplace_back(e.IPAddress.pbData, e.IPAddress.pbData + e.IPAddress.cbData);
                }
            }
            LocalFree(names);
        }
    }
    // The common name is consulted only when no DNS alternative name exists, even if IP
    // alternative names were found.
    if (dns.empty()) {
        char cn[256] = {};
        // The return counts the terminator, so more than 1 means a non-empty name.
        if (CertGetNameStringA(cert, CERT_NAME_ATTR_TYPE, 0, const_cast<char*>(szOID_COMMON_NAME), cn, sizeof cn) > 1)
            dns.push_back(cn);
    }
}

// A DNS name against a certificate name: exact, or "*.rest" for one whole
// leftmost label.
bool NameMatches(const std::string& pattern, const std::string& host) {
    if (SameText(pattern, host)) return true;
    if (pattern.size() < 3 || pattern.compare(0, 2, "*.") != 0) return false;
    size_t dot = host.find('.');
    return dot != std::string::npos && dot > 0 && SameText(pattern.substr(1), host.substr(dot));
}

bool ParseIPv4(const std::string& host, std::vector<BYTE>& bytes) {
    unsigned a, b, c, d;
    char tail;
    if (std::sscanf(host.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) != 4) return false;
    if (a > 255 || b > 255 || c > 255 || d > 255) return false;
    bytes = {BYTE(a), BYTE(b), BYTE(c), BYTE(d)};
    return true;
}

// An IPv4 host is compared only with the certificate's IP entries, never with DNS names or the
// common name; any other host only with the DNS names. Returns on the first match and throws
// otherwise.
void CheckHostName(const CERT_CONTEXT* cert, const std::string& host) {
    std::vector<std::string> dns;
    std::vector<std::vector<BYTE>> ips;
    CertificateNames(cert, dns, ips);
    std::vector<BYTE> address;
    if (ParseIPv4(host, address)) {
        for (const auto& ip : ips)
            if (ip == address) return;
    } else {
        for (const std::string& name : dns)
            if (NameMatches(name, host)) return;
    }
    throw ETlsFailure("certificate verify failed: name mismatch (the server's certificate does not name " + host + ")");
}

struct TChainError {
    DWORD Bit;
    const char* Words;
};
// RaiseChainError reports the first entry whose bit is set, so table order decides which fault is
// named when several bits are set.
const TChainError ChainErrors[] = {
    {CERT_TRUST_IS_UNTRUSTED_ROOT, "unknown CA (the chain ends at an untrusted root)"},
    {CERT_TRUST_IS_PARTIAL_CHAIN, "unknown CA (unable to get local issuer certificate)"},
    {CERT_TRUST_IS_NOT_TIME_VALID, "certificate expired or not yet valid"},
    {CERT_TRUST_IS_NOT_SIGNATURE_VALID, "bad certificate signature"},
    {CERT_TRUST_IS_REVOKED, "certificate revoked"},
    {CERT_TRUST_IS_NOT_VALID_FOR_USAGE, "certificate not valid for a server"},
};

[[noreturn]] void RaiseChainError(DWORD status) {
    for (const TChainError& e : ChainErrors)
        if (status & e.Bit) throw ETlsFailure(std::string("certificate verify failed: ") + e.Words);
    // Bits outside the table are reported as raw hex.
    throw ETlsFailure("certificate verify failed: chain error " + Hex32(status));
}

// The server's chain against the CA file (only it is trusted) or the
// system's store; the host name is checked apart.
void CheckChain(const CERT_CONTEXT* leaf, const std::string& caFile) {
    // Locals are destroyed in reverse order: chain, then engine, then the CA contexts, then roots,
    // so the store outlives everything that refers to it.
    TStore roots;
    std::vector<TCert> cas;
    std::unique_ptr<void, TEngineFree> engine;
    if (!caFile.empty()) {
        std::string pem;
        if (!ReadFile(caFile, pem)) throw ETlsFailure("cannot read the CA file '" + caFile + "'");
        auto blocks = PemBlocks(pem, "CERTIFICATE");
        if (blocks.empty()) throw ETlsFailure("cannot read the CA file '" + caFile + "': no certificate found");
        // A memory store holding only the CA file's certificates.
        roots.reset(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
        if (!roots) throw ETlsFailure("cannot open a certificate store " + Hex32(GetLastError()));
        for (const auto& der : blocks) {
            const CERT_CONTEXT* added = nullptr;
            if (!CertAddEncodedCertificateToStore(roots.get(), X509_ASN_ENCODING, der.data(), DWORD(der.size()),
                                                  CERT_STORE_ADD_ALWAYS, &added))
                throw ETlsFailure("cannot read the CA file '" + caFile + "': " + Hex32(GetLastError()));
            // The contexts are kept so the chain's top can be compared with them after the policy
            // check.
            cas.emplace_back(added);
        }
        // The Windows 7 layout of the configuration (the build targets
        // Windows 7): the later, longer one is refused by some
        // implementations.
        CERT_CHAIN_ENGINE_CONFIG config{};
        config.cbSize = DWORD(sizeof config);
        // hExclusiveRoot makes the store the only trust anchors. Without a CA file the engine
        // stays null and the default engine, with the system's stores, is used.
        config.hExclusiveRoot = roots.get();
        HCERTCHAINENGINE made = nullptr;
        if (!CertCreateCertificateChainEngine(&config, &made))
            throw ETlsFailure("cannot create a certificate chain engine " + Hex32(GetLastError()));
        engine.reset(made);
    }
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    const CERT_CHAIN_CONTEXT* made = nullptr;
    // The leaf's own store is searched too, for intermediate certificates the server sent.
    if (!CertGetCertificateChain(HCERTCHAINENGINE(engine.get()), leaf, nullptr, leaf->hCertStore, &para, 0, nullptr,
                                 &made))
        throw ETlsFailure("certificate verify failed: no chain " + Hex32(GetLastError()));
    std::unique_ptr<const CERT_CHAIN_CONTEXT, TChainFree> chain(made);
    // The SSL policy alone passes a chain that stops short of any root:
    // the chain's own status must be clean too.
    DWORD status = chain->TrustStatus.dwErrorStatus &
                   ~DWORD(CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION);
    if (status != 0) RaiseChainError(status);
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.fdwChecks = 0x00001000;  // SECURITY_FLAG_IGNORE_CERT_CN_INVALID: the name is checked apart
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS result{};
    result.cbSize = sizeof result;
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy, &result))
        throw ETlsFailure("certificate verify failed: policy " + Hex32(GetLastError()));
    // Both codes are reported as an unknown CA.
    if (result.dwError == DWORD(CERT_E_UNTRUSTEDROOT) || result.dwError == DWORD(CERT_E_CHAINING))
        throw ETlsFailure("certificate verify failed: unknown CA (" + Hex32(result.dwError) + ")");
    if (result.dwError != 0) throw ETlsFailure("certificate verify failed: " + StatusText(LONG(result.dwError)));
    // With the system store there is nothing more to compare.
    if (cas.empty()) return;
    // The chain must end at one of the CA file's certificates.
    const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
    const CERT_CONTEXT* top = simple->rgpElement[simple->cElement - 1]->pCertContext;
    for (const TCert& ca : cas)
        if (CertCompareCertificate(X509_ASN_ENCODING, ca->pCertInfo, top->pCertInfo)) return;
    throw ETlsFailure("certificate verify failed: unknown CA (the chain does not end at the CA file's certificate)");
}

// ------------------------------------------------------------ the client

class TSChannelClient : public TTlsClient {
public:
    // Takes ownership of the channel; nothing is sent until Start.
    explicit TSChannelClient(TTlsChannel channel) : FChannel(std::move(channel)) {}
    ~TSChannelClient() override;

    void Start(const TTlsClientOptions& options);

    int Read(uint8_t* buffer, int count) override;
    int Write(const uint8_t* buffer, int count) override;
    // True while decrypted bytes wait in FPlain or received bytes wait in FIn to be decrypted.
    bool HasPending() override { return FPlainLength > 0 || FIn.size() > 0; }
    void Shutdown() override;
    std::string CipherName() override { return FCipher; }
    std::string ProtocolName() override { return FProtocol; }

private:
    void LoadClientCertificate(const TTlsClientOptions& options);
    void Handshake(const std::wstring& target);
    bool ReceiveMore();
    bool SendToken(const SecBuffer& token);
    void DescribeConnection();

    TTlsChannel FChannel;
    CredHandle FCred{};
    CtxtHandle FCtx{};
    // These two flags record which SSPI handles exist, so the destructor and Shutdown release or
    // use only live ones.
    bool FHaveCred = false;
    bool FHaveCtx = false;
    // Set by a failure, the server's close or Shutdown; afterwards Read returns 0 once FPlain is
    // drained and Write fails.
    bool FBroken = false;
    TCert FClientCert;
    // Name of the key container made for the client key; empty when none exists, which tells the
    // destructor there is nothing to delete.
    std::wstring FKeyContainer;
    // Filled after the handshake; Write relies on its header, trailer and maximum message sizes.
    SecPkgContext_StreamSizes FSizes{};
    // Received bytes not yet decrypted.
    std::vector<uint8_t> FIn;
    // Decrypted bytes not yet read: FPlain[FPlainStart..+FPlainLength].
    std::vector<uint8_t> FPlain;
    size_t FPlainStart = 0;
    size_t FPlainLength = 0;
    // Reused between Write calls to hold header, data and trailer of one record.
    std::vector<uint8_t> FOut;
    std::string FCipher;
    std::string FProtocol;
};

// The context goes before the credentials it was made from, and the certificate, whose key
// property names the container, is released before the container is deleted. CRYPT_DELETEKEYSET
// removes the container and its key; the handle is not used.
TSChannelClient::~TSChannelClient() {
    if (FHaveCtx) DeleteSecurityContext(&FCtx);
    if (FHaveCred) FreeCredentialsHandle(&FCred);
    FClientCert.reset();
    if (!FKeyContainer.empty()) {
        HCRYPTPROV prov = 0;
        CryptAcquireContextW(&prov, FKeyContainer.c_str(), MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_DELETEKEYSET);
    }
}

// The PEM certificate, and its RSA key imported into a key container of
// its own that the certificate points to (removed when the client ends).
void TSChannelClient::LoadClientCertificate(const TTlsClientOptions& options) {
    // Each file falls back to the other, so one PEM file holding both certificate and key can be
    // given as either.
    const std::string& certFile = options.CertFile.empty() ? options.KeyFile : options.CertFile;
    const std::string& keyFile = options.KeyFile.empty() ? options.CertFile : options.KeyFile;
    std::string pem;
    if (!ReadFile(certFile, pem)) throw ETlsFailure("cannot read the client certificate '" + certFile + "'");
    auto certs = PemBlocks(pem, "CERTIFICATE");
    if (certs.empty()) throw ETlsFailure("cannot read the client certificate '" + certFile + "': no certificate found");
    // Only the first CERTIFICATE block is used; any others in the file are ignored.
    FClientCert.reset(CertCreateCertificateContext(X509_ASN_ENCODING, certs[0].data(), DWORD(certs[0].size())));
    if (!FClientCert) throw ETlsFailure("cannot read the client certificate '" + certFile + "': " + Hex32(GetLastError()));

    if (!ReadFile(keyFile, pem)) throw ETlsFailure("cannot read the client key '" + keyFile + "'");
    std::vector<BYTE> rsa;
    auto pkcs1 = PemBlocks(pem, "RSA PRIVATE KEY");
    auto pkcs8 = PemBlocks(pem, "PRIVATE KEY");
    // A PKCS#1 block is preferred; a PKCS#8 block is unwrapped only when there is none. The PKCS#8
    // search cannot find PKCS#1 blocks, since their BEGIN marker text differs.
    if (!pkcs1.empty())
        rsa = pkcs1[0];
    else if (pkcs8.empty() || !UnwrapPkcs8(pkcs8[0], rsa))
        throw ETlsFailure("cannot read the client key '" + keyFile + "': no RSA private key found");
    BYTE* blob = nullptr;
    DWORD blobSize = 0;
    // Decodes into a CryptoAPI private key blob, allocated by the call and freed with LocalFree on
    // every path below.
    if (!CryptDecodeObjectEx(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, PKCS_RSA_PRIVATE_KEY, rsa.data(), DWORD(rsa.size()),
                             CRYPT_DECODE_ALLOC_FLAG, nullptr, &blob, &blobSize))
        throw ETlsFailure("cannot read the client key '" + keyFile + "': " + Hex32(GetLastError()));
    static std::atomic<unsigned> counter{0};
    // Process id plus a per-process counter keep names apart between processes and between clients
    // of one process. Example: the third client in process 1234 gets "orvane-tls-1234-3".
    FKeyContainer = L"orvane-tls-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++counter);
    HCRYPTPROV prov = 0;
    // CRYPT_NEWKEYSET fails when the name already exists. On failure the name is cleared so the
    // destructor does not delete a container this client never made.
    if (!CryptAcquireContextW(&prov, FKeyContainer.c_str(), MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_NEWKEYSET)) {
        DWORD error = GetLastError();
        LocalFree(blob);
        FKeyContainer.clear();
        throw ETlsFailure("cannot create a key container for the client key " + Hex32(error));
    }
    HCRYPTKEY key = 0;
    BOOL imported = CryptImportKey(prov, blob, blobSize, 0, 0, &key);
    // The error is taken before LocalFree and the other calls, which could change it.
    DWORD error = GetLastError();
    LocalFree(blob);
    // The key handle and provider are released at once; the key stays in the container, where it
    // is found through the certificate property set below.
    if (key) CryptDestroyKey(key);
    CryptReleaseContext(prov, 0);
    if (!imported) throw ETlsFailure("cannot import the client key '" + keyFile + "': " + Hex32(error));
    CRYPT_KEY_PROV_INFO info{};
    info.pwszContainerName = FKeyContainer.data();
    info.pwszProvName = const_cast<wchar_t*>(MS_ENH_RSA_AES_PROV_W);
    info.dwProvType = PROV_RSA_AES;
    info.dwKeySpec = AT_KEYEXCHANGE;
    // Links the certificate to the container, so the key can be used for it during the handshake.
    if (!CertSetCertificateContextProperty(FClientCert.get(), CERT_KEY_PROV_INFO_PROP_ID, 0, &info))
        throw ETlsFailure("cannot attach the client key to its certificate " + Hex32(GetLastError()));
}

// Appends the bytes of one Receive call to FIn; false when the channel returns zero or less, with
// FIn unchanged.
bool TSChannelClient::ReceiveMore() {
    uint8_t chunk[16384 + 512];
    int n = FChannel.Receive(chunk, int(sizeof chunk));
    if (n <= 0) return false;
    FIn.insert(FIn.end(), chunk, chunk + n);
    return true;
}

bool TSChannelClient::SendToken(const SecBuffer& token) {
    // An empty token counts as sent.
    if (token.cbBuffer == 0 || !token.pvBuffer) return true;
    return FChannel.Send(static_cast<const uint8_t*>(token.pvBuffer), int(token.cbBuffer));
}

void TSChannelClient::Handshake(const std::wstring& target) {
    // ISC_REQ_MANUAL_CRED_VALIDATION keeps SChannel from judging the server's certificate, which
    // CheckChain and CheckHostName do after the handshake. ISC_REQ_ALLOCATE_MEMORY makes SChannel
    // allocate out tokens, released with FreeContextBuffer.
    const DWORD request = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                          ISC_REQ_EXTENDED_ERROR | ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM |
                          ISC_REQ_MANUAL_CRED_VALIDATION;
    // An empty host name passes no target name.
    wchar_t* name = target.empty() ? nullptr : const_cast<wchar_t*>(target.c_str());
    ULONG attributes = 0;
    bool first = true;
    bool needInput = false;
    for (;;) {
        if (needInput) {
            if (!ReceiveMore())
                throw ETlsFailure("handshake failure: the connection ended during the TLS handshake");
            needInput = false;
        }
        SecBuffer in[2] = {{ULONG(FIn.size()), SECBUFFER_TOKEN, FIn.data()}, {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc inDesc = {SECBUFFER_VERSION, 2, in};
        SecBuffer out[1] = {{0, SECBUFFER_TOKEN, nullptr}};
        SecBufferDesc outDesc = {SECBUFFER_VERSION, 1, out};
        // The first call has no input and creates FCtx; later calls pass all of FIn plus an empty
        // buffer in which SChannel reports unused bytes as SECBUFFER_EXTRA.
        SECURITY_STATUS status =
            InitializeSecurityContextW(&FCred, first ? nullptr : &FCtx, name, request, 0, 0, first ? nullptr : &inDesc,
                                       0, first ? &FCtx : nullptr, &outDesc, &attributes, nullptr);
        // FHaveCtx is set only when the first call succeeded, so a failed first call leaves no
        // context for the destructor to delete.
        if (first && (status == SEC_I_CONTINUE_NEEDED || status == SEC_E_OK)) FHaveCtx = true;
        first = false;
        // A partial record: more bytes are read and the whole of FIn is offered again.
        if (status == SEC_E_INCOMPLETE_MESSAGE) {
            needInput = true;
            continue;
        }
        // The token is sent before the status is checked, so an alert SChannel produces with a
        // failure still reaches the server; the buffer is freed either way.
        bool sent = SendToken(out[0]);
        if (out[0].pvBuffer) FreeContextBuffer(out[0].pvBuffer);
        if (FAILED(status)) throw ETlsFailure("handshake failure: " + StatusText(status));
        if (!sent) throw ETlsFailure("handshake failure: the connection ended during the TLS handshake");
        // What the call did not use stays for the next one (or is the
        // first application data after the handshake).
        if (in[1].BufferType == SECBUFFER_EXTRA && in[1].cbBuffer > 0)
            FIn.erase(FIn.begin(), FIn.end() - std::ptrdiff_t(in[1].cbBuffer));
        else
            FIn.clear();
        if (status == SEC_E_OK) return;
        // SEC_I_INCOMPLETE_CREDENTIALS is a success code that FAILED lets through, so it needs its
        // own check to end the handshake with an error.
        if (status == SEC_I_INCOMPLETE_CREDENTIALS)
            throw ETlsFailure("handshake failure: " + StatusText(status));
        if (status != SEC_I_CONTINUE_NEEDED) throw ETlsFailure("handshake failure: " + StatusText(status));
        // Leftover bytes are offered on the next turn before any new read.
        needInput = FIn.empty();
    }
}

// A failed query leaves FCipher and FProtocol empty, which makes Start's cipher check fail
// whenever a list of plain names was given.
void TSChannelClient::DescribeConnection() {
    SecPkgContext_ConnectionInfo info{};
    if (QueryContextAttributesW(&FCtx, SECPKG_ATTR_CONNECTION_INFO, &info) != SEC_E_OK) return;
    SecPkgContext_CipherInfo cipher{};
    cipher.dwVersion = SECPKGCONTEXT_CIPHERINFO_V1;
    std::wstring suite;
    if (QueryContextAttributesW(&FCtx, SECPKG_ATTR_CIPHER_INFO, &cipher) == SEC_E_OK) suite = cipher.szCipherSuite;
    FCipher = OpenSslSuiteName(info, suite);
    struct TProtocolName {
        DWORD Bits;
        const char* Name;
    };
    static const TProtocolName protocols[] = {
        {SP_PROT_TLS1_2_CLIENT, "TLSv1.2"}, {SP_PROT_TLS1_1_CLIENT, "TLSv1.1"}, {SP_PROT_TLS1_CLIENT, "TLSv1"},
        {0x00002000 /* SP_PROT_TLS1_3_CLIENT */, "TLSv1.3"},
    };
    // Every matching entry overwrites, so when several bits are set the later entry in the table
    // wins.
    for (const TProtocolName& p : protocols)
        if (info.dwProtocol & p.Bits) FProtocol = p.Name;
}

// Order matters: the client certificate is loaded first because the credentials point at it, the
// credentials come before the handshake, stream sizes before any Write, then verification and last
// the cipher check. Any failure throws ETlsFailure.
void TSChannelClient::Start(const TTlsClientOptions& options) {
    bool hasKey = !options.CertFile.empty() || !options.KeyFile.empty();
    if (hasKey) LoadClientCertificate(options);
    // TLS 1.3 suites (TLS_...) cannot be chosen here: SChannel is asked for
    // TLS 1.2, the version every Windows since 7 offers.
    std::vector<std::string> names;
    bool tls13Named = false;
    // Example: "TLS_AES_128_GCM_SHA256:AES256-SHA" keeps only AES256-SHA; the TLS 1.3 name is
    // dropped because only TLS 1.2 is enabled below.
    for (const std::string& n : SplitNames(options.CipherList)) {
        if (n.rfind("TLS_", 0) == 0)
            tls13Named = true;
        else
            names.push_back(n);
    }
    if (tls13Named && names.empty())
        throw ETlsFailure("the cipher list '" + options.CipherList + "' names only TLS 1.3 suites, not offered here");
    std::vector<ALG_ID> algs;
    // An empty list sets no algorithm limit and no cipher check, leaving SChannel's own choice.
    bool plainNames = !names.empty();
    if (plainNames && !ListAlgorithms(names, algs))
        throw ETlsFailure("no cipher of the list '" + options.CipherList + "' is known here");

    SCHANNEL_CRED cred{};
    cred.dwVersion = SCHANNEL_CRED_VERSION;
    cred.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
    // SCH_CRED_NO_DEFAULT_CREDS keeps SChannel from choosing a client certificate itself when none
    // was loaded.
    cred.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
    // certs and algs must live until AcquireCredentialsHandleW returns, because cred only points
    // at them.
    const CERT_CONTEXT* certs[1] = {FClientCert.get()};
    if (FClientCert) {
        cred.cCreds = 1;
        cred.paCred = certs;
    }
    if (plainNames) {
        cred.cSupportedAlgs = DWORD(algs.size());
        cred.palgSupportedAlgs = algs.data();
    }
    TimeStamp expiry;
    SECURITY_STATUS status = AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND,
                                                       nullptr, &cred, nullptr, nullptr, &FCred, &expiry);
    if (status != SEC_E_OK) throw ETlsFailure("cannot set up TLS: " + StatusText(status));
    FHaveCred = true;

    Handshake(Wide(options.HostName));
    if (QueryContextAttributesW(&FCtx, SECPKG_ATTR_STREAM_SIZES, &FSizes) != SEC_E_OK)
        throw ETlsFailure("handshake failure: no stream sizes");
    DescribeConnection();

    // Without a CA file and without VerifySystemStore the server's certificate is not checked.
    if (!options.CAFile.empty() || options.VerifySystemStore) {
        const CERT_CONTEXT* remote = nullptr;
        if (QueryContextAttributesW(&FCtx, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &remote) != SEC_E_OK || !remote)
            throw ETlsFailure("certificate verify failed: the server sent no certificate");
        // The queried context is owned here and freed on return or throw.
        TCert leaf(remote);
        CheckChain(leaf.get(), options.CAFile);
        // The host name is checked only when one was given.
        if (!options.HostName.empty()) CheckHostName(leaf.get(), options.HostName);
    }
    // The negotiated suite, in the name OpenSslSuiteName builds, must appear verbatim among the
    // plain names. Example: a list "AES256-SHA" with a negotiated ECDHE suite fails here although
    // the handshake completed.
    if (plainNames && std::find(names.begin(), names.end(), FCipher) == names.end())
        throw ETlsFailure("handshake failure: the server chose " + FCipher + ", which the cipher list '" +
                          options.CipherList + "' does not name");
}

// Returns the bytes read, 0 at the end of the stream (the server's close, the channel's end or an
// earlier break), or -1 with FError set. Bytes left from an earlier record are served first, so
// FPlain is refilled only when empty.
int TSChannelClient::Read(uint8_t* buffer, int count) {
    FError.clear();
    for (;;) {
        if (FPlainLength > 0) {
            size_t n = std::min(FPlainLength, size_t(count));
            std::memcpy(buffer, FPlain.data() + FPlainStart, n);
            FPlainStart += n;
            FPlainLength -= n;
            return int(n);
        }
        if (FBroken) return 0;
        if (FIn.empty() && !ReceiveMore()) return 0;
        SecBuffer buffers[4] = {{ULONG(FIn.size()), SECBUFFER_DATA, FIn.data()},
                                {0, SECBUFFER_EMPTY, nullptr},
                                {0, SECBUFFER_EMPTY, nullptr},
                                {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc desc = {SECBUFFER_VERSION, 4, buffers};
        // DecryptMessage works in place on FIn; the four buffers come back as header, data,
        // trailer and any extra bytes of the next record.
        SECURITY_STATUS status = DecryptMessage(&FCtx, &desc, 0, nullptr);
        if (status == SEC_E_INCOMPLETE_MESSAGE) {
            if (!ReceiveMore()) return 0;
            continue;
        }
        // The server's closing alert ends the stream as 0 with no error.
        if (status == SEC_I_CONTEXT_EXPIRED) {
            FBroken = true;
            return 0;
        }
        if (status != SEC_E_OK) {
            FBroken = true;
            FError = status == SEC_I_RENEGOTIATE ? "the server asked for a new TLS handshake" : StatusText(status);
            return -1;
        }
        const SecBuffer* data = nullptr;
        const SecBuffer* extra = nullptr;
        for (const SecBuffer& b : buffers) {
            if (b.BufferType == SECBUFFER_DATA) data = &b;
            if (b.BufferType == SECBUFFER_EXTRA) extra = &b;
        }
        // The record was decrypted in place: copy out what the caller takes
        // now, keep the rest, then drop the record from the input.
        size_t got = data ? data->cbBuffer : 0;
        // Example: a record of 100 plain bytes with count 30 returns 30 now and keeps 70 in FPlain
        // for the next Read.
        size_t direct = std::min(got, size_t(count));
        if (direct > 0) std::memcpy(buffer, data->pvBuffer, direct);
        if (got > direct) {
            const uint8_t* rest = static_cast<const uint8_t*>(data->pvBuffer) + direct;
            FPlain.assign(rest, rest + (got - direct));
            FPlainStart = 0;
            FPlainLength = got - direct;
        }
        // data and extra point into FIn, so they are used before FIn is trimmed here.
        if (extra && extra->cbBuffer > 0)
            FIn.erase(FIn.begin(), FIn.end() - std::ptrdiff_t(extra->cbBuffer));
        else
            FIn.clear();
        if (direct > 0) return int(direct);
        // A record without data (a closing alert under some implementations,
        // which the peer's close then follows): read on.
    }
}

// Encrypts in records of at most cbMaximumMessage bytes: 40000 bytes with a maximum of 16384 go
// out as 16384, 16384 and 7232. Returns count when all are sent, or -1; records already sent stay
// sent.
int TSChannelClient::Write(const uint8_t* buffer, int count) {
    FError.clear();
    if (FBroken) {
        FError = "the TLS session has ended";
        return -1;
    }
    int done = 0;
    while (done < count) {
        ULONG chunk = ULONG(std::min<long>(long(count - done), long(FSizes.cbMaximumMessage)));
        FOut.resize(FSizes.cbHeader + chunk + FSizes.cbTrailer);
        std::memcpy(FOut.data() + FSizes.cbHeader, buffer + done, chunk);
        SecBuffer buffers[4] = {{FSizes.cbHeader, SECBUFFER_STREAM_HEADER, FOut.data()},
                                {chunk, SECBUFFER_DATA, FOut.data() + FSizes.cbHeader},
                                {FSizes.cbTrailer, SECBUFFER_STREAM_TRAILER, FOut.data() + FSizes.cbHeader + chunk},
                                {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc desc = {SECBUFFER_VERSION, 4, buffers};
        SECURITY_STATUS status = EncryptMessage(&FCtx, 0, &desc, 0);
        if (status != SEC_E_OK) {
            FBroken = true;
            FError = StatusText(status);
            return -1;
        }
        // The sizes EncryptMessage leaves, not the ones asked for: the
        // trailer is often shorter than the maximum.
        ULONG total = buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer;
        // When header or data came out shorter than asked, the trailer is moved down so the record
        // is contiguous before sending.
        if (buffers[0].cbBuffer + buffers[1].cbBuffer != FSizes.cbHeader + chunk)
            std::memmove(FOut.data() + buffers[0].cbBuffer + buffers[1].cbBuffer, buffers[2].pvBuffer,
                         buffers[2].cbBuffer);
        // A failed send leaves FError empty.
        if (!FChannel.Send(FOut.data(), int(total))) {
            FBroken = true;
            return -1;
        }
        done += int(chunk);
    }
    return count;
}

void TSChannelClient::Shutdown() {
    // Runs once: FBroken is set before anything is sent, so later Read and Write stop even when
    // the control token or the send fails.
    if (!FHaveCtx || FBroken) return;
    FBroken = true;
    DWORD type = SCHANNEL_SHUTDOWN;
    SecBuffer token = {sizeof type, SECBUFFER_TOKEN, &type};
    SecBufferDesc tokenDesc = {SECBUFFER_VERSION, 1, &token};
    if (ApplyControlToken(&FCtx, &tokenDesc) != SEC_E_OK) return;
    SecBuffer out = {0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc outDesc = {SECBUFFER_VERSION, 1, &out};
    ULONG attributes = 0;
    const DWORD request = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                          ISC_REQ_EXTENDED_ERROR | ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM;
    // After the shutdown token this call produces the closing message, which is sent without
    // waiting for the server's reply; failures are ignored.
    SECURITY_STATUS status = InitializeSecurityContextW(&FCred, &FCtx, nullptr, request, 0, 0, nullptr, 0, nullptr,
                                                        &outDesc, &attributes, nullptr);
    if (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED) SendToken(out);
    if (out.pvBuffer) FreeContextBuffer(out.pvBuffer);
}

}  // namespace

// Start throws on any failure; the unique_ptr then destroys the client, releasing its handles and
// key container.
std::unique_ptr<TTlsClient> TTlsClient::Connect(const TTlsClientOptions& options, TTlsChannel channel) {
    auto client = std::make_unique<TSChannelClient>(std::move(channel));
    client->Start(options);
    return client;
}

std::string TTlsClient::LibraryName() { return "SChannel"; }

}  // namespace orvane
