// Whether the standard streams of the process are a console (a terminal),
// as GetFileType(GetStdHandle(...)) == FILE_TYPE_CHAR tells on Windows.
// Command-line tools choose their output layout by it.
#pragma once

#include <cstddef>
#include <cstdio>

namespace orvane {

bool StdInIsConsole();
bool StdOutIsConsole();

// Writes UTF-8 text to a stream. On Windows, to a console (standard output
// or error on a console window) the text goes as UTF-16 through
// WriteConsoleW, so that every letter shows whatever the console's code
// page; a character cut at the end of one call is completed by the next.
// To a file or a pipe, and on Linux always, the bytes go as they are.
// Returns n when everything was written.
size_t WriteUtf8(std::FILE* stream, const char* data, size_t n);

}  // namespace orvane
