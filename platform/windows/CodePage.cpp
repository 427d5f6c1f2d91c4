#include "platform/CodePage.h"

#include "runtime/SysUtils.h"
#include "platform/windows/WindowsSdk.h"

namespace orvane {

namespace {

constexpr UINT kUtf8 = 65001;

std::string NormalName(const std::string& name) {
    std::string n;
    for (char c : UpperCase(name))
        if (c != '-' && c != '_') n += c;
    return n;
}

// Code-page names as the rest of the system writes them (the iconv names of
// the Linux build) and their Windows numbers; "CPnnnn" and "WINDOWS-nnnn"
// name a number directly.
struct TCodePageName {
    const char* Name;  // upper case, without '-' and '_'
    UINT CodePage;
};

const TCodePageName kCodePageNames[] = {
    {"UTF8", kUtf8},        {"GBK", 936},          {"GB2312", 936},      {"BIG5", 950},
    {"SHIFTJIS", 932},      {"SJIS", 932},         {"EUCKR", 51949},     {"EUCJP", 20932},
    {"ISO88591", 28591},    {"LATIN1", 28591},     {"ISO88592", 28592},  {"ISO88595", 28595},
    {"ISO88597", 28597},    {"ISO88599", 28599},   {"KOI8R", 20866},     {"ASCII", 20127},
    {"USASCII", 20127},
};

UINT CodePageNumber(const std::string& name) {
    std::string n = NormalName(name);
    for (const TCodePageName& row : kCodePageNames)
        if (n == row.Name) return row.CodePage;
    for (const char* prefix : {"CP", "WINDOWS"}) {
        std::string p = prefix;
        if (n.size() > p.size() && n.compare(0, p.size(), p) == 0 &&
            n.find_first_not_of("0123456789", p.size()) == std::string::npos) {
            UINT cp = UINT(std::stoul(n.substr(p.size())));
            if (::IsValidCodePage(cp)) return cp;
        }
    }
    throw Exception("Unknown code page: " + name);
}

std::u16string ToUnicode(UINT codePage, std::string_view bytes) {
    if (bytes.empty()) return {};
    int n = ::MultiByteToWideChar(codePage, 0, bytes.data(), int(bytes.size()), nullptr, 0);
    std::u16string out(size_t(n), u'\0');
    ::MultiByteToWideChar(codePage, 0, bytes.data(), int(bytes.size()), reinterpret_cast<wchar_t*>(out.data()), n);
    return out;
}

std::string FromUnicode(UINT codePage, std::u16string_view text) {
    if (text.empty()) return {};
    const wchar_t* in = reinterpret_cast<const wchar_t*>(text.data());
    // A character the code page lacks becomes '?', never a look-alike
    // ("best fit" would turn S-cedilla into S and change what is stored).
    int n = ::WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, in, int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(n), '\0');
    ::WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, in, int(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

}  // namespace

const std::string& AnsiCodePageName() {
    static const std::string name = ::GetACP() == kUtf8 ? "UTF-8" : "CP" + std::to_string(::GetACP());
    return name;
}

bool AnsiCodePageIsUtf8() { return ::GetACP() == kUtf8; }

bool AnsiCodePageIsDoubleByte() {
    CPINFO info{};
    return ::GetCPInfo(CP_ACP, &info) && info.MaxCharSize == 2;
}

bool IsDBCSLeadByte(uint8_t b) { return ::IsDBCSLeadByteEx(CP_ACP, b) != 0; }

std::u16string CodePageToUnicode(const std::string& codePage, std::string_view bytes) {
    UINT cp = CodePageNumber(codePage);
    // Our own decoder keeps the replacement rule for broken UTF-8 the same
    // on every system.
    if (cp == kUtf8) return Utf8ToUnicode(bytes);
    return ToUnicode(cp, bytes);
}

std::string UnicodeToCodePage(const std::string& codePage, std::u16string_view text) {
    UINT cp = CodePageNumber(codePage);
    if (cp == kUtf8) return UnicodeToUtf8(text);
    return FromUnicode(cp, text);
}

std::u16string AnsiToUnicode(std::string_view ansi) {
    if (AnsiCodePageIsUtf8()) return Utf8ToUnicode(ansi);
    return ToUnicode(CP_ACP, ansi);
}

std::string UnicodeToAnsi(std::u16string_view text) {
    if (AnsiCodePageIsUtf8()) return UnicodeToUtf8(text);
    return FromUnicode(CP_ACP, text);
}

}  // namespace orvane
