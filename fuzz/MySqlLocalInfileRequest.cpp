// Fuzzes the parser of the LOCAL INFILE request; see MySqlParserFuzz.h.
#include "fuzz/MySqlParserFuzz.h"

using namespace orvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TByteSpan input(data, size);
    TByteSpan s = input;
    fuzz::ParseAndRewrite(
        s, [](TByteSpan s) { return ParseLocalInfileRequest(s); },
        [](const auto& v, std::vector<uint8_t>& out) { WriteLocalInfileRequest(v, out); });
    return 0;
}
