/*
 * Hashes data with SHA-256 through BCrypt and encrypts a short message under a server's PEM RSA
 * public key with CryptoAPI's OAEP padding. Each native handle lives in a small owner struct whose
 * destructor releases it, so Fail can throw at any step without leaking. RsaOaepEncrypt runs in
 * this order: it unwraps the PEM into DER, decodes either a PKCS#1 key or a SubjectPublicKeyInfo,
 * imports it, reads the key length, and then encrypts in a buffer sized to the modulus. Every
 * failure becomes an ECryptoError that carries the Windows error code.
 */
#include "platform/Crypto.h"

#include "platform/windows/WindowsSdk.h"

#include <bcrypt.h>
#include <wincrypt.h>

#include <algorithm>
#include <memory>

namespace orvane {

namespace {

[[noreturn]] void Fail(const std::string& what, unsigned long code) {
    throw ECryptoError(what + " (Windows error " + std::to_string(code) + ")");
}

struct TAlgorithm {
    BCRYPT_ALG_HANDLE Handle = nullptr;
    ~TAlgorithm() {
        if (Handle) BCryptCloseAlgorithmProvider(Handle, 0);
    }
};
struct THash {
    BCRYPT_HASH_HANDLE Handle = nullptr;
    ~THash() {
        if (Handle) BCryptDestroyHash(Handle);
    }
};
struct TProvider {
    HCRYPTPROV Handle = 0;
    ~TProvider() {
        if (Handle) CryptReleaseContext(Handle, 0);
    }
};
struct TKey {
    HCRYPTKEY Handle = 0;
    ~TKey() {
        if (Handle) CryptDestroyKey(Handle);
    }
};
struct TLocalFree {
    void operator()(void* p) const { LocalFree(p); }
};

// The DER bytes inside the PEM armour.
std::vector<uint8_t> PemToDer(const std::string& pem) {
    // The first call passes no buffer and only reports in n how many bytes the decoded DER needs.
    DWORD n = 0;
    if (!CryptStringToBinaryA(pem.c_str(), DWORD(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr, &n, nullptr,
                              nullptr))
        Fail("the server's public key is not PEM text", GetLastError());
    std::vector<uint8_t> der(n);
    if (!CryptStringToBinaryA(pem.c_str(), DWORD(pem.size()), CRYPT_STRING_BASE64HEADER, der.data(), &n, nullptr,
                              nullptr))
        Fail("the server's public key is not PEM text", GetLastError());
    // The second call stores in n the bytes it actually wrote, which may be fewer than the size it
    // reported first.
    der.resize(n);
    return der;
}

}  // namespace

TSha256Digest Sha256(const uint8_t* data, size_t size) {
    TSha256Digest out{};
    TAlgorithm alg;
    THash hash;
    NTSTATUS rc = BCryptOpenAlgorithmProvider(&alg.Handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
    // A negative NTSTATUS is a failure, so each step runs only while every earlier one succeeded,
    // and the first failing status is the one reported.
    if (rc >= 0) rc = BCryptCreateHash(alg.Handle, &hash.Handle, nullptr, 0, nullptr, 0, 0);
    // Empty input skips hashing the data, so the result is the digest of zero bytes.
    if (rc >= 0 && size > 0) rc = BCryptHashData(hash.Handle, const_cast<PUCHAR>(data), ULONG(size), 0);
    if (rc >= 0) rc = BCryptFinishHash(hash.Handle, out.data(), ULONG(out.size()), 0);
    if (rc < 0) Fail("SHA-256 failed", static_cast<unsigned long>(rc));
    return out;
}

// CryptoAPI, not BCrypt: Wine's BCrypt has no RSA-OAEP. CRYPT_OAEP is OAEP
// with SHA-1 and MGF1 over SHA-1, as MySQL servers decrypt.
std::vector<uint8_t> RsaOaepEncrypt(const std::string& pem, const uint8_t* data, size_t size) {
    std::vector<uint8_t> der = PemToDer(pem);
    TProvider provider;
    if (!CryptAcquireContextW(&provider.Handle, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT))
        Fail("no RSA provider", GetLastError());
    TKey key;
    // The header decides the format: "BEGIN RSA PUBLIC KEY" is a bare PKCS#1 key, and any other
    // header is decoded as a SubjectPublicKeyInfo.
    bool pkcs1 = pem.find("BEGIN RSA PUBLIC KEY") != std::string::npos;
    void* decoded = nullptr;
    DWORD decodedSize = 0;
    if (!CryptDecodeObjectEx(X509_ASN_ENCODING, pkcs1 ? RSA_CSP_PUBLICKEYBLOB : X509_PUBLIC_KEY_INFO, der.data(),
                             DWORD(der.size()), CRYPT_DECODE_ALLOC_FLAG, nullptr, &decoded, &decodedSize))
        Fail("the server's public key cannot be decoded", GetLastError());
    // CRYPT_DECODE_ALLOC_FLAG makes the decoder allocate the structure with LocalAlloc, so it is
    // freed here on every way out.
    std::unique_ptr<void, TLocalFree> owner(decoded);
    BOOL imported = pkcs1 ? CryptImportKey(provider.Handle, static_cast<const BYTE*>(decoded), decodedSize, 0, 0,
                                           &key.Handle)
                          : CryptImportPublicKeyInfo(provider.Handle, X509_ASN_ENCODING,
                                                     static_cast<PCERT_PUBLIC_KEY_INFO>(decoded), &key.Handle);
    if (!imported) Fail("the server's public key is not an RSA key", GetLastError());
    DWORD bits = 0, bitsSize = sizeof bits;
    if (!CryptGetKeyParam(key.Handle, KP_KEYLEN, reinterpret_cast<BYTE*>(&bits), &bitsSize, 0))
        Fail("the key's length is unknown", GetLastError());
    // The ciphertext is as long as the modulus, for example 256 bytes for a 2048-bit key. Taking
    // the larger of that and size keeps the copy below inside the buffer.
    std::vector<uint8_t> buffer(std::max<size_t>(bits / 8, size));
    std::copy(data, data + size, buffer.begin());
    // On entry n is the plaintext length, and on return it is the ciphertext length.
    DWORD n = DWORD(size);
    if (!CryptEncrypt(key.Handle, 0, TRUE, CRYPT_OAEP, buffer.data(), &n, DWORD(buffer.size())))
        Fail("RSA encryption failed", GetLastError());
    buffer.resize(n);
    std::reverse(buffer.begin(), buffer.end());  // CryptoAPI writes the number least significant byte first
    return buffer;
}

std::string CryptoLibraryName() { return "Windows CNG (BCrypt) and CryptoAPI"; }

}  // namespace orvane
