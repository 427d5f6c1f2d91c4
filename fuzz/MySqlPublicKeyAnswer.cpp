// Fuzzes the parser of the server's public key answer (0x01 and PEM text),
// then hands what it accepts to the RSA encryption as the login would: an
// unreadable key must end in the cryptographic error, nothing else.
#include "fuzz/MySqlParserFuzz.h"
#include "platform/Crypto.h"

using namespace orvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::ParseAndRewrite(
        TByteSpan(data, size), [](TByteSpan s) { return ParsePublicKeyAnswer(s); },
        [](const TMySqlPublicKeyAnswer& v, std::vector<uint8_t>& out) {
            WriteAuthMoreData({std::vector<uint8_t>(v.Pem.begin(), v.Pem.end())}, out);
        });
    try {
        TMySqlPublicKeyAnswer key = ParsePublicKeyAnswer(TByteSpan(data, size));
        const uint8_t secret[] = {'x', 0};
        std::vector<uint8_t> cipher = RsaOaepEncrypt(key.Pem, secret, sizeof secret);
        if (cipher.empty()) std::abort();
    } catch (const EMySqlException&) {
    } catch (const ECryptoError& e) {
        if (e.Message().empty()) std::abort();
    }
    return 0;
}
