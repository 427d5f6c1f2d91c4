// The one variant value type: parameters, option values, numbered properties
// and variant fields all carry their values in it.
#pragma once

#include <compare>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace orvane {

struct TVarEmpty {
    bool operator==(const TVarEmpty&) const = default;
};
struct TVarNull {
    bool operator==(const TVarNull&) const = default;
};
// Fixed-point money: the value times 10000.
struct TCurrency {
    int64_t Value = 0;
    bool operator==(const TCurrency&) const = default;
};
// Days since 30 December 1899; the fraction is the time of day.
struct TDateTime {
    double Value = 0;
    bool operator==(const TDateTime&) const = default;
};
// A packed BCD number: precision, scale and the packed digits.
struct TBcd {
    uint8_t Precision = 0;
    uint8_t SignSpecialPlaces = 0;  // bit 7 sign, bits 0..5 scale
    uint8_t Fraction[32] = {};
    bool operator==(const TBcd&) const = default;
};

// A shared object (blob, variant holder) referenced by a variant. The record
// store defines the concrete classes; the variant only shares ownership.
class TSharedObject;

using Bytes = std::vector<uint8_t>;

class Variant {
public:
    using Value = std::variant<TVarEmpty, TVarNull, bool, int64_t, double, TCurrency, TDateTime,
                               std::string, std::u16string, Bytes, TBcd,
                               std::shared_ptr<TSharedObject>>;

    Variant() = default;
    Variant(TVarNull n) : FValue(n) {}
    Variant(bool v) : FValue(v) {}
    Variant(int v) : FValue(int64_t(v)) {}
    Variant(unsigned v) : FValue(int64_t(v)) {}
    Variant(long v) : FValue(int64_t(v)) {}
    Variant(long long v) : FValue(int64_t(v)) {}
    Variant(double v) : FValue(v) {}
    Variant(TCurrency v) : FValue(v) {}
    Variant(TDateTime v) : FValue(v) {}
    Variant(std::string v) : FValue(std::move(v)) {}
    Variant(const char* v) : FValue(std::string(v)) {}
    Variant(std::u16string v) : FValue(std::move(v)) {}
    // Without this a UTF-16 literal would convert to bool.
    Variant(const char16_t* v) : FValue(std::u16string(v)) {}
    Variant(Bytes v) : FValue(std::move(v)) {}
    Variant(TBcd v) : FValue(v) {}
    Variant(std::shared_ptr<TSharedObject> v) : FValue(std::move(v)) {}

    static Variant Null() { return Variant(TVarNull{}); }

    bool IsEmpty() const { return std::holds_alternative<TVarEmpty>(FValue); }
    bool IsNull() const { return std::holds_alternative<TVarNull>(FValue); }
    bool IsEmptyOrNull() const { return IsEmpty() || IsNull(); }

    template <class T> bool Is() const { return std::holds_alternative<T>(FValue); }
    template <class T> const T& Get() const { return std::get<T>(FValue); }
    template <class T> T& Get() { return std::get<T>(FValue); }

    const Value& Raw() const { return FValue; }
    Value& Raw() { return FValue; }

    // Conversions in the manner of the system's variant rules; a value that
    // does not convert raises EVariantError.
    bool AsBoolean() const;
    int64_t AsInt64() const;
    int AsInteger() const { return int(AsInt64()); }
    double AsFloat() const;
    std::string AsString() const;          // ANSI text
    std::u16string AsWideString() const;   // UTF-16 text

    bool operator==(const Variant& other) const { return FValue == other.FValue; }

private:
    Value FValue;
};

}  // namespace orvane
