/*
 * Holds a list of text lines and builds it from a text or a file. LoadFromFile reads the file's
 * bytes while denying writers. TextOfFile then turns a UTF-8 or UTF-16 file with a mark into ANSI
 * text when the mark rule asks for it. SetText splits the result into lines, and Text joins them
 * back with CR LF.
 */
#include "platform/StringList.h"

#include <cstdint>
#include <string_view>

#include "platform/CodePage.h"
#include "platform/DrivePaths.h"

namespace orvane {

const std::string& TStringList::Strings(int index) const {
    if (index < 0 || static_cast<size_t>(index) >= FLines.size())
        throw EStringListError(Format("List index out of bounds (%d)", {Arg(index)}));
    return FLines[static_cast<size_t>(index)];
}

void TStringList::SetText(const std::string& text) {
    FLines.clear();
    size_t p = 0;
    const size_t n = text.size();
    while (p < n && text[p] != '\0') {
        size_t start = p;
        while (p < n && text[p] != '\0' && text[p] != '\r' && text[p] != '\n') ++p;
        FLines.push_back(text.substr(start, p - start));
        // CR is taken first and an LF only right after it, so CR LF ends one line while LF CR ends
        // two: "a\n\rb" gives "a", "" and "b".
        if (p < n && text[p] == '\r') ++p;
        if (p < n && text[p] == '\n') ++p;
    }
}

std::string TStringList::Text() const {
    std::string text;
    for (const std::string& line : FLines) text += line + "\r\n";
    return text;
}

namespace {

std::u16string Utf16Units(const std::string& data, size_t from, bool bigEndian) {
    std::u16string text;
    text.reserve((data.size() - from) / 2);
    // An odd last byte has no partner and is dropped: with 7 bytes and from = 2, units come from
    // bytes 2–3 and 4–5, and byte 6 is skipped. The callers pass from = 2 only after finding a
    // two-byte mark, so data.size() - from cannot wrap.
    for (size_t i = from; i + 1 < data.size(); i += 2) {
        const auto first = static_cast<uint8_t>(data[i]), second = static_cast<uint8_t>(data[i + 1]);
        // For little-endian bytes 41 00, first = 0x41 and second = 0x00, which gives the unit
        // 0x0041.
        text += bigEndian ? char16_t(first << 8 | second) : char16_t(second << 8 | first);
    }
    return text;
}

// The text of a file's bytes under a byte-order mark rule; a file without
// a mark comes back as it is.
std::string TextOfFile(const std::string& data, TByteOrderMarks marks) {
    if (marks == bomKeep) return data;
    const std::string_view bytes(data);
    if (bytes.starts_with("\xEF\xBB\xBF")) return Utf8ToAnsi(bytes.substr(3));
    if (bytes.starts_with("\xFF\xFE")) return UnicodeToAnsi(Utf16Units(data, 2, false));
    if (bytes.starts_with("\xFE\xFF")) return UnicodeToAnsi(Utf16Units(data, 2, true));
    return data;
}

}  // namespace

void TStringList::LoadFromFile(const std::string& fileName, TByteOrderMarks marks) {
    std::string data;
    if (!ReadDriveFile(fileName, TShareMode::smDenyWrite, data))
        throw EFOpenError(Format("Cannot open file \"%s\". %s",
                                 {Arg(ExpandFileName(fileName)), Arg(SysErrorMessage(GetLastError()))}));
    SetText(TextOfFile(data, marks));
}

}  // namespace orvane
