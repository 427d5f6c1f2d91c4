// An RSA key pair made at test time with the openssl command, and
// decryption with it, so that what our code encrypts is checked by another
// implementation.
#pragma once

#include <string>
#include <vector>

namespace orvane::test {

class TTestRsaKey {
public:
    TTestRsaKey();  // a fresh 2048-bit key; Ok() tells whether it was made
    bool Ok() const { return FOk; }
    const std::string& Why() const { return FWhy; }
    // The public key as "BEGIN PUBLIC KEY" and as "BEGIN RSA PUBLIC KEY".
    const std::string& PublicPem() const { return FPublic; }
    const std::string& PublicPkcs1Pem() const { return FPublicPkcs1; }
    // The private key file, as the shell names it.
    const std::string& PrivateKeyPath() const { return FPrivate.Shell; }
    // RSA-OAEP (SHA-1, MGF1 SHA-1) decryption by `openssl pkeyutl`; false
    // when it fails.
    bool Decrypt(const std::vector<uint8_t>& cipher, std::vector<uint8_t>& plain) const;

private:
    struct TPath {
        std::string Shell, Native;
    };
    TPath FPrivate;
    std::string FPublic, FPublicPkcs1;
    bool FOk = false;
    std::string FWhy;
};

}  // namespace orvane::test
