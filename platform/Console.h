// Whether the standard streams of the process are a console (a terminal),
// as GetFileType(GetStdHandle(...)) == FILE_TYPE_CHAR tells on Windows.
// Command-line tools choose their output layout by it.
#pragma once

namespace orvane {

bool StdInIsConsole();
bool StdOutIsConsole();

}  // namespace orvane
