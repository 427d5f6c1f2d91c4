// The process's command line and the path of its executable, as the Windows
// interfaces give them.
//
// Windows hands a program one command-line string, which the program splits
// into arguments itself. This platform receives the arguments already split,
// so the process entry records them with SetCommandLine: they are joined into
// a command line (an argument that is empty or holds a blank or a control
// character is put in double quotation marks) and ParamStr splits that line
// again with the Windows rules. The same arguments thus give the same
// ParamStr values on both systems.
#pragma once

#include <string>
#include <vector>

#include "platform/WinError.h"

namespace orvane {

// The characters that end a folder name in a path of this system: a file
// name is what follows the last of them.
#ifdef _WIN32
inline constexpr const char* PathDelimiters = "\\/:";
#else
inline constexpr const char* PathDelimiters = "/";
#endif

// Records the program's arguments; called once by every program entry.
void SetCommandLine(int argc, const char* const* argv);

// The command line built from the recorded arguments.
std::string GetCommandLineA();

// The number of arguments after the program itself, and argument 'index'
// (0 is the program; an index outside the range gives the empty string).
// Splitting rules: arguments are separated by characters with codes 1 to 32;
// double quotation marks group text that contains such characters and are
// removed; an empty pair of quotation marks where an argument would begin is
// skipped.
int ParamCount();
std::string ParamStr(int index);

// Splits a command line with the rules above (argument 0 included).
std::vector<std::string> SplitCommandLine(const std::string& commandLine);

// The program's arguments as UTF-8 text, argument 0 included. On Windows
// they come from the wide command line (GetCommandLineW, split by the
// system's rules), so that letters outside the ANSI code page arrive intact
// instead of being replaced by look-alikes; on Linux they are argv as given.
std::vector<std::string> Utf8Arguments(int argc, const char* const* argv);

// An argument of Utf8Arguments in the ANSI code page: converted from UTF-8
// on Windows; on Linux as it is (its arguments were never converted).
std::string Utf8ArgumentToAnsi(const std::string& argument);

using HMODULE = void*;

// The full path of the running executable for module nullptr (the process's
// own module), as the system reports it. Copies at most size - 1 characters
// and a NUL; returns the characters stored, or 0 with the last error set.
// A path that does not fit is cut and ERROR_INSUFFICIENT_BUFFER is set, with
// the return value equal to size.
DWORD GetModuleFileNameA(HMODULE module, char* buffer, DWORD size);

// The executable's path as a string (empty when it cannot be found).
std::string ModuleFileName();

// The path the program names itself by (its event source, its registration):
// on Windows the full path the system reports for the process's module
// (argument 0 is only what was typed, perhaps without folder or ".exe"); on
// Linux argument 0, as the program was started.
std::string ExecutablePath();

}  // namespace orvane
