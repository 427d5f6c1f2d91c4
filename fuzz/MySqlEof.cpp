// Fuzzes the parser of the EOF packet; see MySqlParserFuzz.h.
#include "fuzz/MySqlParserFuzz.h"

using namespace orvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TByteSpan input(data, size);
    TByteSpan s = input;
    fuzz::ParseAndRewrite(
        s, [](TByteSpan s) { return ParseEof(s); },
        [](const auto& v, std::vector<uint8_t>& out) { WriteEof(v, out); });
    return 0;
}
