// Fuzzes the parser of the OK packet (first byte: bit 0 status sent, bit 1 warnings sent, bit 2
// secure connection for the login answer), and the answer classifiers; see MySqlParserFuzz.h.
#include "fuzz/MySqlParserFuzz.h"

using namespace orvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint8_t caps;
    TByteSpan s;
    if (!fuzz::SplitSessionByte(data, size, caps, s)) return 0;
    fuzz::ParseAndRewrite(
        s, [&](TByteSpan s) { (void)ClassifyAnswer(s); (void)ClassifyLoginAnswer(s, caps & 4 ? CLIENT_SECURE_CONNECTION : 0); return ParseOk(s, caps & 1, caps & 2); },
        [](const auto& v, std::vector<uint8_t>& out) { WriteOk(v, out); });
    return 0;
}
