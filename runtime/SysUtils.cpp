#include "runtime/SysUtils.h"

#include <cctype>
#include <cstdio>
#include <vector>

namespace orvane {

void AssertFailed(const char* text) { throw EAssertionFailed(text); }

namespace {

struct Conversion {
    bool left = false;
    bool zero = false;
    int width = -1;
    int precision = -1;
    char type = 0;
};

std::string Pad(std::string body, const Conversion& conv) {
    if (conv.width < 0 || int(body.size()) >= conv.width) return body;
    size_t fill = size_t(conv.width) - body.size();
    if (conv.left) return body + std::string(fill, ' ');
    if (conv.zero && conv.type != 's') {
        size_t sign = (!body.empty() && body[0] == '-') ? 1 : 0;
        return body.substr(0, sign) + std::string(fill, '0') + body.substr(sign);
    }
    return std::string(fill, ' ') + body;
}

bool Render(const Conversion& conv, const FormatArg& arg, std::string& out) {
    char buf[128];
    switch (conv.type) {
    case 'd': case 'u': case 'x': case 'X': {
        const int64_t* v = std::get_if<int64_t>(&arg);
        if (!v) return false;
        if (conv.type == 'd')
            std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(*v));
        else if (conv.type == 'u')
            std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(*v));
        else
            std::snprintf(buf, sizeof buf, conv.type == 'x' ? "%llx" : "%llX",
                          static_cast<unsigned long long>(*v));
        std::string body = buf;
        if (conv.precision > int(body.size())) body.insert(0, size_t(conv.precision) - body.size(), '0');
        out += Pad(body, conv);
        return true;
    }
    case 'f': case 'g': case 'e': {
        double d;
        if (const double* p = std::get_if<double>(&arg)) d = *p;
        else if (const int64_t* i = std::get_if<int64_t>(&arg)) d = double(*i);
        else return false;
        char f[8] = {'%', '.', '*', conv.type, 0};
        std::snprintf(buf, sizeof buf, f, conv.precision < 0 ? 6 : conv.precision, d);
        out += Pad(buf, conv);
        return true;
    }
    case 's': {
        const std::string* s = std::get_if<std::string>(&arg);
        if (!s) return false;
        std::string body = conv.precision >= 0 && size_t(conv.precision) < s->size()
                               ? s->substr(0, size_t(conv.precision))
                               : *s;
        out += Pad(body, conv);
        return true;
    }
    }
    return false;
}

}  // namespace

std::string Format(const std::string& format, std::initializer_list<FormatArg> args) {
    std::string out;
    out.reserve(format.size() + 32);
    auto next = args.begin();
    for (size_t i = 0; i < format.size(); ++i) {
        char c = format[i];
        if (c != '%') { out += c; continue; }
        size_t start = i++;
        if (i < format.size() && format[i] == '%') { out += '%'; continue; }
        Conversion conv;
        for (; i < format.size() && (format[i] == '-' || format[i] == '0'); ++i)
            (format[i] == '-' ? conv.left : conv.zero) = true;
        for (; i < format.size() && std::isdigit(static_cast<unsigned char>(format[i])); ++i)
            conv.width = (conv.width < 0 ? 0 : conv.width * 10) + (format[i] - '0');
        if (i < format.size() && format[i] == '.') {
            conv.precision = 0;
            for (++i; i < format.size() && std::isdigit(static_cast<unsigned char>(format[i])); ++i)
                conv.precision = conv.precision * 10 + (format[i] - '0');
        }
        if (i >= format.size()) { out.append(format, start, std::string::npos); break; }
        conv.type = format[i];
        if (next == args.end() || !Render(conv, *next, out)) {
            out.append(format, start, i - start + 1);
            if (next != args.end()) ++next;
            continue;
        }
        ++next;
    }
    return out;
}

std::string UpperCase(const std::string& s) {
    std::string r = s;
    for (char& c : r)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return r;
}

std::string LowerCase(const std::string& s) {
    std::string r = s;
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return r;
}

bool SameText(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'a' && x <= 'z') x = x - 'a' + 'A';
        if (y >= 'a' && y <= 'z') y = y - 'a' + 'A';
        if (x != y) return false;
    }
    return true;
}

std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
    return s.substr(b, e - b);
}

}  // namespace orvane
