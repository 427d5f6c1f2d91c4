#include "platform/Console.h"

#include <unistd.h>

namespace orvane {

bool StdInIsConsole() { return isatty(STDIN_FILENO) == 1; }

bool StdOutIsConsole() { return isatty(STDOUT_FILENO) == 1; }

}  // namespace orvane
