#include "platform/Console.h"

#include "platform/CodePage.h"
#include "platform/windows/WindowsSdk.h"

#include <algorithm>
#include <string>

namespace orvane {

namespace {

// A console handle is a character device; a pipe or a file is not.
bool IsConsole(DWORD which) {
    ::HANDLE h = ::GetStdHandle(which);
    return h != nullptr && h != INVALID_HANDLE_VALUE && ::GetFileType(h) == FILE_TYPE_CHAR;
}

}  // namespace

bool StdInIsConsole() { return IsConsole(STD_INPUT_HANDLE); }

bool StdOutIsConsole() { return IsConsole(STD_OUTPUT_HANDLE); }

namespace {

// The console behind a stream, or null for a file, a pipe or another stream.
::HANDLE ConsoleOf(std::FILE* stream) {
    ::DWORD which = stream == stdout ? STD_OUTPUT_HANDLE : stream == stderr ? STD_ERROR_HANDLE : 0;
    if (!which) return nullptr;
    ::HANDLE h = ::GetStdHandle(which);
    ::DWORD mode = 0;
    if (h == nullptr || h == INVALID_HANDLE_VALUE || ::GetFileType(h) != FILE_TYPE_CHAR || !::GetConsoleMode(h, &mode))
        return nullptr;
    return h;
}

// A character cut between two writes, per stream (output and error).
std::string gPending[2];

}  // namespace

size_t WriteUtf8(std::FILE* stream, const char* data, size_t n) {
    ::HANDLE console = ConsoleOf(stream);
    if (!console) return std::fwrite(data, 1, n, stream);
    std::fflush(stream);  // what went through the stream's buffer comes first
    std::string& pending = gPending[stream == stdout ? 0 : 1];
    std::string text = pending + std::string(data, n);
    // Keep back the start of a character whose bytes are not all here yet.
    pending.clear();
    size_t lead = text.size();
    while (lead > 0 && text.size() - lead < 4 && (static_cast<unsigned char>(text[lead - 1]) & 0xC0) == 0x80) --lead;
    if (lead > 0) {
        --lead;  // the byte before the continuation bytes
        uint32_t cp = 0;
        TUtf8Fault fault = TUtf8Fault::None;
        if (DecodeUtf8Char(reinterpret_cast<const uint8_t*>(text.data()) + lead, text.size() - lead, cp, fault) == 0 &&
            fault == TUtf8Fault::Incomplete) {
            pending = text.substr(lead);
            text.resize(lead);
        }
    }
    const std::u16string wide = Utf8ToUnicode(text);
    size_t done = 0;
    while (done < wide.size()) {
        ::DWORD written = 0;
        ::DWORD chunk = ::DWORD(std::min<size_t>(wide.size() - done, 8192));
        if (!::WriteConsoleW(console, reinterpret_cast<const wchar_t*>(wide.data() + done), chunk, &written, nullptr) ||
            written == 0)
            return 0;
        done += written;
    }
    return n;
}

}  // namespace orvane
