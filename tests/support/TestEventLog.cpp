/*
 * Reads back the event-log entries that the code under test wrote. Outside Wine, ReadTestEventLog
 * reads the service folder through ReadEventLog. Under Wine, RanWhereTheEventLogIsReadable runs
 * only the current test again in a child wine process, with the eventlog debug channel on and
 * standard error sent to a file. It names that file to the child in ORVANE_WINE_EVENT_LOG. The
 * child's ReadTestEventLog sees that variable and parses the file with ParseWineEventLog, and
 * Unquote decodes each quoted line into UTF-8.
 */
#include "tests/support/TestEventLog.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>

#include <gtest/gtest.h>

#include "tests/support/TestSystem.h"

#include "tests/support/TestWindowsSdk.h"

namespace orvane::test {

namespace {

// In the child under Wine: the file that holds its standard error.
const char kChildLogVariable[] = "ORVANE_WINE_EVENT_LOG";

int HexDigit(char c) {
    // Any character that is not a hex digit gives -1, which the escape test below checks.
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The text of Wine's debugstr_w quoting (L"..."): \n \r \t \" \\ and \XXXX
// for a UTF-16 unit outside printable ASCII; UTF-8 out.
std::string Unquote(const std::string& quoted) {
    std::u16string text;
    for (size_t i = 0; i < quoted.size(); ++i) {
        char c = quoted[i];
        // An unescaped quote ends the string, which drops the closing quote and anything after it.
        if (c == '"') break;
        // A backslash at the very end is kept as a literal character.
        if (c != '\\' || i + 1 == quoted.size()) {
            text += char16_t(static_cast<unsigned char>(c));
            continue;
        }
        char e = quoted[++i];
        if (e == 'n')
            text += u'\n';
        else if (e == 'r')
            text += u'\r';
        else if (e == 't')
            text += u'\t';
        else if (i + 4 <= quoted.size() && HexDigit(e) >= 0 && HexDigit(quoted[i + 1]) >= 0 &&
                 HexDigit(quoted[i + 2]) >= 0 && HexDigit(quoted[i + 3]) >= 0) {
            text += char16_t(HexDigit(e) << 12 | HexDigit(quoted[i + 1]) << 8 | HexDigit(quoted[i + 2]) << 4 |
                             HexDigit(quoted[i + 3]));
            // Together with the loop's ++i, this skips the four digits.
            i += 3;
        } else {
            // Any other escape, such as \" or \\, gives the escaped character itself.
            text += char16_t(static_cast<unsigned char>(e));
        }
    }
    std::string utf8;
    for (char16_t u : text) {
        if (u < 0x80) {
            utf8 += char(u);
        } else if (u < 0x800) {
            utf8 += char(0xC0 | u >> 6);
            utf8 += char(0x80 | (u & 0x3F));
        } else {
            utf8 += char(0xE0 | u >> 12);
            utf8 += char(0x80 | (u >> 6 & 0x3F));
            utf8 += char(0x80 | (u & 0x3F));
        }
    }
    return utf8;
}

std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

#ifdef _WIN32
// This program's path as Linux names it (Wine's own conversion).
std::string UnixPathOfThisProgram() {
    wchar_t path[MAX_PATH];
    DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    // A count equal to MAX_PATH means the path was cut short, so no path is returned.
    if (n == 0 || n == MAX_PATH) return "";
    using TToUnix = char*(__cdecl*)(const wchar_t*);
    // The Wine function is looked up at run time, so on a real Windows system the lookup finds
    // nothing and "" is returned.
    auto toUnix = reinterpret_cast<TToUnix>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
    if (!toUnix) return "";
    char* unixPath = toUnix(path);
    if (!unixPath) return "";
    std::string result = unixPath;
    ::HeapFree(::GetProcessHeap(), 0, unixPath);
    return result;
}

void ReportSkipped(const std::string& output) {
    // GTEST_SKIP returns from this helper only, but it marks the current test as skipped.
    GTEST_SKIP() << "skipped in the child run under Wine:\n" << output;
}
#endif

}  // namespace

std::vector<TEventLogEntry> ParseWineEventLog(const std::string& debugOutput) {
    std::vector<TEventLogEntry> entries;
    bool continuing = false;
    size_t from = 0;
    while (from < debugOutput.size()) {
        size_t end = debugOutput.find('\n', from);
        if (end == std::string::npos) end = debugOutput.size();
        // Lines are split at '\n'; a last line without one is still processed.
        std::string line = debugOutput.substr(from, end - from);
        from = end + 1;
        // "<ids>:<class>:eventlog:ReportEventW L"<one line of a string>""
        size_t channel = line.find(":eventlog:ReportEventW ");
        // The opening L" is looked for only after the channel tag.
        size_t quote = line.find("L\"", channel == std::string::npos ? 0 : channel);
        if (channel == std::string::npos || quote == std::string::npos) continue;
        // The class is the field before ":eventlog:": "0024:warn:eventlog:ReportEventW L\"...\""
        // gives "warn".
        size_t classStart = line.rfind(':', channel - 1);
        std::string level = line.substr(classStart == std::string::npos ? 0 : classStart + 1,
                                        channel - (classStart == std::string::npos ? 0 : classStart + 1));
        std::string piece = Unquote(line.substr(quote + 2));
        if (!continuing) {
            TEventLogEntry e;
            // "err" maps to error, "warn" to warning, and any other class to information.
            e.Type = level == "err"    ? EVENTLOG_ERROR_TYPE
                     : level == "warn" ? EVENTLOG_WARNING_TYPE
                                       : EVENTLOG_INFORMATION_TYPE;
            // A new entry starts with one empty string, to which this and any following pieces are
            // appended.
            e.Strings.emplace_back();
            entries.push_back(e);
        }
        entries.back().Strings.back() += piece;
        // Wine prints each line of a string on its own, the line end with it.
        continuing = !piece.empty() && piece.back() == '\n';
    }
    return entries;
}

std::vector<TEventLogEntry> ReadTestEventLog(const std::string& serviceFolder) {
    // Only the child run gets this variable, so only the child parses the file.
    if (const char* file = std::getenv(kChildLogVariable)) return ParseWineEventLog(ReadWhole(file));
    return ReadEventLog(serviceFolder);
}

bool EventLogUnreadableHere() { return RunningUnderWine() && !std::getenv(kChildLogVariable); }

bool RanWhereTheEventLogIsReadable() {
    // On Linux, on Windows and in the child, it returns false and the test goes on as usual.
    if (!EventLogUnreadableHere()) return false;
#ifdef _WIN32
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The filter "Suite.Name" makes the child run only this one test.
    std::string filter = std::string(info->test_suite_name()) + "." + info->name();
    std::string program = UnixPathOfThisProgram();
    if (program.empty()) {
        ADD_FAILURE() << "this program's Linux path is unknown";
        return true;
    }
    TShellPath log = ShellTempPath("orvane-wine-eventlog");
    // The child receives the log file's native name, which it opens itself, while the shell
    // redirects the child's standard error into the same file by its shell name.
    TProcessRun run = RunShell("WINEDEBUG=-all,+eventlog " + std::string(kChildLogVariable) + "=" +
                               ShellQuote(log.Native) + " wine " + ShellQuote(program) +
                               " --gtest_filter=" + ShellQuote(filter) + " 2>" + ShellQuote(log.Shell));
    // The CR LF pairs are turned into LF so the gtest result markers below can be matched.
    std::string output = TextModeOutput(run.Out) + run.Err;
    std::string debugOutput = ReadWhole(log.Native);
    std::remove(log.Native.c_str());
    std::cout << "--- run again in a child with Wine's eventlog channel on ---\n" << output;
    // A nonzero status is a failure shown with the debug lines; a skip is reported as a skip;
    // anything else without exactly one passed test is a failure.
    if (run.Status != 0)
        ADD_FAILURE() << "the child run failed (status " << run.Status << "); its event-log lines:\n" << debugOutput;
    else if (output.find("[  SKIPPED ]") != std::string::npos)
        ReportSkipped(output);
    else if (output.find("[  PASSED  ] 1 test.") == std::string::npos)
        ADD_FAILURE() << "the child run ran no test";
#endif
    // Returning true makes the calling test end once the child's result has been reported.
    return true;
}

}  // namespace orvane::test
