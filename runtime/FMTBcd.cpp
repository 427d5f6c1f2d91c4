#include "runtime/FMTBcd.h"

#include <cstdint>
#include <vector>

namespace orvane {

namespace {

int Digit(const TBcd& b, int i) { return (i & 1) ? b.Fraction[i / 2] & 0x0F : b.Fraction[i / 2] >> 4; }

void SetDigit(TBcd& b, int i, int d) {
    uint8_t& byte = b.Fraction[i / 2];
    byte = (i & 1) ? uint8_t((byte & 0xF0) | d) : uint8_t((byte & 0x0F) | (d << 4));
}

int Places(const TBcd& b) { return b.SignSpecialPlaces & 0x3F; }
bool Negative(const TBcd& b) { return (b.SignSpecialPlaces & 0x80) != 0; }

// Builds a TBcd from integer and fraction digits (values 0..9).
bool Pack(bool negative, const std::vector<int>& intDigits, const std::vector<int>& fracDigits, TBcd& out) {
    size_t start = 0;
    while (start < intDigits.size() && intDigits[start] == 0) ++start;
    size_t n = intDigits.size() - start + fracDigits.size();
    if (n > size_t(MaxFMTBcdDigits) || fracDigits.size() > 63) return false;
    TBcd b{};
    int i = 0;
    for (size_t k = start; k < intDigits.size(); ++k) SetDigit(b, i++, intDigits[k]);
    for (int d : fracDigits) SetDigit(b, i++, d);
    bool zero = true;
    for (int k = 0; k < i; ++k) zero = zero && Digit(b, k) == 0;
    if (i == 0) i = 1;  // zero is one digit
    b.Precision = uint8_t(i);
    b.SignSpecialPlaces = uint8_t(fracDigits.size() | (negative && !zero ? 0x80 : 0));
    out = b;
    return true;
}

}  // namespace

bool TryStrToBcd(std::string_view text, TBcd& bcd) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    std::vector<int> intDigits, fracDigits;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') intDigits.push_back(text[i++] - '0');
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') fracDigits.push_back(text[i++] - '0');
    }
    if (i != text.size() || (intDigits.empty() && fracDigits.empty())) return false;
    return Pack(negative, intDigits, fracDigits, bcd);
}

std::string BcdToStr(const TBcd& bcd) {
    int precision = bcd.Precision;
    if (precision > MaxFMTBcdDigits) precision = MaxFMTBcdDigits;
    int places = Places(bcd);
    if (places > precision) places = precision;
    int intCount = precision - places;
    std::string out;
    if (Negative(bcd)) out += '-';
    int i = 0;
    while (i < intCount - 1 && Digit(bcd, i) == 0) ++i;  // leading zeros
    if (intCount == 0) out += '0';
    for (; i < intCount; ++i) out += char('0' + Digit(bcd, i));
    int last = precision;
    while (last > intCount && Digit(bcd, last - 1) == 0) --last;  // trailing zeros
    if (last > intCount) {
        out += '.';
        for (i = intCount; i < last; ++i) out += char('0' + Digit(bcd, i));
    }
    if (out == "-0") out = "0";
    return out;
}

bool NormalizeBcd(const TBcd& in, TBcd& out, int precision, int places) {
    if (precision < 1 || precision > MaxFMTBcdDigits || places < 0 || places > precision) return false;
    int inPlaces = Places(in);
    int inInt = in.Precision - inPlaces;
    std::vector<int> intDigits, fracDigits;
    for (int i = 0; i < inInt; ++i) intDigits.push_back(Digit(in, i));
    for (int i = 0; i < inPlaces && i < places; ++i) fracDigits.push_back(Digit(in, inInt + i));
    while (int(fracDigits.size()) < places) fracDigits.push_back(0);
    if (inPlaces > places && Digit(in, inInt + places) >= 5) {
        // Round half away from zero: carry from the last kept digit.
        int k = int(fracDigits.size()) - 1;
        for (; k >= 0; --k) {
            if (++fracDigits[size_t(k)] < 10) break;
            fracDigits[size_t(k)] = 0;
        }
        if (k < 0) {
            int j = int(intDigits.size()) - 1;
            for (; j >= 0; --j) {
                if (++intDigits[size_t(j)] < 10) break;
                intDigits[size_t(j)] = 0;
            }
            if (j < 0) intDigits.insert(intDigits.begin(), 1);
        }
    }
    size_t start = 0;
    while (start < intDigits.size() && intDigits[start] == 0) ++start;
    if (int(intDigits.size() - start) > precision - places) return false;
    // Left-pad the integer digits so that Precision is exactly `precision`.
    std::vector<int> padded(size_t(precision - places) - (intDigits.size() - start), 0);
    padded.insert(padded.end(), intDigits.begin() + long(start), intDigits.end());
    TBcd b{};
    int i = 0;
    for (int d : padded) SetDigit(b, i++, d);
    bool zero = true;
    for (int d : padded) zero = zero && d == 0;
    for (int d : fracDigits) {
        SetDigit(b, i++, d);
        zero = zero && d == 0;
    }
    b.Precision = uint8_t(precision);
    b.SignSpecialPlaces = uint8_t(places | (Negative(in) && !zero ? 0x80 : 0));
    out = b;
    return true;
}

}  // namespace orvane
