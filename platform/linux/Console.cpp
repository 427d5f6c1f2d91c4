#include "platform/Console.h"

#include <unistd.h>

namespace orvane {

bool StdInIsConsole() { return isatty(STDIN_FILENO) == 1; }

bool StdOutIsConsole() { return isatty(STDOUT_FILENO) == 1; }

// A terminal here reads UTF-8: the bytes go as they are.
size_t WriteUtf8(std::FILE* stream, const char* data, size_t n) { return std::fwrite(data, 1, n, stream); }

}  // namespace orvane
