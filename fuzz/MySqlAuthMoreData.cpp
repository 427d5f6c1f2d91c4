// Fuzzes the parser of the authentication method's more data (0x01 and its
// bytes); see MySqlParserFuzz.h.
#include "fuzz/MySqlParserFuzz.h"

using namespace orvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::ParseAndRewrite(
        TByteSpan(data, size), [](TByteSpan s) { return ParseAuthMoreData(s); },
        [](const auto& v, std::vector<uint8_t>& out) { WriteAuthMoreData(v, out); });
    return 0;
}
