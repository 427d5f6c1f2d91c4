// Fuzzes the parser of the 3.23 answer; see MySqlParserFuzz.h.
#include "fuzz/MySqlParserFuzz.h"

using namespace orvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TByteSpan input(data, size);
    TByteSpan s = input;
    // The whole input is the packet, with no session byte split off, so every byte reaches
    // ParseOldPasswordAnswer and the writer.
    fuzz::ParseAndRewrite(
        s, [](TByteSpan s) { return ParseOldPasswordAnswer(s); },
        [](const auto& v, std::vector<uint8_t>& out) { WriteOldPasswordAnswer(v, out); });
    return 0;
}
