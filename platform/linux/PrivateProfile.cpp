#include "platform/PrivateProfile.h"

#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "platform/DrivePaths.h"
#include "runtime/SysUtils.h"

namespace orvane {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string TrimBlanks(const std::string& s, size_t begin, size_t end) {
    while (begin < end && IsBlank(s[begin])) ++begin;
    while (end > begin && IsBlank(s[end - 1])) --end;
    return s.substr(begin, end - begin);
}

std::string TrimBlanks(const std::string& s) { return TrimBlanks(s, 0, s.size()); }

// One line of the file: its text is [Begin, End), its line break (if any)
// is [End, Next).
struct TLine {
    size_t Begin = 0, End = 0, Next = 0;
};

// The line that starts at pos.
TLine LineAt(const std::string& data, size_t pos) {
    TLine line;
    line.Begin = pos;
    while (pos < data.size() && data[pos] != '\r' && data[pos] != '\n') ++pos;
    line.End = pos;
    if (pos < data.size() && data[pos] == '\r') ++pos;
    if (pos < data.size() && data[pos] == '\n') ++pos;
    line.Next = pos;
    return line;
}

std::vector<TLine> SplitLines(const std::string& data) {
    std::vector<TLine> lines;
    for (size_t p = 0; p < data.size();) {
        lines.push_back(LineAt(data, p));
        p = lines.back().Next;
    }
    return lines;
}

// The section name of a "[name]" line.
std::optional<std::string> SectionName(const std::string& data, const TLine& line) {
    std::string text = TrimBlanks(data, line.Begin, line.End);
    if (text.size() < 2 || text.front() != '[') return std::nullopt;
    size_t close = text.find(']');
    if (close == std::string::npos) return std::nullopt;
    return TrimBlanks(text, 1, close);
}

// The key of a "key=value" line, and where its value starts.
bool KeyOf(const std::string& data, const TLine& line, std::string& key, size_t& valueBegin) {
    const char* begin = data.data() + line.Begin;
    const void* eq = std::memchr(begin, '=', line.End - line.Begin);
    if (!eq) return false;
    size_t at = line.Begin + size_t(static_cast<const char*>(eq) - begin);
    key = TrimBlanks(data, line.Begin, at);
    valueBegin = at + 1;
    return true;
}

// Where a section is in the file: its header line and the lines after it up
// to the next header.
struct TSectionPlace {
    size_t Header = 0;
    size_t First = 0;  // first line after the header
    size_t Last = 0;   // one past the section's last line
};

std::optional<TSectionPlace> FindSection(const std::string& data, const std::vector<TLine>& lines,
                                         const std::string& section) {
    for (size_t i = 0; i < lines.size(); ++i) {
        std::optional<std::string> name = SectionName(data, lines[i]);
        if (!name || !SameText(*name, section)) continue;
        TSectionPlace place{i, i + 1, i + 1};
        while (place.Last < lines.size() && !SectionName(data, lines[place.Last])) ++place.Last;
        return place;
    }
    return std::nullopt;
}

std::string Unquote(std::string value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

// One pass over the file for a read: the first matching key of the first
// matching section, without keeping a table of lines.
std::optional<std::string> FindValue(const std::string& data, const std::string& section, const std::string& key) {
    bool inSection = false;
    for (size_t p = 0; p < data.size();) {
        TLine line = LineAt(data, p);
        p = line.Next;
        if (std::optional<std::string> name = SectionName(data, line)) {
            if (inSection) return std::nullopt;  // only the first matching section counts
            inSection = SameText(*name, section);
            continue;
        }
        std::string name;
        size_t valueBegin;
        if (inSection && KeyOf(data, line, name, valueBegin) && SameText(name, key))
            return Unquote(TrimBlanks(data, valueBegin, line.End));
    }
    return std::nullopt;
}

std::optional<size_t> FindKey(const std::string& data, const std::vector<TLine>& lines, const TSectionPlace& place,
                              const std::string& key) {
    for (size_t i = place.First; i < place.Last; ++i) {
        std::string name;
        size_t value;
        if (KeyOf(data, lines[i], name, value) && SameText(name, key)) return i;
    }
    return std::nullopt;
}

bool ValidNames(const char* section, const char* key, const char* value) {
    auto has = [](const char* s, const char* chars) { return s && std::strpbrk(s, chars) != nullptr; };
    if (has(section, "]\r\n")) return false;
    if (has(key, "=\r\n") || (key && TrimBlanks(key).starts_with("["))) return false;
    if (has(value, "\r\n")) return false;
    return true;
}

// Applies one write to the file's text.
void ApplyWrite(std::string& data, const std::string& section, const char* key, const char* value) {
    std::vector<TLine> lines = SplitLines(data);
    std::optional<TSectionPlace> place = FindSection(data, lines, section);
    auto erase = [&](size_t fromLine, size_t toLine) {
        size_t from = lines[fromLine].Begin;
        size_t to = toLine < lines.size() ? lines[toLine].Begin : data.size();
        data.erase(from, to - from);
    };

    if (!key) {
        if (place) erase(place->Header, place->Last);
        return;
    }
    std::string entry = std::string(key) + "=" + (value ? value : "");
    if (!place) {
        if (!value) return;
        if (!data.empty() && data.back() != '\r' && data.back() != '\n') data += "\r\n";
        data += "[" + section + "]\r\n" + entry + "\r\n";
        return;
    }
    if (std::optional<size_t> at = FindKey(data, lines, *place, TrimBlanks(key))) {
        if (!value)
            erase(*at, *at + 1);
        else
            data.replace(lines[*at].Begin, lines[*at].End - lines[*at].Begin, entry);
        return;
    }
    if (!value) return;
    // After the section's last non-empty line, so blank lines that separate
    // it from the next section stay where they are.
    size_t after = place->Header;
    for (size_t i = place->First; i < place->Last; ++i)
        if (!TrimBlanks(data, lines[i].Begin, lines[i].End).empty()) after = i;
    const TLine& line = lines[after];
    std::string insert = entry + "\r\n";
    if (line.Next == line.End) insert = "\r\n" + insert;  // the file's last line had no break
    data.insert(line.Next, insert);
}

}  // namespace

DWORD GetPrivateProfileStringA(const char* appName, const char* keyName, const char* defaultValue,
                               char* returnedString, DWORD size, const char* fileName) {
    if (!returnedString || size == 0) return 0;
    std::string result = defaultValue ? defaultValue : "";
    while (!result.empty() && IsBlank(result.back())) result.pop_back();

    if (!appName || !keyName) {
        SetLastError(ERROR_INVALID_PARAMETER);
    } else if (fileName) {
        try {
            std::string data;
            // Never waits: while another process holds the file locked for
            // writing the read fails at once and gives the default, as a
            // conflicting share mode does on Windows.
            if (ReadDriveFile(fileName, TShareMode::smDenyWrite, data, MaxProfileFileSize)) {
                if (std::optional<std::string> value = FindValue(data, TrimBlanks(appName), TrimBlanks(keyName)))
                    result = *value;
                else
                    SetLastError(ERROR_FILE_NOT_FOUND);
            }
        } catch (const std::bad_alloc&) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        }
    }
    // The value is handed out as a C string.
    size_t nul = result.find('\0');
    if (nul != std::string::npos) result.resize(nul);
    size_t count = std::min<size_t>(result.size(), size - 1);
    std::memcpy(returnedString, result.data(), count);
    returnedString[count] = '\0';
    return DWORD(count);
}

bool WritePrivateProfileStringA(const char* appName, const char* keyName, const char* value, const char* fileName) {
    if (!appName && !keyName && !value) return true;  // flush: nothing is cached
    if (!appName || !fileName || !ValidNames(appName, keyName, value)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    std::string section = appName;
    bool create = keyName && value;
    return UpdateDriveFile(
        fileName, create,
        [&](std::string& data) {
            ApplyWrite(data, TrimBlanks(section), keyName, value);
            return true;
        },
        MaxProfileFileSize);
}

}  // namespace orvane
