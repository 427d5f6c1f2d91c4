// Packed BCD numbers (TBcd of Variants.h): Precision digits packed two to a
// byte, high nibble first, starting with the most significant digit; the
// low six bits of SignSpecialPlaces are the digits after the point, bit 7
// the sign. Text here always uses "." as the decimal point.
#pragma once

#include <string>
#include <string_view>

#include "runtime/Variants.h"

namespace orvane {

constexpr int MaxFMTBcdDigits = 64;

// Reads an optional sign, digits, an optional "." and digits. Leading zeros
// of the integer part are dropped. False for anything else, or for more
// than 64 significant digits.
bool TryStrToBcd(std::string_view text, TBcd& bcd);
// "-12.5", "0.05", "0".
std::string BcdToStr(const TBcd& bcd);
// The number with exactly `places` digits after the point (rounded half
// away from zero when digits are dropped) and Precision = `precision`.
// False when the integer digits do not fit precision - places.
bool NormalizeBcd(const TBcd& in, TBcd& out, int precision, int places);

}  // namespace orvane
