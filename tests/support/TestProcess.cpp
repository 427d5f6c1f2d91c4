// Child processes and the POSIX shell for the test fixtures (declared in
// TestSystem.h): on Linux fork and exec with pipes, on Windows CreateProcess
// with inherited pipe handles; the shell under Wine through drive Z:.
#include "tests/support/TestSystem.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <thread>

#include "tests/support/TestWindowsSdk.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace orvane::test {

namespace {

// A file that is missing or cannot be read gives an empty string.
std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteWholeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path);
}

// A name no other test process picks: the process id alone is not enough
// under Wine, where processes of separate prefixes share small numbers.
std::string UniqueStem(const std::string& tag) {
    // The stem is "tag-pid-counter-salt": the counter separates calls within one process, and the
    // salt of 16 hex digits is fixed per process from random_device and the clock.
    static std::atomic<int> counter{0};
    static const unsigned long long salt = [] {
        std::random_device device;
        return (static_cast<unsigned long long>(device()) << 32) ^ device() ^
               static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
    }();
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", salt);
    return tag + "-" + std::to_string(ProcessId()) + "-" + std::to_string(++counter) + "-" + hex;
}

#ifdef _WIN32
using TPipeEnd = HANDLE;
const TPipeEnd kNoPipe = nullptr;

void ClosePipe(TPipeEnd& h) {
    // A null handle is skipped, and the handle is reset so a second close does nothing.
    if (h) ::CloseHandle(h);
    h = nullptr;
}

// One read: the byte count, 0 at the end.
long ReadPipe(TPipeEnd h, char* buffer, size_t size) {
    DWORD got = 0;
    // A failed read counts as the end of the data.
    if (!::ReadFile(h, buffer, DWORD(size), &got, nullptr)) return 0;  // broken pipe: the end
    return long(got);
}

// A pipe whose one end the child inherits.
bool MakePipe(TPipeEnd& read, TPipeEnd& write, bool childReads) {
    // Both ends are created inheritable; the next line clears inheritance on the parent's own end:
    // the write end when the child reads, the read end otherwise.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    if (!::CreatePipe(&read, &write, &sa, 0)) return false;
    ::SetHandleInformation(childReads ? write : read, HANDLE_FLAG_INHERIT, 0);
    return true;
}

// A command line that the C runtime's parser splits back into these words.
std::string CommandLineWord(const std::string& word) {
    // A word with no blanks or quotes passes as it is; an empty word becomes "".
    if (!word.empty() && word.find_first_of(" \t\n\v\"") == std::string::npos) return word;
    std::string quoted = "\"";
    for (size_t i = 0;; ++i) {
        size_t backslashes = 0;
        // Backslashes are special only before a quote or at the end. Before a quote they are
        // doubled plus one, so say "hi" becomes "say \"hi\"". At the end they are doubled so the
        // closing quote stays unescaped.
        while (i < word.size() && word[i] == '\\') {
            ++i;
            ++backslashes;
        }
        if (i == word.size()) {
            quoted.append(backslashes * 2, '\\');
            break;
        }
        if (word[i] == '"')
            quoted.append(backslashes * 2 + 1, '\\');
        else
            quoted.append(backslashes, '\\');
        quoted += word[i];
    }
    return quoted + "\"";
}
#else
using TPipeEnd = int;
const TPipeEnd kNoPipe = -1;

void ClosePipe(TPipeEnd& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

long ReadPipe(TPipeEnd fd, char* buffer, size_t size) {
    for (;;) {
        ssize_t got = ::read(fd, buffer, size);
        // A read interrupted by a signal is retried; any other error counts as the end.
        if (got < 0 && errno == EINTR) continue;
        return got < 0 ? 0 : long(got);
    }
}

bool MakePipe(TPipeEnd& read, TPipeEnd& write, bool) {
    int fds[2];
    // O_CLOEXEC keeps the parent's ends out of the child after exec. The copies that dup2 makes
    // onto fds 0 to 2 do not carry the flag, so the child keeps those.
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read = fds[0];
    write = fds[1];
    return true;
}
#endif

std::string ReadToEnd(TPipeEnd h) {
    std::string text;
    char buffer[4096];
    // Reading stops at the first zero count, which covers both the end of data and an error.
    for (long n; (n = ReadPipe(h, buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
    return text;
}

}  // namespace

struct TChildProcess::TImpl {
    // These are the parent's ends: it writes Input and reads Output and Error.
    TPipeEnd Input = kNoPipe, Output = kNoPipe, Error = kNoPipe;
    std::string InputFile;  // the given input, removed at the end
    // Finish puts any Pending bytes in front of the rest of the output, so nothing that
    // ReadOutputLine buffered is lost.
    std::string Pending;    // output read past a line end
    bool Started = false;
    bool Finished = false;
    TProcessRun Result;
#ifdef _WIN32
    HANDLE Process = nullptr;
#else
    pid_t Pid = -1;
#endif

    ~TImpl() {
        ClosePipe(Input);
        ClosePipe(Output);
        ClosePipe(Error);
#ifdef _WIN32
        if (Process) ::CloseHandle(Process);
#endif
        if (!InputFile.empty()) std::remove(InputFile.c_str());
    }
};

TChildProcess::TChildProcess(const std::string& program, const std::vector<std::string>& args,
                             const std::string* input)
    : F(std::make_unique<TImpl>()) {
    TPipeEnd childIn = kNoPipe, childOut = kNoPipe, childErr = kNoPipe;
    // Given input goes through a temporary file that becomes the child's standard input. Without
    // input, the child reads a pipe whose write end stays in F->Input.
    if (input) {
        F->InputFile = (std::filesystem::temp_directory_path() / UniqueStem("orvane-child-input")).string();
        WriteWholeFile(F->InputFile, *input);
    } else if (!MakePipe(childIn, F->Input, true)) {
        // An early return leaves Started false; Finish then skips the wait.
        return;
    }
    if (!MakePipe(F->Output, childOut, false) || !MakePipe(F->Error, childErr, false)) {
        ClosePipe(childIn);
        ClosePipe(childOut);
        return;
    }
#ifdef _WIN32
    if (input) {
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        childIn = ::CreateFileA(F->InputFile.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, &sa,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        // A failed open becomes null, so the childIn test below keeps the process from being
        // created.
        if (childIn == INVALID_HANDLE_VALUE) childIn = nullptr;
    }
    std::string commandLine = CommandLineWord(program);
    for (const std::string& a : args) commandLine += " " + CommandLineWord(a);
    // The command line as the letters it holds, as a user typing them gives
    // it: UTF-8 text (the tests' sources) as that text; anything else as
    // bytes of the ANSI code page.
    auto wide = [](const std::string& text) {
        // The text is tried as strict UTF-8 first; only invalid text falls back to the ANSI code
        // page. Empty text gives an empty string.
        UINT codePage = CP_UTF8;
        int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), int(text.size()), nullptr, 0);
        if (n == 0 && !text.empty()) {
            codePage = CP_ACP;
            n = ::MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), nullptr, 0);
        }
        std::wstring out(size_t(n), L'\0');
        ::MultiByteToWideChar(codePage, 0, text.data(), int(text.size()), out.data(), n);
        return out;
    };
    std::wstring wideProgram = wide(program), wideCommandLine = wide(commandLine);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = childIn;
    si.hStdOutput = childOut;
    si.hStdError = childErr;
    PROCESS_INFORMATION pi{};
    // bInheritHandles is TRUE so the child gets the three std handles set above.
    F->Started = childIn && ::CreateProcessW(wideProgram.c_str(), wideCommandLine.data(), nullptr, nullptr, TRUE,
                                             CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi);
    if (F->Started) {
        F->Process = pi.hProcess;
        ::CloseHandle(pi.hThread);
    }
#else
    int inFd = childIn;
    if (input) inFd = ::open(F->InputFile.c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // Without a valid stdin descriptor no fork happens, and Pid stays -1, so Started is false.
    if (inFd >= 0) F->Pid = ::fork();
    // In the child, _exit(127) is reached only when execvp fails. _exit skips the atexit handlers
    // and stdio flushing inherited from the parent.
    if (F->Pid == 0) {
        ::dup2(inFd, 0);
        ::dup2(childOut, 1);
        ::dup2(childErr, 2);
        ::execvp(program.c_str(), argv.data());
        ::_exit(127);
    }
    F->Started = F->Pid > 0;
    if (input && inFd >= 0) ::close(inFd);
#endif
    // The parent closes the child's ends, so its reads see end of file once the child exits.
    ClosePipe(childIn);
    ClosePipe(childOut);
    ClosePipe(childErr);
}

TChildProcess::~TChildProcess() { Finish(); }

bool TChildProcess::Started() const { return F->Started; }

// Closing the write end gives the child end of file on its standard input.
void TChildProcess::CloseInput() { ClosePipe(F->Input); }

// Returns a line with its '\n'. At the end it returns the unterminated remainder, or "" when
// nothing is left.
std::string TChildProcess::ReadOutputLine() {
    for (;;) {
        size_t end = F->Pending.find('\n');
        if (end != std::string::npos) {
            std::string line = F->Pending.substr(0, end + 1);
            F->Pending.erase(0, end + 1);
            return line;
        }
        char buffer[256];
        long n = F->Output == kNoPipe ? 0 : ReadPipe(F->Output, buffer, sizeof buffer);
        if (n <= 0) {
            std::string rest;
            rest.swap(F->Pending);
            return rest;
        }
        F->Pending.append(buffer, size_t(n));
    }
}

TProcessRun TChildProcess::Finish() {
    // Later calls, including the one in the destructor, return the stored result.
    if (F->Finished) return F->Result;
    F->Finished = true;
    // Input is closed first, so a child that reads its standard input to the end can exit.
    CloseInput();
    if (!F->Started) return F->Result;
    // Both outputs at once, so that a child filling one pipe never waits
    // for the other to be read.
    std::string error;
    std::thread errorReader([&] { error = ReadToEnd(F->Error); });
    F->Result.Out = F->Pending + ReadToEnd(F->Output);
    errorReader.join();
    F->Result.Err = error;
#ifdef _WIN32
    ::WaitForSingleObject(F->Process, INFINITE);
    DWORD code = 0;
    if (::GetExitCodeProcess(F->Process, &code)) F->Result.Status = int(code);
#else
    int status = 0;
    while (::waitpid(F->Pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal gets status -1.
    F->Result.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
    return F->Result;
}

TProcessRun RunProcess(const std::string& program, const std::vector<std::string>& args, const std::string* input) {
    const std::string none;
    // A null input becomes an empty one, so the child reads an empty file rather than a pipe that
    // nobody writes.
    TChildProcess child(program, args, input ? input : &none);
    return child.Finish();
}

std::string ProgramFolder() {
#ifdef _WIN32
    // ORVANE_BIN_DIR names the folder as Linux does: the test program's own
    // folder is the same one, by a name Windows reads.
    char path[MAX_PATH];
    DWORD n = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    return std::filesystem::path(std::string(path, n)).parent_path().string();
#else
    // ORVANE_BIN_DIR takes precedence; otherwise the folder is that of this process's own
    // executable, found through /proc/self/exe.
    if (const char* dir = std::getenv("ORVANE_BIN_DIR")) return dir;
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
#endif
}

std::string BuildProgram(const std::string& name) {
#ifdef _WIN32
    return ProgramFolder() + "/" + name + ".exe";
#else
    return ProgramFolder() + "/" + name;
#endif
}

std::string TextModeOutput(const std::string& output) {
#ifdef _WIN32
    std::string text;
    // Only a '\r' directly before '\n' is dropped: "a\r\nb\r" gives "a\nb\r".
    for (size_t i = 0; i < output.size(); ++i)
        if (!(output[i] == '\r' && i + 1 < output.size() && output[i + 1] == '\n')) text += output[i];
    return text;
#else
    return output;
#endif
}

bool ShellAvailable() {
#ifdef _WIN32
    return RunningUnderWine();
#else
    return true;
#endif
}

std::string ShellQuote(const std::string& word) {
    std::string quoted = "'";
    // Each single quote is closed, escaped and reopened: it's becomes 'it'\''s'.
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

TShellPath ShellTempPath(const std::string& tag) {
    std::string name = UniqueStem(tag);
#ifdef _WIN32
    // Two names for one file: the shell uses /tmp, and the Windows side reaches it through drive
    // Z:.
    return {"/tmp/" + name, "Z:\\tmp\\" + name};
#else
    return {"/tmp/" + name, "/tmp/" + name};
#endif
}

TProcessRun RunShell(const std::string& command) {
    TShellPath stem = ShellTempPath("orvane-shell");
    auto path = [&](const char* ext, bool shell) { return (shell ? stem.Shell : stem.Native) + ext; };
    TProcessRun run;
    std::string script;
#ifdef _WIN32
    if (!ShellAvailable()) {
        run.Err = "no POSIX shell on this system";
        return run;
    }
    // Wine gives the Linux program the Windows environment: PATH in Windows
    // form, the locale as this process has it.
    for (const char* name : {"LANG", "LC_ALL", "LC_CTYPE"})
        if (const char* value = std::getenv(name)) script += std::string("export ") + name + "=" + ShellQuote(value) + "\n";
    // A fixed Linux PATH replaces the Windows-form PATH that Wine passes on.
    script += "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin\n";
#endif
    // The newline before ")" keeps a trailing # comment in the command from swallowing the
    // parenthesis. Standard input is /dev/null, so the command never waits for input.
    script += "( " + command + "\n) >" + path(".out", true) + " 2>" + path(".err", true) + " </dev/null\n";
#ifdef _WIN32
    // Under Wine the Windows side gets no handle of a Linux child: the
    // status file appearing (renamed into place whole) is its end.
    script += "echo $? >" + path(".tmp", true) + " && mv " + path(".tmp", true) + " " + path(".status", true) + "\n";
    WriteWholeFile(path(".sh", false), script);
    std::string commandLine = "Z:\\bin\\sh " + path(".sh", true);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (::CreateProcessA("Z:\\bin\\sh", commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        if (pi.hProcess) ::CloseHandle(pi.hProcess);
        if (pi.hThread) ::CloseHandle(pi.hThread);
        std::string status;
        // Polls every 10 ms for up to 300000 ms. On timeout the status stays empty and Status
        // keeps its default.
        for (int waited = 0; waited < 300000 && status.empty(); waited += 10) {
            std::ifstream f(path(".status", false), std::ios::binary);
            if (!(f && std::getline(f, status))) ::Sleep(10);
        }
        if (!status.empty()) run.Status = std::atoi(status.c_str());
    } else {
        run.Err = "cannot start Z:\\bin\\sh";
    }
#else
    WriteWholeFile(path(".sh", false), script);
    int rc = std::system(("sh " + ShellQuote(path(".sh", true))).c_str());
    // A return value of -1 from system, or a shell that did not exit normally, gives -1.
    run.Status = rc != -1 && WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
#endif
    run.Out = ReadWholeFile(path(".out", false));
    run.Err += ReadWholeFile(path(".err", false));
    // Removes the script and its result files by their native names.
    for (const char* ext : {".sh", ".out", ".err", ".status"}) std::remove(path(ext, false).c_str());
    return run;
}

THeldFile::THeldFile(const std::string& path)
    : FHolder(std::make_unique<TChildProcess>(BuildProgram("orvane-test-holdfile"), std::vector<std::string>{path})) {
    if (!FHolder->Started()) {
        FComplaint = "orvane-test-holdfile did not start";
        return;
    }
    std::string line = FHolder->ReadOutputLine();
    // The helper's first line starting with "held" means the file is held. Otherwise the complaint
    // is that line, or the helper's standard error after it ended when it printed nothing.
    FHeld = line.rfind("held", 0) == 0;
    if (!FHeld) FComplaint = line.empty() ? FHolder->Finish().Err : line;
}

THeldFile::~THeldFile() { Release(); }

void THeldFile::Release() {
    // Finish closes the helper's standard input and waits for it to exit; the reset then makes a
    // second Release do nothing.
    if (FHolder) FHolder->Finish();
    FHolder.reset();
}

}  // namespace orvane::test
