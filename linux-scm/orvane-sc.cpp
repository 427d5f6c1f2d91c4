// orvane-sc: the service control tool, in the manner of the Windows "sc".
//
//   orvane-sc manager                       run the manager in the foreground
//   orvane-sc start NAME [ARG...]           start a service
//   orvane-sc stop|pause|continue|interrogate NAME
//   orvane-sc control NAME CODE             send a control code (128-255: the service's own)
//   orvane-sc query NAME                    the last status the service reported
//   orvane-sc qc NAME                       the registration
//   orvane-sc delete NAME                   delete (a running service goes when it stops)
//   orvane-sc eventlog [SOURCE]             the event log, optionally of one source
//
// The service folder is ORVANE_SCM_DIR (default /var/lib/orvane/scm).
// Exit code 0 on success, 1 on failure, 2 on wrong usage.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "platform/EventLog.h"
#include "linux-scm/protocol/ScmDatabase.h"
#include "linux-scm/ScmManager.h"
#include "platform/WinSvc.h"

using namespace orvane;

namespace {

// Usage goes to stderr and the return value 2 becomes main's exit code for wrong usage.
int Usage() {
    std::fprintf(stderr,
                 "usage: orvane-sc manager\n"
                 "       orvane-sc start NAME [ARG...]\n"
                 "       orvane-sc stop|pause|continue|interrogate NAME\n"
                 "       orvane-sc control NAME CODE\n"
                 "       orvane-sc query NAME\n"
                 "       orvane-sc qc NAME\n"
                 "       orvane-sc delete NAME\n"
                 "       orvane-sc eventlog [SOURCE]\n");
    return 2;
}

int Failed(const char* call, DWORD code) {
    // The full system text, full stop included, as "sc" shows it.
    char text[512];
    // FormatMessageA returns the number of characters it wrote, and 0 when it has no text for the
    // code. The loop below strips trailing line breaks so that the printf format alone decides the
    // spacing.
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                             sizeof text, nullptr);
    while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n')) --n;
    // Returns 1 so that callers can return Failed(...) directly as the exit code.
    std::printf("[SC] %s FAILED %u:\n\n%.*s\n\n", call, code, int(n), text);
    return 1;
}

std::string TypeText(DWORD type) {
    // The interactive flag is masked out before matching. For example, 0x110 (0x10 own process
    // with 0x100 interactive) prints "WIN32_OWN_PROCESS (interactive)".
    DWORD base = type & ~SERVICE_INTERACTIVE_PROCESS;
    std::string text = base == SERVICE_KERNEL_DRIVER         ? "KERNEL_DRIVER"
                       : base == SERVICE_FILE_SYSTEM_DRIVER  ? "FILE_SYSTEM_DRIVER"
                       : base == SERVICE_WIN32_OWN_PROCESS   ? "WIN32_OWN_PROCESS"
                       : base == SERVICE_WIN32_SHARE_PROCESS ? "WIN32_SHARE_PROCESS"
                                                             : "UNKNOWN";
    if (type & SERVICE_INTERACTIVE_PROCESS) text += " (interactive)";
    return text;
}

std::string ControlsText(DWORD controls) {
    // Each of the three flags picks one of two words, so the text always has three parts. For
    // example, controls 5 (stop and shutdown) gives "STOPPABLE, NOT_PAUSABLE, ACCEPTS_SHUTDOWN".
    std::string text = controls & SERVICE_ACCEPT_STOP ? "STOPPABLE" : "NOT_STOPPABLE";
    text += controls & SERVICE_ACCEPT_PAUSE_CONTINUE ? ", PAUSABLE" : ", NOT_PAUSABLE";
    text += controls & SERVICE_ACCEPT_SHUTDOWN ? ", ACCEPTS_SHUTDOWN" : ", IGNORES_SHUTDOWN";
    return text;
}

void PrintStatus(const std::string& name, const SERVICE_STATUS_PROCESS& s) {
    std::printf("\nSERVICE_NAME: %s\n", name.c_str());
    std::printf("        TYPE               : %x  %s\n", s.dwServiceType, TypeText(s.dwServiceType).c_str());
    std::printf("        STATE              : %u  %s\n", s.dwCurrentState, ServiceStateName(s.dwCurrentState));
    std::printf("        CONTROLS_ACCEPTED  : %u  (%s)\n", s.dwControlsAccepted,
                ControlsText(s.dwControlsAccepted).c_str());
    std::printf("        WIN32_EXIT_CODE    : %u  (0x%x)\n", s.dwWin32ExitCode, s.dwWin32ExitCode);
    std::printf("        SERVICE_EXIT_CODE  : %u  (0x%x)\n", s.dwServiceSpecificExitCode,
                s.dwServiceSpecificExitCode);
    std::printf("        CHECKPOINT         : 0x%x\n", s.dwCheckPoint);
    std::printf("        WAIT_HINT          : 0x%x\n", s.dwWaitHint);
    std::printf("        PID                : %u\n", s.dwProcessId);
}

// The manager's handle and the service's, closed the service's first.
struct THandles {
    TServiceHandle Manager;
    TServiceHandle Service;
};

// Opens the manager and the service; prints the failure and returns false.
bool Open(const std::string& name, DWORD access, THandles& h) {
    // Connect access is all the manager handle needs. The rights the command actually uses are
    // requested on the service handle.
    h.Manager = TServiceHandle(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!h.Manager) {
        Failed("OpenSCManager", GetLastError());
        return false;
    }
    // If this fails, the manager handle is still held in h and is closed when the caller's h goes
    // out of scope.
    h.Service = TServiceHandle(OpenServiceA(h.Manager.Get(), name.c_str(), access));
    if (!h.Service) {
        Failed("OpenService", GetLastError());
        return false;
    }
    return true;
}

int Query(const std::string& name) {
    THandles h;
    if (!Open(name, SERVICE_QUERY_STATUS, h)) return 1;
    SERVICE_STATUS_PROCESS s{};
    DWORD needed = 0;
    if (!QueryServiceStatusEx(h.Service.Get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&s), sizeof s, &needed))
        return Failed("QueryServiceStatus", GetLastError());
    PrintStatus(name, s);
    return 0;
}

// Start and query access are both requested, so the status can be printed after a successful
// start.
int StartCommand(const std::string& name, const std::vector<std::string>& args) {
    THandles h;
    if (!Open(name, SERVICE_START | SERVICE_QUERY_STATUS, h)) return 1;
    // The pointers refer to the strings in args, which live until the call returns. With no
    // arguments the count passed is 0.
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    if (!StartServiceA(h.Service.Get(), DWORD(argv.size()), argv.data())) return Failed("StartService", GetLastError());
    SERVICE_STATUS_PROCESS s{};
    DWORD needed = 0;
    // The status is printed only if the query succeeds. A failed query after a successful start
    // still exits with 0.
    if (QueryServiceStatusEx(h.Service.Get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&s), sizeof s, &needed))
        PrintStatus(name, s);
    return 0;
}

int ControlCommand(const std::string& name, DWORD code) {
    THandles h;
    // The access right follows the code. For example, "control NAME 130" falls to
    // SERVICE_USER_DEFINED_CONTROL. Query access is added below for the process id lookup.
    DWORD access = code == SERVICE_CONTROL_STOP                                           ? SERVICE_STOP
                   : code == SERVICE_CONTROL_PAUSE || code == SERVICE_CONTROL_CONTINUE ? SERVICE_PAUSE_CONTINUE
                   : code == SERVICE_CONTROL_INTERROGATE                               ? SERVICE_INTERROGATE
                                                                                       : SERVICE_USER_DEFINED_CONTROL;
    if (!Open(name, access | SERVICE_QUERY_STATUS, h)) return 1;
    SERVICE_STATUS s{};
    if (!ControlService(h.Service.Get(), code, &s)) return Failed("ControlService", GetLastError());
    // ControlService returns a SERVICE_STATUS, which carries no process id. The id comes from a
    // separate query and stays 0 if that query fails.
    SERVICE_STATUS_PROCESS p{s.dwServiceType, s.dwCurrentState, s.dwControlsAccepted, s.dwWin32ExitCode,
                             s.dwServiceSpecificExitCode, s.dwCheckPoint, s.dwWaitHint, 0, 0};
    SERVICE_STATUS_PROCESS now{};
    DWORD needed = 0;
    if (QueryServiceStatusEx(h.Service.Get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&now), sizeof now, &needed))
        p.dwProcessId = now.dwProcessId;
    PrintStatus(name, p);
    return 0;
}

int QueryConfig(const std::string& name) {
    THandles h;
    if (!Open(name, SERVICE_QUERY_CONFIG, h)) return 1;
    DWORD needed = 0;
    // The first call passes no buffer, only to learn the size needed. Any result other than
    // ERROR_INSUFFICIENT_BUFFER is treated as a failure.
    QueryServiceConfigA(h.Service.Get(), nullptr, 0, &needed);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return Failed("QueryServiceConfig", GetLastError());
    // Allocating uint64_t elements rounds the size up to 8 bytes and keeps the struct aligned. For
    // example, needed 61 gives 8 elements, which is 64 bytes.
    std::vector<uint64_t> buffer((needed + 7) / 8);
    auto* c = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buffer.data());
    if (!QueryServiceConfigA(h.Service.Get(), c, needed, &needed)) return Failed("QueryServiceConfig", GetLastError());
    // These tables are indexed by start type 0-4 and error control 0-3. The range checks below
    // print "UNKNOWN" for anything else.
    static const char* const kStart[] = {"BOOT_START", "SYSTEM_START", "AUTO_START", "DEMAND_START", "DISABLED"};
    static const char* const kError[] = {"IGNORE", "NORMAL", "SEVERE", "CRITICAL"};
    std::printf("[SC] QueryServiceConfig SUCCESS\n\nSERVICE_NAME: %s\n", name.c_str());
    std::printf("        TYPE               : %x  %s\n", c->dwServiceType, TypeText(c->dwServiceType).c_str());
    std::printf("        START_TYPE         : %u   %s\n", c->dwStartType,
                c->dwStartType <= 4 ? kStart[c->dwStartType] : "UNKNOWN");
    std::printf("        ERROR_CONTROL      : %u   %s\n", c->dwErrorControl,
                c->dwErrorControl <= 3 ? kError[c->dwErrorControl] : "UNKNOWN");
    std::printf("        BINARY_PATH_NAME   : %s\n", c->lpBinaryPathName);
    std::printf("        LOAD_ORDER_GROUP   : %s\n", c->lpLoadOrderGroup);
    std::printf("        TAG                : %u\n", c->dwTagId);
    std::printf("        DISPLAY_NAME       : %s\n", c->lpDisplayName);
    // Dependencies are a list of strings ended by an empty one. "A\0B\0\0" prints A on the
    // DEPENDENCIES line and B on a continuation line. An empty list prints an empty value.
    const char* d = c->lpDependencies;
    std::printf("        DEPENDENCIES       : %s\n", *d ? d : "");
    if (*d)
        for (d += std::strlen(d) + 1; *d; d += std::strlen(d) + 1) std::printf("                           : %s\n", d);
    std::printf("        SERVICE_START_NAME : %s\n", c->lpServiceStartName);
    // The settings the service runs with besides the manager's environment
    // (shown only when the registration has them).
    TServiceRecord record;
    // The registration is read straight from the folder, not through the manager. If the name is
    // not found, nothing more is printed and the exit code stays 0.
    if (TScmDatabase(ServiceFolder()).Find(name, record) == ERROR_SUCCESS) {
        // The label becomes blank padding after the first entry, so later variables line up under
        // it.
        const char* label = "        ENVIRONMENT        : ";
        for (const std::string& e : record.Environment) {
            std::printf("%s%s\n", label, e.c_str());
            label = "                           : ";
        }
    }
    return 0;
}

int DeleteCommand(const std::string& name) {
    THandles h;
    if (!Open(name, DELETE, h)) return 1;
    if (!DeleteService(h.Service.Get())) return Failed("DeleteService", GetLastError());
    std::printf("[SC] DeleteService SUCCESS\n");
    return 0;
}

int EventLogCommand(const char* source) {
    for (const TEventLogEntry& e : ReadEventLog(ServiceFolder())) {
        // A null source shows every entry. Otherwise the source is matched by SameServiceName.
        if (source && !SameServiceName(e.Source, source)) continue;
        std::printf("%s  %s  %s  (process %u, category %u, event id %u)\n", e.Time.c_str(), EventTypeName(e.Type),
                    e.Source.c_str(), e.ProcessId, e.Category, e.EventId);
        for (const std::string& s : e.Strings) {
            size_t pos = 0;
            // Each string is split at '\n', a trailing '\r' is dropped and each line is indented.
            // For example, "a\r\nb" prints "a" and "b". Using <= lets a string ending in '\n'
            // print a final empty line, and lets an empty string print one empty line.
            while (pos <= s.size()) {
                size_t end = s.find('\n', pos);
                std::string line = s.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                std::printf("    %s\n", line.c_str());
                if (end == std::string::npos) break;
                pos = end + 1;
            }
        }
    }
    return 0;
}

int Manager() {
    // The signals are taken by sigwait below; blocking them before any
    // thread starts keeps them away from the manager's other threads.
    sigset_t signals;
    sigemptyset(&signals);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&signals, s);
    // The mask is set before the manager is constructed, so every thread it creates inherits the
    // block.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    TScmManager manager(ServiceFolder());
    // Each line is stamped in local time and flushed at once, so output reaches a pipe or log file
    // without waiting for the buffer.
    manager.OnLog = [](const std::string& line) {
        char stamp[32];
        time_t t = time(nullptr);
        struct tm tm {};
        localtime_r(&t, &tm);
        strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
        std::printf("%s %s\n", stamp, line.c_str());
        std::fflush(stdout);
    };
    // On failure, for example when another manager already holds the folder, the error text goes
    // to stderr and the exit code is 1.
    DWORD e = manager.Start();
    if (e != ERROR_SUCCESS) {
        std::fprintf(stderr, "orvane-sc: %s\n", manager.ErrorText().c_str());
        return 1;
    }
    for (;;) {
        int sig = 0;
        // A failed sigwait just waits again. SIGINT, SIGTERM and SIGQUIT end the loop.
        if (sigwait(&signals, &sig) != 0) continue;
        if (sig == SIGHUP) continue;  // no terminal to lose; keep running
        break;
    }
    // Shutdown returns only after the service processes have ended, so main exits after them.
    manager.Shutdown();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    std::string verb = argv[1];
    struct TControlVerb {
        const char* Verb;
        DWORD Code;
    };
    static const TControlVerb kControls[] = {
        {"stop", SERVICE_CONTROL_STOP},
        {"pause", SERVICE_CONTROL_PAUSE},
        {"continue", SERVICE_CONTROL_CONTINUE},
        {"interrogate", SERVICE_CONTROL_INTERROGATE},
    };
    // "manager" and "eventlog" take no service name, so they are matched before the argc < 3
    // check.
    if (verb == "manager" && argc == 2) return Manager();
    if (verb == "eventlog" && argc <= 3) return EventLogCommand(argc == 3 ? argv[2] : nullptr);
    if (argc < 3) return Usage();
    std::string name = argv[2];
    // The named controls require exactly a verb and a name. Extra arguments fall through to Usage.
    for (const TControlVerb& c : kControls)
        if (verb == c.Verb && argc == 3) return ControlCommand(name, c.Code);
    // "start" passes every argument after the name, and may pass none.
    if (verb == "start") return StartCommand(name, std::vector<std::string>(argv + 3, argv + argc));
    if (verb == "control" && argc == 4) {
        char* end = nullptr;
        // The code must be base 10. Text left after the number, as in "12x", or a value above 32
        // bits leads to Usage.
        unsigned long code = std::strtoul(argv[3], &end, 10);
        if (!end || *end || code > 0xFFFFFFFFul) return Usage();
        return ControlCommand(name, DWORD(code));
    }
    if (verb == "query" && argc == 3) return Query(name);
    if (verb == "qc" && argc == 3) return QueryConfig(name);
    if (verb == "delete" && argc == 3) return DeleteCommand(name);
    return Usage();
}
