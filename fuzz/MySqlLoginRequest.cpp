// Fuzzes the parser of the client's login request (first byte: the server's capabilities, bit 0 secure connection, bit 1 database); see MySqlParserFuzz.h.
#include "fuzz/MySqlParserFuzz.h"

using namespace orvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint8_t caps;
    TByteSpan s;
    if (!fuzz::SplitSessionByte(data, size, caps, s)) return 0;
    uint32_t server = (caps & 1 ? CLIENT_SECURE_CONNECTION : 0) | (caps & 2 ? CLIENT_CONNECT_WITH_DB : 0);
    fuzz::ParseAndRewrite(
        s, [&](TByteSpan s) { return ParseLoginRequest(s, server); },
        [](const auto& v, std::vector<uint8_t>& out) { WriteLoginRequest(v, out); });
    return 0;
}
