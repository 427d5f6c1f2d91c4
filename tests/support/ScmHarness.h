// Running programs and the service manager from tests: temporary service
// folders, a manager process of the test's own ("orvane-sc manager"), the
// orvane-sc tool, and reading what they print.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace orvane::test {

// The folder with the built programs (ORVANE_BIN_DIR, else the test's own).
std::string BinDir();

// A fresh folder under /tmp, removed with everything in it when the object
// goes. Kept short: a Unix socket path must fit in 108 bytes.
class TTempFolder {
public:
    explicit TTempFolder(const std::string& tag = "orvane");
    ~TTempFolder();
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;
    const std::string& Path() const { return FPath; }
    std::string File(const std::string& name) const { return FPath + "/" + name; }

private:
    std::string FPath;
};

void WriteTextFile(const std::string& path, const std::string& text);
std::string ReadTextFile(const std::string& path);  // empty when missing
bool FileExists(const std::string& path);

struct TRunResult {
    int ExitCode = -1;   // -1: ended by a signal or killed on time-out
    std::string Output;  // standard output and standard error, interleaved
};

// Runs a program with extra environment entries ("NAME=value"), the given
// standard input (closed when 'closeInput' is set instead) and a time limit.
TRunResult RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                      const std::string& input = {}, bool closeInput = false, int timeoutMs = 60000);

// Runs build/bin/orvane-sc with ORVANE_SCM_DIR = folder.
TRunResult Sc(const std::string& folder, const std::vector<std::string>& args);

// "orvane-sc manager" on a folder, as a child process; its output goes to
// "manager.out" in the folder. Stopped (SIGTERM, then waited for) when the
// object goes.
class TManagerProcess {
public:
    explicit TManagerProcess(std::string folder, std::vector<std::string> env = {});
    ~TManagerProcess();
    TManagerProcess(const TManagerProcess&) = delete;
    TManagerProcess& operator=(const TManagerProcess&) = delete;

    bool Running() const { return FPid > 0; }
    pid_t Pid() const { return FPid; }
    // Sends SIGTERM and waits; returns the exit code.
    int Stop();
    std::string Output() const;
    // Waits until the output holds 'text' (true) or the time is up (false).
    bool WaitForOutput(const std::string& text, int timeoutMs = 30000) const;

private:
    std::string FFolder;
    pid_t FPid = -1;
};

// The fields of an "orvane-sc query" report: "STATE" -> "4", "TYPE" -> "110",
// "CONTROLS_ACCEPTED" -> "7", "CHECKPOINT" -> "0x0", "PID" -> "123", ...
// (the first word after the colon).
std::map<std::string, std::string> ParseReport(const std::string& output);

// Polls "orvane-sc query NAME" until STATE equals 'state' (a number).
bool WaitForState(const std::string& folder, const std::string& name, int state, int timeoutMs = 30000);

// Whether a process exists (and is not a zombie).
bool ProcessAlive(pid_t pid);

// Polls a condition every 50 ms.
bool WaitUntil(int timeoutMs, const std::function<bool()>& condition);

}  // namespace orvane::test
