// Fuzzes the parser of the server's greeting; see MySqlParserFuzz.h.
#include "fuzz/MySqlParserFuzz.h"

using namespace orvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TByteSpan input(data, size);
    TByteSpan s = input;
    fuzz::ParseAndRewrite(
        s, [](TByteSpan s) { return ParseGreeting(s); },
        [](const auto& v, std::vector<uint8_t>& out) { WriteGreeting(v, out); });
    return 0;
}
