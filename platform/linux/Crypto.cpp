/*
 * Computes SHA-256 digests and encrypts with RSA-OAEP under a PEM public key, through OpenSSL's
 * EVP and decoder interfaces. Each library object is held by a unique_ptr with its own deleter, so
 * it is freed on every way out, including the exceptions thrown by Fail. Fail empties the
 * library's error queue and throws ECryptoError with the first reason found. RsaOaepEncrypt reads
 * the key with ReadPublicKey and then encrypts in two calls: one to learn the size and one to
 * write.
 */
#include "platform/Crypto.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/decoder.h>
#include <openssl/rsa.h>

#include <memory>

namespace orvane {

namespace {

// These deleters let unique_ptr free each OpenSSL object with its matching free function.
struct TDecoderFree {
    void operator()(OSSL_DECODER_CTX* d) const { OSSL_DECODER_CTX_free(d); }
};
struct TKeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct TCtxFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct TMdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// The library's reason for the last failure, its error queue emptied.
[[noreturn]] void Fail(const std::string& what) {
    std::string reason;
    unsigned long e;
    // ERR_get_error takes the oldest entry first. The whole queue is drained so that old entries
    // never end up in a later failure's text.
    while ((e = ERR_get_error()) != 0) {
        char text[256];
        ERR_error_string_n(e, text, sizeof text);
        if (reason.empty()) reason = text;  // the first is the cause
    }
    throw ECryptoError(reason.empty() ? what : what + ": " + reason);
}

// Both PEM forms a MySQL server hands out or an administrator keeps: the
// decoder tries SubjectPublicKeyInfo and PKCS#1 alike.
std::unique_ptr<EVP_PKEY, TKeyFree> ReadPublicKey(const std::string& pem) {
    EVP_PKEY* key = nullptr;
    // The context is limited to PEM, RSA and public keys; on success the decoder stores a new key
    // in key.
    std::unique_ptr<OSSL_DECODER_CTX, TDecoderFree> decoder(OSSL_DECODER_CTX_new_for_pkey(
        &key, "PEM", nullptr, "RSA", EVP_PKEY_PUBLIC_KEY, nullptr, nullptr));
    if (!decoder) Fail("cannot read the public key");
    const unsigned char* p = reinterpret_cast<const unsigned char*>(pem.data());
    size_t left = pem.size();
    // Both the result and the key are checked, so a call that reports success without giving a key
    // is still refused.
    if (OSSL_DECODER_from_data(decoder.get(), &p, &left) != 1 || !key)
        Fail("the server's public key is not a PEM RSA public key");
    // From here on the caller owns the key.
    return std::unique_ptr<EVP_PKEY, TKeyFree>(key);
}

}  // namespace

TSha256Digest Sha256(const uint8_t* data, size_t size) {
    TSha256Digest out{};
    std::unique_ptr<EVP_MD_CTX, TMdCtxFree> ctx(EVP_MD_CTX_new());
    unsigned int n = 0;
    // A digest whose length differs from the size of TSha256Digest is treated as a failure.
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), data, size) != 1 || EVP_DigestFinal_ex(ctx.get(), out.data(), &n) != 1 ||
        n != out.size())
        Fail("SHA-256 failed");
    return out;
}

std::vector<uint8_t> RsaOaepEncrypt(const std::string& pem, const uint8_t* data, size_t size) {
    auto key = ReadPublicKey(pem);
    // A key that is not RSA is refused before any padding is set.
    if (EVP_PKEY_base_id(key.get()) != EVP_PKEY_RSA) throw ECryptoError("the server's public key is not an RSA key");
    std::unique_ptr<EVP_PKEY_CTX, TCtxFree> ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    // OAEP uses SHA-1 both for its hash and for MGF1.
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) != 1 ||
        EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EVP_sha1()) != 1 ||
        EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EVP_sha1()) != 1)
        Fail("RSA encryption cannot start");
    size_t n = 0;
    // A call with no output buffer only sets n to the largest possible size.
    if (EVP_PKEY_encrypt(ctx.get(), nullptr, &n, data, size) != 1) Fail("RSA encryption failed");
    std::vector<uint8_t> out(n);
    if (EVP_PKEY_encrypt(ctx.get(), out.data(), &n, data, size) != 1) Fail("RSA encryption failed");
    // Cuts the vector down to the length the second call actually wrote.
    out.resize(n);
    return out;
}

// Returns the version text of the OpenSSL library in use at run time.
std::string CryptoLibraryName() { return OpenSSL_version(OPENSSL_VERSION); }

}  // namespace orvane
