/*
 * Lets tests run programs as child processes and wait on the service manager. RunProgram forks and
 * execs with a merged environment. It feeds standard input from a writer thread and gathers
 * standard output and error from one pipe under a deadline; Sc wraps it for orvane-sc with
 * ORVANE_SCM_DIR set. TManagerProcess forks a long-running "orvane-sc manager" whose output goes
 * to a file that WaitForOutput polls. ParseReport and WaitForState turn "query" output into fields
 * to wait on, and WaitUntil is the shared polling loop.
 */
#include "tests/support/ScmHarness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace orvane::test {

namespace {

// Inherited entries whose name matches an extra entry are dropped and the extras appended, so an
// extra replaces a variable rather than duplicating it.
std::vector<std::string> MergedEnvironment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string entry = *e;
        bool replaced = false;
        for (const std::string& x : extra)
            if (entry.substr(0, entry.find('=') + 1) == x.substr(0, x.find('=') + 1)) replaced = true;
        if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// The pointers point into v's strings and stay valid only while v lives unchanged; the trailing
// null ends the list as execve needs.
std::vector<char*> Pointers(std::vector<std::string>& v) {
    std::vector<char*> out;
    for (std::string& s : v) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

std::string BinDir() {
    if (const char* dir = std::getenv("ORVANE_BIN_DIR")) return dir;
    // The /proc link is Linux-only; it gives the folder of this test executable.
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
}

TTempFolder::TTempFolder(const std::string& tag) {
    std::string pattern = "/tmp/" + tag + "-XXXXXX";
    // mkdtemp fills the X's in place, so pattern then holds the created folder's name.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    FPath = pattern;
}

TTempFolder::~TTempFolder() {
    std::error_code ec;
    // Undo any permission changes a test made, then remove everything.
    std::filesystem::permissions(FPath, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(FPath, ec);
}

void WriteTextFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string ReadTextFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

TRunResult RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                      const std::string& input, bool closeInput, int timeoutMs) {
    std::vector<std::string> args = argv;
    std::vector<std::string> environment = MergedEnvironment(env);
    std::vector<char*> argp = Pointers(args);
    std::vector<char*> envp = Pointers(environment);
    int in[2], out[2];
    // O_CLOEXEC keeps the child from holding pipe ends past exec; the dup2 copies onto 0, 1 and 2
    // do not carry the flag.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        if (closeInput)
            close(0);
        else
            dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(out[1], 2);
        execve(argp[0], argp.data(), envp.data());
        // Reached only when execve fails; 127 then becomes the run's exit code.
        _exit(127);
    }
    // Closing the parent's copies of the child's ends lets read see end of file once the child
    // closes its output.
    close(in[0]);
    close(out[1]);
    // Input is written from a thread of its own, so that a program that
    // prints much before reading cannot block us.
    std::thread writer([fd = in[1], input] {
        size_t done = 0;
        // This is process-wide: a child that exits without reading makes write fail with an error
        // instead of ending the test program.
        signal(SIGPIPE, SIG_IGN);
        while (done < input.size()) {
            ssize_t n = write(fd, input.data() + done, input.size() - done);
            if (n <= 0) break;
            done += size_t(n);
        }
        close(fd);
    });
    TRunResult result;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool killed = false;
    for (;;) {
        int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
        // On the first time-out the child is killed and 5 more seconds are allowed for the pipe to
        // close; a second time-out gives up. For example, timeoutMs 60000 waits at most about 65
        // s.
        if (left <= 0) {
            if (killed) break;
            kill(pid, SIGKILL);
            killed = true;
            deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            continue;
        }
        pollfd p{out[0], POLLIN, 0};
        int r = poll(&p, 1, left);
        if (r < 0 && errno == EINTR) continue;
        if (r == 0) continue;
        char buf[4096];
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        result.Output.append(buf, size_t(n));
    }
    close(out[0]);
    writer.join();
    int status = 0;
    waitpid(pid, &status, 0);
    result.ExitCode = !killed && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

TRunResult Sc(const std::string& folder, const std::vector<std::string>& args) {
    std::vector<std::string> argv{BinDir() + "/orvane-sc"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, {"ORVANE_SCM_DIR=" + folder});
}

TManagerProcess::TManagerProcess(std::string folder, std::vector<std::string> env) : FFolder(std::move(folder)) {
    env.push_back("ORVANE_SCM_DIR=" + FFolder);
    std::vector<std::string> environment = MergedEnvironment(env);
    std::vector<char*> envp = Pointers(environment);
    std::string program = BinDir() + "/orvane-sc";
    std::string verb = "manager";
    char* argv[] = {program.data(), verb.data(), nullptr};
    std::string outPath = FFolder + "/manager.out";
    FPid = fork();
    if (FPid == 0) {
        int fd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        dup2(fd, 1);
        dup2(fd, 2);
        execve(argv[0], argv, envp.data());
        _exit(127);
    }
    // A constructor that throws gets no destructor call, so Stop is called here to end and reap
    // the child.
    if (!WaitForOutput("manager started", 10000)) {
        Stop();
        throw std::runtime_error("the manager did not start: " + Output());
    }
}

TManagerProcess::~TManagerProcess() { Stop(); }

int TManagerProcess::Stop() {
    if (FPid <= 0) return -1;
    kill(FPid, SIGTERM);
    int status = 0;
    waitpid(FPid, &status, 0);
    // Clearing FPid makes a later Stop, such as the destructor's, return -1 without signalling.
    FPid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string TManagerProcess::Output() const { return ReadTextFile(FFolder + "/manager.out"); }

bool TManagerProcess::WaitForOutput(const std::string& text, int timeoutMs) const {
    return WaitUntil(timeoutMs, [&] { return Output().find(text) != std::string::npos; });
}

std::map<std::string, std::string> ParseReport(const std::string& output) {
    std::map<std::string, std::string> fields;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        size_t colon = line.find(" : ");
        if (colon == std::string::npos) continue;
        std::string key = line.substr(0, colon);
        // The key is trimmed of spaces and only the value's first word is kept: "  STATE : 4
        // RUNNING" gives STATE -> "4". A repeated key keeps its first value.
        key.erase(0, key.find_first_not_of(' '));
        key.erase(key.find_last_not_of(' ') + 1);
        std::istringstream value(line.substr(colon + 3));
        std::string first;
        value >> first;
        if (!key.empty() && !fields.count(key)) fields[key] = first;
    }
    return fields;
}

bool WaitForState(const std::string& folder, const std::string& name, int state, int timeoutMs) {
    return WaitUntil(timeoutMs, [&] {
        TRunResult r = Sc(folder, {"query", name});
        return r.ExitCode == 0 && ParseReport(r.Output)["STATE"] == std::to_string(state);
    });
}

bool ProcessAlive(pid_t pid) {
    // kill with signal 0 only checks that the pid exists. The state letter in /proc/<pid>/stat
    // follows the last ')', because the command name may itself contain one.
    if (pid <= 0 || kill(pid, 0) != 0) return false;
    std::string stat = ReadTextFile("/proc/" + std::to_string(pid) + "/stat");
    size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

bool WaitUntil(int timeoutMs, const std::function<bool()>& condition) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // The condition is checked before the first sleep, so a true condition returns at once and
        // a zero time-out still checks once.
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace orvane::test
