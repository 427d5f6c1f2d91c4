/*
 * Converts text between code pages and UTF-16 through iconv, with UTF-8 handled by Utf8ToUnicode
 * and UnicodeToUtf8 instead. The ANSI code page comes from ORVANE_ACP and is worked out once per
 * process, together with a lead-byte table found by probing iconv byte by byte. Each thread keeps
 * one cached converter per direction and builds it again when the code page name changes.
 * Converter::Run grows its output as needed, writes a replacement for each bad input unit and
 * skips past it, so a conversion never fails on bad data.
 */
#include "platform/CodePage.h"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "runtime/SysUtils.h"

namespace orvane {

namespace {

// "utf-8", "UTF_8" and "Utf8" all become "UTF8", so every spelling of UTF-8 takes the iconv-free
// path.
std::string NormalName(const std::string& name) {
    std::string n;
    for (char c : UpperCase(name))
        if (c != '-' && c != '_') n += c;
    return n;
}

// Lead is indexed by byte value; only entries 0x80 to 0xFF are ever set.
struct AcpInfo {
    std::string Name;
    bool IsUtf8 = true;
    bool DoubleByte = false;
    std::array<bool, 256> Lead{};
};

const AcpInfo& Acp() {
    // The static is set up once, on the first call; a later change to ORVANE_ACP is not seen.
    static const AcpInfo info = [] {
        AcpInfo i;
        const char* env = std::getenv("ORVANE_ACP");
        // An unset or empty variable means UTF-8.
        i.Name = env && *env ? env : "UTF-8";
        i.IsUtf8 = NormalName(i.Name) == "UTF8";
        if (!i.IsUtf8) {
            // A byte leads a two-byte character when iconv finds it alone to
            // be an incomplete sequence. Single-byte code pages have none.
            iconv_t cd = iconv_open("UTF-16LE", i.Name.c_str());
            // When iconv does not know the name, no byte counts as a lead byte and DoubleByte
            // stays false.
            if (cd != iconv_t(-1)) {
                for (int b = 0x80; b < 256; ++b) {
                    char in[1] = {char(b)};
                    char out[8];
                    char* ip = in;
                    char* op = out;
                    size_t il = 1, ol = sizeof out;
                    // The state is reset before each probe, so a byte never sees what the previous
                    // probe left behind.
                    iconv(cd, nullptr, nullptr, nullptr, nullptr);
                    // EINVAL means the byte alone is an incomplete sequence. EILSEQ or a
                    // successful conversion marks the byte as not leading.
                    if (iconv(cd, &ip, &il, &op, &ol) == size_t(-1) && errno == EINVAL) {
                        i.Lead[size_t(b)] = true;
                        i.DoubleByte = true;
                    }
                }
                iconv_close(cd);
            }
        }
        return i;
    }();
    return info;
}

// One converter per thread and direction; iconv_t is not shareable.
class Converter {
public:
    // On failure the exception names the side that is not UTF-16.
    Converter(const std::string& to, const std::string& from) {
        FHandle = iconv_open(to.c_str(), from.c_str());
        if (FHandle == iconv_t(-1))
            throw Exception("Unknown code page: " + (to == "UTF-16LE" ? from : to));
    }
    ~Converter() { iconv_close(FHandle); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Converts, replacing an unconvertible input unit with `replacement`
    // (bytes in the target encoding) and skipping `skip` input bytes.
    std::string Run(std::string_view in, std::string_view replacement, size_t skip) {
        std::string out;
        // The first guess is twice the input size plus 16 bytes; E2BIG doubles it.
        out.resize(in.size() * 2 + 16);
        // The handle is reused by its thread, so any state left from the last call is cleared
        // first.
        iconv(FHandle, nullptr, nullptr, nullptr, nullptr);
        char* ip = const_cast<char*>(in.data());
        size_t il = in.size();
        size_t used = 0;
        while (il > 0) {
            char* op = out.data() + used;
            size_t ol = out.size() - used;
            size_t r = iconv(FHandle, &ip, &il, &op, &ol);
            used = size_t(op - out.data());
            // A result other than -1 means all input was consumed.
            if (r != size_t(-1)) break;
            // What iconv had written is already counted in used, so the retry continues where it
            // stopped.
            if (errno == E2BIG) {
                out.resize(out.size() * 2);
                continue;
            }
            // EILSEQ or EINVAL: an invalid or incomplete input unit.
            if (out.size() - used < replacement.size()) out.resize(out.size() * 2);
            out.replace(used, replacement.size(), replacement);
            used += replacement.size();
            // skip is 1 byte for code-page input and 2 for UTF-16 input (one code unit); min keeps
            // the pointer inside the input.
            size_t n = std::min(skip, il);
            ip += n;
            il -= n;
            // The state is cleared again, so a half-read sequence does not affect the bytes after
            // the skip.
            iconv(FHandle, nullptr, nullptr, nullptr, nullptr);
        }
        // Cuts off the unused tail of the buffer.
        out.resize(used);
        return out;
    }

private:
    iconv_t FHandle;
};

// The returned reference stays usable until the same thread asks for a different code page.
Converter& ToUnicode(const std::string& cp) {
    thread_local std::string name;
    thread_local std::unique_ptr<Converter> conv;
    if (!conv || name != cp) {
        conv = std::make_unique<Converter>("UTF-16LE", cp);
        name = cp;
    }
    return *conv;
}

Converter& FromUnicode(const std::string& cp) {
    thread_local std::string name;
    thread_local std::unique_ptr<Converter> conv;
    if (!conv || name != cp) {
        conv = std::make_unique<Converter>(cp, "UTF-16LE");
        name = cp;
    }
    return *conv;
}

std::u16string FromUtf16Bytes(const std::string& bytes) {
    // Bytes are read as little-endian pairs; an odd last byte is dropped.
    std::u16string out(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = char16_t(uint8_t(bytes[2 * i]) | (uint8_t(bytes[2 * i + 1]) << 8));
    return out;
}

std::string ToUtf16Bytes(std::u16string_view text) {
    std::string bytes(text.size() * 2, '\0');
    for (size_t i = 0; i < text.size(); ++i) {
        bytes[2 * i] = char(text[i] & 0xFF);
        bytes[2 * i + 1] = char(text[i] >> 8);
    }
    return bytes;
}

}  // namespace

const std::string& AnsiCodePageName() { return Acp().Name; }
bool AnsiCodePageIsUtf8() { return Acp().IsUtf8; }
bool AnsiCodePageIsDoubleByte() { return Acp().DoubleByte; }
bool IsDBCSLeadByte(uint8_t b) { return Acp().Lead[b]; }

std::u16string CodePageToUnicode(const std::string& codePage, std::string_view bytes) {
    if (NormalName(codePage) == "UTF8") return Utf8ToUnicode(bytes);
    static const std::string replacement("\xFD\xFF", 2);  // U+FFFD, little-endian
    return FromUtf16Bytes(ToUnicode(codePage).Run(bytes, replacement, 1));
}

std::string UnicodeToCodePage(const std::string& codePage, std::u16string_view text) {
    if (NormalName(codePage) == "UTF8") return UnicodeToUtf8(text);
    // An unmappable character becomes "?", and its UTF-16 unit is skipped.
    return FromUnicode(codePage).Run(ToUtf16Bytes(text), "?", 2);
}

std::u16string AnsiToUnicode(std::string_view ansi) {
    // Uses the cached flag, so the name is not normalised on every call.
    if (AnsiCodePageIsUtf8()) return Utf8ToUnicode(ansi);
    return CodePageToUnicode(AnsiCodePageName(), ansi);
}

std::string UnicodeToAnsi(std::u16string_view text) {
    if (AnsiCodePageIsUtf8()) return UnicodeToUtf8(text);
    return UnicodeToCodePage(AnsiCodePageName(), text);
}

}  // namespace orvane
