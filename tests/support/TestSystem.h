// The few operating-system calls that the test fixtures make themselves,
// the same on Linux and Windows: loopback sockets (the scripted peer and the
// tests that play a server), the process number, the environment, child
// processes and the POSIX shell (the harness's scripts and the mariadb
// client). A socket is an int; -1 means none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvane::test {

// A listening TCP socket on 127.0.0.1 (or the given IPv4 address in host
// byte order) and a free port; -1 on failure.
int ListenLoopback(int& port, int backlog = 1, uint32_t address = 0x7F000001);
// Accepts one connection; -1 on failure.
int AcceptConnection(int listener);
// A TCP socket connected to address:port (host byte order); -1 on failure.
int ConnectLoopback(int port, uint32_t address = 0x7F000001);
// Starts a non-blocking connect to 127.0.0.1:port and waits at most
// timeoutMs for it; connected tells whether it was done by then. The socket
// (-1 on failure) stays open either way.
int ConnectPending(int port, int timeoutMs, bool& connected);
// Waits until the socket is readable: 1 ready, 0 time-out, -1 error.
int WaitReadable(int s, int timeoutMs);
// One send / receive call: the byte count, or -1 on error.
long SendSome(int s, const void* data, size_t count);
long ReceiveSome(int s, void* data, size_t count);
// Sends everything; false when the peer has gone.
bool SendAll(int s, const void* data, size_t count);
void ShutdownSocket(int s);
void CloseSocket(int s);
// The system's text for an error number where a test expects the words
// Windows uses: those words on Linux (our table holds them), the system's
// own on Windows (Wine words many of them more briefly: "Access denied").
std::string SystemText(uint32_t code, const std::string& windowsWords);
// True in the Windows build (the programs are Windows programs, whether on
// Windows or under Wine).
#ifdef _WIN32
inline constexpr bool kWindowsBuild = true;
#else
inline constexpr bool kWindowsBuild = false;
#endif
// True under Wine, whose message tables and sorting differ from Windows.
bool RunningUnderWine();
// The current process's number (for names unique among parallel tests).
int ProcessId();
// Sets or removes an environment variable of this process.
void SetEnv(const char* name, const char* value);
void UnsetEnv(const char* name);

// Counts the opens of one file name inside a folder while it lives, by any
// process (Linux: inotify). Windows tells no one when a file is opened:
// there Supported() is false and Opens() stays 0.
class TOpenWatch {
public:
    TOpenWatch(const std::string& folder, std::string name);
    ~TOpenWatch();
    TOpenWatch(const TOpenWatch&) = delete;
    TOpenWatch& operator=(const TOpenWatch&) = delete;
    static bool Supported();
    bool Ok() const { return FFd >= 0; }
    int Opens();

private:
    int FFd = -1;
    std::string FName;
    int FCount = 0;
};

// ------------------------------------------------------------ processes

// A child program run to its end.
struct TProcessRun {
    int Status = -1;  // its exit code; -1 when it did not start or did not end normally
    std::string Out;  // its standard output
    std::string Err;  // its standard error
};

// A child program with its standard output and error on pipes. Its standard
// input is the given text (a file), or without one a pipe that stays open
// until CloseInput, so that the child can wait for its end. On Windows it
// is a Windows process; on Linux a program name is looked up on PATH.
class TChildProcess {
public:
    TChildProcess(const std::string& program, const std::vector<std::string>& args,
                  const std::string* input = nullptr);
    ~TChildProcess();  // closes the input and waits for the end
    TChildProcess(const TChildProcess&) = delete;
    TChildProcess& operator=(const TChildProcess&) = delete;

    bool Started() const;
    void CloseInput();
    // Its standard output up to and including the next line end ("" at its end).
    std::string ReadOutputLine();
    // Closes the input, reads the rest of both outputs and waits for the end.
    TProcessRun Finish();

private:
    struct TImpl;
    std::unique_ptr<TImpl> F;
};

// Runs a program with the arguments (each reaches it as it is; on Windows
// UTF-8 text reaches the program's wide command line as those letters,
// other bytes through the ANSI code page) and standard input from the text
// (none: empty), and waits for its end.
TProcessRun RunProcess(const std::string& program, const std::vector<std::string>& args,
                       const std::string* input = nullptr);

// The folder of the test programs and the programs they run (on Linux
// ORVANE_BIN_DIR, which ctest sets, or else this program's own folder).
std::string ProgramFolder();
// The path of a program of the build in that folder ("orvane-sql" becomes
// ".../orvane-sql.exe" on Windows).
std::string BuildProgram(const std::string& name);

// A program's text output with "\n" line ends: a Windows program's text-mode
// output ends each line with "\r\n" (one carriage return is dropped before
// each line feed); unchanged on Linux.
std::string TextModeOutput(const std::string& output);

// ------------------------------------------------------------ the POSIX shell

// Whether a POSIX shell can be run: on Linux, and under Wine (the Linux
// shell on drive Z:); a real Windows machine has none.
bool ShellAvailable();
// A word quoted for the shell.
std::string ShellQuote(const std::string& word);
// A fresh file name in the temporary folder, as the shell names it and as
// this program opens it (under Wine the same file on drive Z:).
struct TShellPath {
    std::string Shell;
    std::string Native;
};
TShellPath ShellTempPath(const std::string& tag);
// Runs a shell command and waits for its end; standard input is empty.
// Under Wine the shell is the Linux one, with the Linux PATH and this
// process's locale; it gives no handle back, so its output and status come
// through files.
TProcessRun RunShell(const std::string& command);

// Another process holds the file so that this one cannot read it, as an
// editor or a backup program would, until Release or the end of the object:
// on Linux an exclusive flock, on Windows an open without sharing
// (tests/programs/orvane-test-holdfile).
class THeldFile {
public:
    explicit THeldFile(const std::string& path);
    ~THeldFile();
    THeldFile(const THeldFile&) = delete;
    THeldFile& operator=(const THeldFile&) = delete;
    // Whether the other process has the file; otherwise its complaint.
    bool Held() const { return FHeld; }
    const std::string& Complaint() const { return FComplaint; }
    void Release();

private:
    std::unique_ptr<TChildProcess> FHolder;
    bool FHeld = false;
    std::string FComplaint;
};

}  // namespace orvane::test
