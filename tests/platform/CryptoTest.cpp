// SHA-256 and RSA-OAEP of the platform's cryptography, against values made
// by other implementations.
#include "platform/Crypto.h"

#include <gtest/gtest.h>

#include "tests/support/TestRsaKey.h"

namespace orvane {
namespace {

std::string Hex(const uint8_t* p, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// Expected digests from python3: hashlib.sha256(b"abc").hexdigest() etc.
TEST(Crypto, Sha256MatchesKnownDigests) {
    struct Case {
        std::string Input;
        const char* Digest;
    } cases[] = {
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    };
    for (const auto& c : cases) {
        TSha256Digest d = Sha256(c.Input);
        EXPECT_EQ(Hex(d.data(), d.size()), c.Digest) << "'" << c.Input << "'";
    }
}

// What we encrypt, `openssl pkeyutl -decrypt` with OAEP over SHA-1 (the
// padding MySQL servers use) gives back, under both PEM forms of the key.
TEST(Crypto, RsaOaepEncryptionDecryptsWithOpenSslCommand) {
    test::TTestRsaKey key;
    if (!key.Ok()) GTEST_SKIP() << key.Why();
    const std::string secret = std::string("quillfernbastion\0", 17);
    for (const std::string* pem : {&key.PublicPem(), &key.PublicPkcs1Pem()}) {
        std::vector<uint8_t> cipher =
            RsaOaepEncrypt(*pem, reinterpret_cast<const uint8_t*>(secret.data()), secret.size());
        EXPECT_EQ(cipher.size(), 256u) << "a 2048-bit modulus";
        std::vector<uint8_t> plain;
        ASSERT_TRUE(key.Decrypt(cipher, plain)) << pem->substr(0, 30);
        EXPECT_EQ(std::string(plain.begin(), plain.end()), secret);
        // OAEP pads with fresh random bytes: the same text never encrypts
        // the same way twice.
        EXPECT_NE(RsaOaepEncrypt(*pem, reinterpret_cast<const uint8_t*>(secret.data()), secret.size()), cipher);
    }
}

TEST(Crypto, UnreadableKeyRaisesWithTheReason) {
    const uint8_t data[] = {1, 2, 3};
    for (std::string pem : {std::string(), std::string("-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n"),
                            std::string("not a key at all")}) {
        try {
            RsaOaepEncrypt(pem, data, sizeof data);
            ADD_FAILURE() << "accepted: " << pem;
        } catch (const ECryptoError& e) {
            EXPECT_FALSE(e.Message().empty());
        }
    }
}

TEST(Crypto, LibraryIsNamed) { EXPECT_FALSE(CryptoLibraryName().empty()); }

}  // namespace
}  // namespace orvane
