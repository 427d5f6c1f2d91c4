#include "platform/Console.h"

#include "platform/windows/WindowsSdk.h"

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

}  // namespace orvane
