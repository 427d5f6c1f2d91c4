/*
 * Checks the process-information layer: how a raw command line splits into arguments, how an
 * argument vector set at start-up is rebuilt into one quoted command line and read back through
 * ParamCount and ParamStr, and how the running executable's path is reported, including into a
 * buffer too small to hold it. The second test sets the arguments itself before it reads them.
 */
#include "platform/ProcessInfo.h"

#include <gtest/gtest.h>

using namespace orvane;

TEST(CommandLine, SplittingFollowsTheWindowsRules) {
    struct Case {
        std::string Line;
        std::vector<std::string> Expected;
    } cases[] = {
        {"prog /install /silent", {"prog", "/install", "/silent"}},
        {"prog\t/install\x01-silent", {"prog", "/install", "-silent"}},
        {"\"C:\\Program Files\\prog.exe\" \"a b\" c", {"C:\\Program Files\\prog.exe", "a b", "c"}},
        {"prog \"\" /install", {"prog", "/install"}},        // empty pair where an argument begins
        {"prog \"\"\"\" x", {"prog", "x"}},                 // two empty pairs
        {"prog a\"b c\"d", {"prog", "ab cd"}},               // quotes inside an argument
        {"prog /\"install\"", {"prog", "/install"}},
        {"prog \"unterminated arg", {"prog", "unterminated arg"}},
        {"prog   ", {"prog"}},
        {"", {""}},
    };
    for (const Case& c : cases) EXPECT_EQ(SplitCommandLine(c.Line), c.Expected) << c.Line;
}

TEST(CommandLine, ArgumentsGiveTheSameParamStrAsOnWindows) {
    const char* argv[] = {"/opt/my prog/svc", "/install", "", "a b", "-SILENT"};
    SetCommandLine(5, argv);
    EXPECT_EQ(GetCommandLineA(), "\"/opt/my prog/svc\" /install \"\" \"a b\" -SILENT");
    // The empty argument is written as a quote pair and, as in the splitting rules above, yields
    // no argument: of the five entries argv[0] is not counted and the empty one drops out, which
    // leaves 3; index 4, past the end, gives an empty string.
    EXPECT_EQ(ParamCount(), 3);
    EXPECT_EQ(ParamStr(1), "/install");
    EXPECT_EQ(ParamStr(2), "a b");
    EXPECT_EQ(ParamStr(3), "-SILENT");
    EXPECT_EQ(ParamStr(4), "");
    EXPECT_EQ(ParamStr(0), ModuleFileName());  // argument 0 is the executable itself
}

TEST(ModuleFileName, IsTheFullPathOfTheRunningExecutable) {
    std::string path = ModuleFileName();
    ASSERT_FALSE(path.empty());
#ifdef _WIN32
    EXPECT_EQ(path.substr(1, 2), ":\\");  // a drive-letter path
#else
    EXPECT_EQ(path[0], '/');
#endif
    EXPECT_NE(path.find("ProcessInfoTest"), std::string::npos);
    char buf[8];
    // An 8-byte buffer is too short: the call fills it, returns the buffer size 8 rather than the
    // path length, and sets ERROR_INSUFFICIENT_BUFFER.
    EXPECT_EQ(GetModuleFileNameA(nullptr, buf, sizeof buf), 8u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    // Windows versions differ in whether a cut path keeps its NUL: compare
    // the characters before it.
    EXPECT_EQ(std::string(buf, 7), path.substr(0, 7));
    std::string full(4096, '\0');
    DWORD n = GetModuleFileNameA(nullptr, full.data(), DWORD(full.size()));
    EXPECT_EQ(full.substr(0, n), path);
}
