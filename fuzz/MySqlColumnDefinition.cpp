// Fuzzes the parser of a column definition (first byte: bit 0 the 4.1 protocol, bit 1 long flags); see MySqlParserFuzz.h.
#include "fuzz/MySqlParserFuzz.h"

using namespace orvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint8_t caps;
    TByteSpan s;
    if (!fuzz::SplitSessionByte(data, size, caps, s)) return 0;
    fuzz::ParseAndRewrite(
        s, [&](TByteSpan s) { return ParseColumnDefinition(s, caps & 1, caps & 2); },
        [&](const auto& v, std::vector<uint8_t>& out) { WriteColumnDefinition(v, caps & 1, caps & 2, out); });
    return 0;
}
