#include "runtime/Variants.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "runtime/AnsiText.h"
#include "runtime/SysUtils.h"

namespace orvane {

namespace {

class EVariantError : public Exception {
public:
    using Exception::Exception;
};

[[noreturn]] void CannotConvert(const char* to) {
    throw EVariantError(std::string("Could not convert variant to type (") + to + ")");
}

std::string FloatText(double d) {
    // Shortest text that reads back to the same double, locale-independent.
    char buf[40];
    for (int prec = 1; prec <= 17; ++prec) {
        std::snprintf(buf, sizeof buf, "%.*g", prec, d);
        if (std::strtod(buf, nullptr) == d) break;
    }
    return buf;
}

bool ParseInt(const std::string& s, int64_t& out) {
    std::string t = Trim(s);
    if (t.empty()) return false;
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(t.c_str(), &end, 10);
    if (errno != 0 || *end != 0) return false;
    out = v;
    return true;
}

bool ParseFloat(const std::string& s, double& out) {
    std::string t = Trim(s);
    if (t.empty()) return false;
    char* end = nullptr;
    double v = std::strtod(t.c_str(), &end);
    if (*end != 0) return false;
    out = v;
    return true;
}

}  // namespace

bool Variant::AsBoolean() const {
    if (auto b = std::get_if<bool>(&FValue)) return *b;
    if (auto i = std::get_if<int64_t>(&FValue)) return *i != 0;
    if (auto s = std::get_if<std::string>(&FValue)) {
        if (SameText(*s, "True")) return true;
        if (SameText(*s, "False")) return false;
        int64_t i;
        if (ParseInt(*s, i)) return i != 0;
    }
    if (auto w = std::get_if<std::u16string>(&FValue)) return Variant(UnicodeToAnsi(*w)).AsBoolean();
    CannotConvert("Boolean");
}

int64_t Variant::AsInt64() const {
    if (auto i = std::get_if<int64_t>(&FValue)) return *i;
    if (auto b = std::get_if<bool>(&FValue)) return *b ? -1 : 0;
    if (auto d = std::get_if<double>(&FValue)) return int64_t(std::llround(*d));
    if (auto c = std::get_if<TCurrency>(&FValue)) return int64_t(std::llround(double(c->Value) / 10000.0));
    if (auto t = std::get_if<TDateTime>(&FValue)) return int64_t(std::llround(t->Value));
    if (auto s = std::get_if<std::string>(&FValue)) {
        int64_t i;
        if (ParseInt(*s, i)) return i;
    }
    if (auto w = std::get_if<std::u16string>(&FValue)) return Variant(UnicodeToAnsi(*w)).AsInt64();
    CannotConvert("Int64");
}

double Variant::AsFloat() const {
    if (auto d = std::get_if<double>(&FValue)) return *d;
    if (auto i = std::get_if<int64_t>(&FValue)) return double(*i);
    if (auto b = std::get_if<bool>(&FValue)) return *b ? -1.0 : 0.0;
    if (auto c = std::get_if<TCurrency>(&FValue)) return double(c->Value) / 10000.0;
    if (auto t = std::get_if<TDateTime>(&FValue)) return t->Value;
    if (auto s = std::get_if<std::string>(&FValue)) {
        double d;
        if (ParseFloat(*s, d)) return d;
    }
    if (auto w = std::get_if<std::u16string>(&FValue)) return Variant(UnicodeToAnsi(*w)).AsFloat();
    CannotConvert("Double");
}

std::string Variant::AsString() const {
    if (IsEmptyOrNull()) return {};
    if (auto s = std::get_if<std::string>(&FValue)) return *s;
    if (auto w = std::get_if<std::u16string>(&FValue)) return UnicodeToAnsi(*w);
    if (auto b = std::get_if<bool>(&FValue)) return *b ? "True" : "False";
    if (auto i = std::get_if<int64_t>(&FValue)) return std::to_string(*i);
    if (auto d = std::get_if<double>(&FValue)) return FloatText(*d);
    if (auto c = std::get_if<TCurrency>(&FValue)) return FloatText(double(c->Value) / 10000.0);
    if (auto t = std::get_if<TDateTime>(&FValue)) return FloatText(t->Value);
    if (auto b = std::get_if<Bytes>(&FValue)) return std::string(b->begin(), b->end());
    CannotConvert("String");
}

std::u16string Variant::AsWideString() const {
    if (auto w = std::get_if<std::u16string>(&FValue)) return *w;
    return AnsiToUnicode(AsString());
}

}  // namespace orvane
