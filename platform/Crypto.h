// The cryptography the MySQL login needs beyond SHA-1: SHA-256 and RSA
// encryption with OAEP padding (SHA-1 and MGF1 over SHA-1, the padding MySQL
// servers decrypt with) under a public key given as PEM text. The system's
// own libraries do the work (OpenSSL's libcrypto on Linux; BCrypt for the
// hash and CryptoAPI for RSA on Windows); nothing above this header includes
// theirs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/SysUtils.h"

namespace orvane {

// A failure of the cryptographic library; the message is its reason.
class ECryptoError : public Exception {
public:
    using Exception::Exception;
};

using TSha256Digest = std::array<uint8_t, 32>;

TSha256Digest Sha256(const uint8_t* data, size_t size);
inline TSha256Digest Sha256(const std::string& bytes) {
    return Sha256(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// RSA-OAEP (SHA-1, MGF1 with SHA-1, no label) of data under the public key
// in pem ("-----BEGIN PUBLIC KEY-----" SubjectPublicKeyInfo, or
// "-----BEGIN RSA PUBLIC KEY-----" PKCS#1). The result is as long as the
// key's modulus. Raises ECryptoError for a key that cannot be read or data
// too long for it.
std::vector<uint8_t> RsaOaepEncrypt(const std::string& pem, const uint8_t* data, size_t size);

// The library that does this work, for version texts ("OpenSSL 3.0.19 ...").
std::string CryptoLibraryName();

}  // namespace orvane
