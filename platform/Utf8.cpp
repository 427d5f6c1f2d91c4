// The library's one UTF-8 decoder. It needs nothing of the system, so every
// platform backend's code-page conversions share it.
#include "platform/CodePage.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace orvane {

size_t DecodeUtf8Char(const uint8_t* s, size_t n, uint32_t& cp, TUtf8Fault& fault) {
    uint8_t b = s[0];
    if (b < 0x80) {
        cp = b;
        fault = TUtf8Fault::None;
        return 1;
    }
    size_t len;
    uint32_t min;
    if (b < 0xC2) {
        fault = TUtf8Fault::BadTrailByte;  // a trail byte, or an overlong two-byte lead
        return 0;
    }
    if (b < 0xE0) {
        len = 2;
        cp = b & 0x1F;
        min = 0x80;
    } else if (b < 0xF0) {
        len = 3;
        cp = b & 0x0F;
        min = 0x800;
    } else if (b < 0xF5) {
        len = 4;
        cp = b & 0x07;
        min = 0x10000;
    } else {
        fault = TUtf8Fault::BadTrailOrRange;
        return 0;
    }
    if (n < len) {
        fault = TUtf8Fault::Incomplete;
        return 0;
    }
    TUtf8Fault bad = len == 2 ? TUtf8Fault::BadTrailByte : TUtf8Fault::BadTrailOrRange;
    for (size_t k = 1; k < len; ++k) {
        uint8_t c = s[k];
        if ((c & 0xC0) != 0x80) {
            fault = bad;
            return 0;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        fault = bad;
        return 0;
    }
    fault = TUtf8Fault::None;
    return len;
}

TUtf8Decoded Utf8ToUtf16Units(const uint8_t* s, size_t n, uint8_t* out, size_t capacity) {
    auto put = [out](size_t at, uint32_t unit) {
        out[2 * at] = uint8_t(unit);
        out[2 * at + 1] = uint8_t(unit >> 8);
    };
    TUtf8Decoded r;
    size_t i = 0;
    while (i < n && r.Units < capacity) {
        uint8_t b = s[i];
        if (b < 0x80) {
            // A run of ASCII, widened as one piece.
            size_t run = AsciiPrefix(s + i, std::min(n - i, capacity - r.Units));
            WidenAscii(s + i, run, out + 2 * r.Units);
            r.Units += run;
            i += run;
            continue;
        }
        uint32_t cp;
        size_t len = DecodeUtf8Char(s + i, n - i, cp, r.Fault);
        if (len == 0) return r;
        if (cp < 0x10000) {
            put(r.Units++, cp);
        } else {
            if (r.Units + 2 > capacity) break;  // a pair is not cut in half
            cp -= 0x10000;
            put(r.Units++, 0xD800 + (cp >> 10));
            put(r.Units++, 0xDC00 + (cp & 0x3FF));
        }
        i += len;
    }
    return r;
}

namespace {

constexpr uint64_t kHighBits = 0x8080808080808080u;
constexpr bool kLittleEndian = std::endian::native == std::endian::little;

inline uint64_t LoadWord(const uint8_t* s) {
    uint64_t w;
    std::memcpy(&w, s, sizeof w);
    return w;
}

// Four bytes (the low half of a little-endian word) spread to four 16-bit
// units with zero high bytes.
inline uint64_t SpreadBytes(uint64_t w) {
    w &= 0xFFFFFFFFu;
    w = (w | (w << 16)) & 0x0000FFFF0000FFFFu;
    return (w | (w << 8)) & 0x00FF00FF00FF00FFu;
}

}  // namespace

size_t AsciiPrefix(const uint8_t* s, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        if (uint64_t high = LoadWord(s + i) & kHighBits) {
            // The first byte in memory with its high bit set.
            int bit = kLittleEndian ? std::countr_zero(high) : std::countl_zero(high);
            return i + size_t(bit / 8);
        }
    }
    while (i < n && s[i] < 0x80) ++i;
    return i;
}

void WidenAscii(const uint8_t* s, size_t n, uint8_t* out) {
    size_t i = 0;
    if constexpr (kLittleEndian) {
        for (; i + 8 <= n; i += 8) {
            uint64_t w = LoadWord(s + i);
            uint64_t low = SpreadBytes(w), high = SpreadBytes(w >> 32);
            std::memcpy(out + 2 * i, &low, 8);
            std::memcpy(out + 2 * i + 8, &high, 8);
        }
    }
    for (; i < n; ++i) {
        out[2 * i] = s[i];
        out[2 * i + 1] = 0;
    }
}

}  // namespace orvane
