// Fuzzes the parser of a text row (first byte: the column count, at most 63); see MySqlParserFuzz.h.
#include "fuzz/MySqlParserFuzz.h"

using namespace orvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint8_t caps;
    TByteSpan s;
    if (!fuzz::SplitSessionByte(data, size, caps, s)) return 0;
    // Only the first byte's low six bits count, so 200 gives 200 % 64 = 8 columns; binds keeps one
    // slot per column, and both parse calls refill it.
    size_t count = caps % 64;
    std::vector<TMySqlBind> binds(count);
    auto parse = [&](TByteSpan row) {
        SplitTextRow(row, binds.data(), count);
        std::vector<std::optional<std::string>> values;
        // Each value is cut from the row at its bind's offset and length, and a NULL column
        // becomes nullopt, so the rewrite can tell NULL from an empty string.
        for (const TMySqlBind& b : binds)
            values.push_back(b.IsNull ? std::nullopt
                                      : std::optional<std::string>(std::string(
                                            reinterpret_cast<const char*>(row.data()) + b.Offset, size_t(b.Length))));
        return values;
    };
    fuzz::ParseAndRewrite(s, parse, [](const auto& v, std::vector<uint8_t>& out) { WriteTextRow(v, out); });
    return 0;
}
