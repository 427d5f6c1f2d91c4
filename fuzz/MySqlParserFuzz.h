// What every parser fuzz target checks: arbitrary bytes either parse, and
// then what the matching writer makes of the result parses to the same
// bytes again, or fail with the one protocol error and a text. Any other
// exception, an empty text, a crash or a sanitizer report is a finding.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "data/mysql/MyErrors.h"
#include "data/mysql/MySqlProtocol.h"

namespace orvane::fuzz {

template <class Parse, class Write>
void ParseAndRewrite(TByteSpan input, Parse parse, Write write) {
    try {
        auto first = parse(input);
        std::vector<uint8_t> once;
        write(first, once);
        auto second = parse(TByteSpan(once));
        std::vector<uint8_t> twice;
        write(second, twice);
        if (once != twice) std::abort();
    } catch (const EMySqlException& e) {
        if (e.ErrorCode() != CR_MALFORMED_PACKET && e.ErrorCode() != CR_VERSION_ERROR) std::abort();
        if (e.Message().empty()) std::abort();
    }
}

// Targets whose parser depends on the session (capabilities, a column count)
// take that from the first input byte; the rest is the packet. False for an
// empty input.
inline bool SplitSessionByte(const uint8_t* data, size_t size, uint8_t& session, TByteSpan& packet) {
    if (size < 1) return false;
    session = data[0];
    packet = TByteSpan(data + 1, size - 1);
    return true;
}

}  // namespace orvane::fuzz
