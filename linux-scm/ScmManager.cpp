/*
 * Runs a service control manager for one folder: a lock file keeps a second manager off that
 * folder, and a Unix seqpacket socket takes one request per connection (start, control, query or
 * delete), each served on its own thread. A service starts by forking and exec'ing its image with
 * a socketpair end on descriptor 3. A reader thread per process turns that process's hello,
 * started, done and status messages into state under FLock and wakes waiters through FChanged, on
 * which requests wait with timeouts. FClientsLock guards the client thread maps. Start must
 * succeed before requests are served; Shutdown, also run by the destructor, stops intake, sends
 * shutdown controls, kills what remains and joins the threads it started.
 */
#include "linux-scm/ScmManager.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/EventLog.h"

// Spawn copies this environment into each child, minus the two variables the manager sets itself.
extern char** environ;

namespace orvane {

namespace {

// The descriptor number a service process finds its control channel on.
constexpr int kChildChannelFd = 3;

// Maps a SERVICE_* state to the text used in log lines; ServiceStateName searches kStateNames in
// order.
struct TStateName {
    DWORD State;
    const char* Name;
};
const TStateName kStateNames[] = {
    {SERVICE_STOPPED, "STOPPED"},
    {SERVICE_START_PENDING, "START_PENDING"},
    {SERVICE_STOP_PENDING, "STOP_PENDING"},
    {SERVICE_RUNNING, "RUNNING"},
    {SERVICE_CONTINUE_PENDING, "CONTINUE_PENDING"},
    {SERVICE_PAUSE_PENDING, "PAUSE_PENDING"},
    {SERVICE_PAUSED, "PAUSED"},
};

// Only start and stop count as pending, so Control still forwards controls while a service is
// pausing or continuing.
bool IsPending(DWORD state) {
    return state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
}

std::string StatusLine(const std::string& name, const SERVICE_STATUS& s) {
    return Format("status %s: %s, type %u, controls %u, exit codes %u/%u, check point %u, wait hint %u",
                  {Arg(name), Arg(ServiceStateName(s.dwCurrentState)), Arg(s.dwServiceType),
                   Arg(s.dwControlsAccepted), Arg(s.dwWin32ExitCode), Arg(s.dwServiceSpecificExitCode),
                   Arg(s.dwCheckPoint), Arg(s.dwWaitHint)});
}

// The reply is the head, then the error code only when it is nonzero, then the seven status fields
// and the process id; a failing control gives "error", its code, fields and pid, while an "ok"
// reply has no code field.
TScmMessage StatusReply(const char* head, const SERVICE_STATUS_PROCESS& p, DWORD code = 0) {
    TScmMessage m{head};
    if (code != 0) m.push_back(std::to_string(code));
    AppendStatus(m, SERVICE_STATUS{p.dwServiceType, p.dwCurrentState, p.dwControlsAccepted, p.dwWin32ExitCode,
                                   p.dwServiceSpecificExitCode, p.dwCheckPoint, p.dwWaitHint});
    m.push_back(std::to_string(p.dwProcessId));
    return m;
}

}  // namespace

// Values missing from the table, including 0 for a service that never had a status, give
// "UNKNOWN".
const char* ServiceStateName(DWORD state) {
    for (const TStateName& s : kStateNames)
        if (s.State == state) return s.Name;
    return "UNKNOWN";
}

TScmManager::TScmManager(std::string folder) : TScmManager(std::move(folder), TTimeouts{}) {}

TScmManager::TScmManager(std::string folder, TTimeouts timeouts)
    : FDatabase(std::move(folder)), FTimeouts(timeouts) {}

TScmManager::~TScmManager() { Shutdown(); }

// FLogLock serializes OnLog, which the acceptor, client, reader and auto-start threads all reach,
// some of them while holding FLock.
void TScmManager::Log(const std::string& line) {
    std::lock_guard<std::mutex> lock(FLogLock);
    if (OnLog) OnLog(line);
}

// The event source is opened and closed around each report, so nothing is kept between calls; a
// failed registration drops the event silently.
void TScmManager::LogEvent(DWORD eventId, const std::string& text) {
    HANDLE source = RegisterEventSourceA(nullptr, "Service Control Manager");
    if (!source) return;
    const char* strings[] = {text.c_str()};
    ReportEventA(source, EVENTLOG_ERROR_TYPE, 0, eventId, nullptr, 1, 0, strings, nullptr);
    DeregisterEventSource(source);
}

DWORD TScmManager::Start() {
    DWORD e = FDatabase.Prepare(true);
    if (e != ERROR_SUCCESS) {
        FErrorText = "cannot use the service folder " + FDatabase.Folder() + ": " + SysErrorMessage(e);
        return e;
    }
    // One manager per folder: the lock is held for the manager's lifetime,
    // from a start that succeeds; a failing one gives it up again.
    TFileDescriptor lock(open(FDatabase.ManagerLockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    // LOCK_NB makes flock fail at once when another manager holds the lock, which gives
    // ERROR_SERVICE_ALREADY_RUNNING; a failed open maps errno instead. On any early return the
    // local descriptor closes and releases the lock.
    if (!lock || flock(lock.Get(), LOCK_EX | LOCK_NB) != 0) {
        e = !lock ? ErrnoToWinError(errno) : ERROR_SERVICE_ALREADY_RUNNING;
        FErrorText = "a manager is already running for " + FDatabase.Folder();
        return e;
    }
    std::string path = FDatabase.SocketPath();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path needs room for the terminating NUL, so the path must be at least one byte shorter
    // than the array; memcpy copies size()+1 bytes to include it.
    if (path.size() >= sizeof addr.sun_path) {
        FErrorText = "the socket path is too long: " + path;
        return ERROR_FILENAME_EXCED_RANGE;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    unlink(path.c_str());  // left by a manager that did not end cleanly; we hold the lock
    TFileDescriptor listener(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    // Only the manager's own user may send requests.
    mode_t old = umask(077);
    // bind creates the socket file under umask 077, making it owner-only; umask is process-wide,
    // so it is restored straight after.
    bool bound = listener && bind(listener.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    umask(old);
    // If socket or bind failed, listen is skipped by the short-circuit and errno comes from the
    // call that failed.
    if (!bound || listen(listener.Get(), 64) != 0) {
        e = ErrnoToWinError(errno);
        FErrorText = "cannot listen on " + path + ": " + std::strerror(errno);
        return e;
    }
    // The descriptors move into members only after every step succeeded, and before the threads
    // start, since AcceptLoop reads FListenFd.
    FLockFd = std::move(lock);
    FListenFd = std::move(listener);
    Log("manager started on " + FDatabase.Folder());
    FAcceptor = std::thread(&TScmManager::AcceptLoop, this);
    FAutoStarter = std::thread(&TScmManager::AutoStart, this);
    return ERROR_SUCCESS;
}

// Loops until accept4 fails with anything but EINTR or ECONNABORTED, which Shutdown causes by
// shutting the listening socket down.
void TScmManager::AcceptLoop() {
    for (;;) {
        TFileDescriptor client(accept4(FListenFd.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!client) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            break;  // the socket was shut down
        }
        std::vector<std::thread> finished;
        // FClientsLock is held across thread creation, so a ServeClient that finishes at once
        // blocks on it until its entry is stored under its descriptor number.
        std::lock_guard<std::mutex> lock(FClientsLock);
        {
            std::lock_guard<std::mutex> stateLock(FLock);
            // A connection accepted while stopping is closed unserved by client's destructor.
            if (FStopping) break;
        }
        // Threads that finished serving are joined on the next accept rather than by themselves;
        // Shutdown joins the rest.
        finished.swap(FFinishedClients);
        for (std::thread& t : finished) t.join();
        int number = client.Get();
        FClients[number] = std::thread(&TScmManager::ServeClient, this, std::move(client));
    }
}

void TScmManager::ServeClient(TFileDescriptor fd) {
    TScmMessage request;
    // A request needs at least a verb and a service name; a shorter, failed or timed-out receive
    // gets no reply and the connection just closes. Fields after the name in a start request
    // become the service arguments.
    if (ScmReceive(fd.Get(), request, FTimeouts.ControlMs) == TScmReceive::Message && request.size() >= 2) {
        const std::string& verb = request[0];
        const std::string& name = request[1];
        TScmMessage reply;
        SERVICE_STATUS_PROCESS status{};
        if (verb == "start") {
            DWORD e = StartService(name, std::vector<std::string>(request.begin() + 2, request.end()));
            reply = e == ERROR_SUCCESS ? TScmMessage{"ok"} : TScmMessage{"error", std::to_string(e)};
        } else if (verb == "control" && request.size() >= 3) {
            // The status filled in by Control is sent back on error too.
            DWORD e = Control(name, FieldToDword(request[2]), status);
            reply = StatusReply(e == ERROR_SUCCESS ? "ok" : "error", status, e);
        } else if (verb == "query") {
            DWORD e = Query(name, status);
            reply = e == ERROR_SUCCESS ? StatusReply("ok", status) : TScmMessage{"error", std::to_string(e)};
        } else if (verb == "delete") {
            DWORD e = Delete(name);
            reply = e == ERROR_SUCCESS ? TScmMessage{"ok"} : TScmMessage{"error", std::to_string(e)};
        } else {
            reply = {"error", std::to_string(ERROR_INVALID_FUNCTION)};
        }
        ScmSend(fd.Get(), reply);
    }
    // Closed under the lock: the number is the client's key until it is erased.
    std::lock_guard<std::mutex> lock(FClientsLock);
    // Closing and erasing under one lock keeps accept from inserting a reused number while the old
    // entry is still there; the thread object moves to FFinishedClients because a thread cannot
    // join itself.
    int number = fd.Get();
    fd.Reset();
    auto it = FClients.find(number);
    if (it != FClients.end()) {
        FFinishedClients.push_back(std::move(it->second));
        FClients.erase(it);
    }
}

// Reads the record list once and starts each SERVICE_AUTO_START record in list order, checking
// FStopping between records so Shutdown can end it early.
void TScmManager::AutoStart() {
    std::vector<TServiceRecord> records;
    FDatabase.List(records);
    for (const TServiceRecord& r : records) {
        {
            std::lock_guard<std::mutex> lock(FLock);
            if (FStopping) return;
        }
        if (r.StartType != SERVICE_AUTO_START || r.DeletePending) continue;
        Log("starting automatic service " + r.Name);
        DWORD e = StartService(r.Name, {});
        // A service already started by a client request is not an error here.
        if (e != ERROR_SUCCESS && e != ERROR_SERVICE_ALREADY_RUNNING) {
            Log(Format("automatic service %s failed to start: %u %s", {Arg(r.Name), Arg(e), Arg(SysErrorMessage(e))}));
            LogEvent(7000, Format("The %s service failed to start due to the following error: \r\n%s",
                                  {Arg(r.DisplayName), Arg(SysErrorMessage(e) + ".")}));
        }
    }
}

// The caller's lock must hold FLock, under which FChanged is notified. Returns true once done
// holds; false when FStopping is set, or when the deadline passes and one last check of done is
// still false.
bool TScmManager::WaitFor(std::unique_lock<std::mutex>& lock, int timeoutMs, const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (FStopping) return false;
        if (FChanged.wait_until(lock, deadline) == std::cv_status::timeout) return done();
    }
    return true;
}

// Caller holds FLock. A service with no entry, or an entry whose state is still 0, reads as
// STOPPED with the given type and process id 0.
SERVICE_STATUS_PROCESS TScmManager::StatusOf(const std::string& name, DWORD serviceType) {
    SERVICE_STATUS_PROCESS p{};
    p.dwServiceType = serviceType;
    p.dwCurrentState = SERVICE_STOPPED;
    auto it = FServices.find(name);
    if (it == FServices.end() || it->second.Status.dwCurrentState == 0) return p;
    const SERVICE_STATUS& s = it->second.Status;
    p = SERVICE_STATUS_PROCESS{s.dwServiceType, s.dwCurrentState, s.dwControlsAccepted, s.dwWin32ExitCode,
                               s.dwServiceSpecificExitCode, s.dwCheckPoint, s.dwWaitHint, 0, 0};
    // The process is shown for as long as it lives, also after it reported
    // STOPPED: it may still be finishing work (a cycle waiting on a server),
    // and an administrator must see that it is there.
    if (it->second.Process && !it->second.Process->Exited) p.dwProcessId = DWORD(it->second.Process->Pid);
    return p;
}

// Caller holds FLock; FServices[name] creates the entry if missing. Only a STOPPED status goes on
// to release an ended process and finish a pending deletion.
void TScmManager::SetStatus(const std::string& name, const SERVICE_STATUS& status) {
    TServiceState& st = FServices[name];
    st.Status = status;
    Log(StatusLine(name, status));
    if (status.dwCurrentState != SERVICE_STOPPED) return;
    // A process that still lives stays the service's until it ends
    // (ProcessGone), so that no second instance starts beside it.
    if (st.Process && st.Process->Exited) st.Process.reset();
    // A service deleted while it ran goes now.
    TServiceRecord r;
    if (FDatabase.Find(name, r) == ERROR_SUCCESS && r.DeletePending) {
        FDatabase.Remove(name);
        Log("deleted " + name);
    }
}

// Called from StartService with FLock held. On success out holds the process with its channel end
// and pid; on a failed setup or exec the child has been reaped and its errno mapped.
DWORD TScmManager::Spawn(const TServiceRecord& record, std::shared_ptr<TProcess>& out) {
    TFileDescriptor channel, childChannel;
    if (!OpenSocketPair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, channel, childChannel))
        return ErrnoToWinError(errno);
    // Reports exec failures: the pipe closes unread when exec succeeds.
    TFileDescriptor report, childReport;
    if (!OpenPipe(report, childReport, O_CLOEXEC)) return ErrnoToWinError(errno);

    // Everything the child needs is prepared before fork: after it, only
    // async-signal-safe calls are allowed.
    std::vector<std::string> env;
    const std::string channelPrefix = std::string(kScmChannelVariable) + "=";
    // Inherited copies of the channel variable and ORVANE_SCM_DIR are dropped so the only values
    // are those appended below.
    for (char** e = environ; e && *e; ++e) {
        std::string entry = *e;
        if (entry.rfind(channelPrefix, 0) == 0 || entry.rfind("ORVANE_SCM_DIR=", 0) == 0) continue;
        env.push_back(entry);
    }
    // The registration's own settings replace the manager's.
    for (const std::string& entry : record.Environment) {
        // The prefix keeps the '='; an entry without '=' gives npos+1, which wraps to 0 and an
        // empty prefix, and "=x" gives "=", both skipped. E.g. "PATH=/opt/bin" first removes every
        // inherited "PATH=" entry.
        std::string prefix = entry.substr(0, entry.find('=') + 1);
        if (prefix.size() < 2 || prefix == channelPrefix || prefix == "ORVANE_SCM_DIR=") continue;
        std::erase_if(env, [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
        env.push_back(entry);
    }
    env.push_back(channelPrefix + std::to_string(kChildChannelFd));
    env.push_back("ORVANE_SCM_DIR=" + FDatabase.Folder());
    std::vector<char*> envp;
    // envp and argv point into env and path, which stay alive in the child's memory until execve.
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string path = record.ImagePath;
    char* argv[] = {path.data(), nullptr};

    pid_t pid = fork();
    if (pid < 0) return ErrnoToWinError(errno);
    if (pid == 0) {
        // The child clears the signal mask inherited from the calling thread and starts a new
        // session, making its pid the group id that KillProcess signals through -Pid.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        setsid();
        // The child leaves by _exit or exec only: no owner closes anything here.
        int channelCopy = fcntl(childChannel.Get(), F_DUPFD_CLOEXEC, 10);
        int devnull = open("/dev/null", O_RDONLY);
        // Setup errors travel through the same pipe as exec errors; _exit skips the parent's
        // atexit handlers and destructors.
        if (channelCopy < 0 || devnull < 0 || dup2(devnull, 0) < 0 || dup2(channelCopy, kChildChannelFd) < 0) {
            int err = errno;
            ssize_t n = write(childReport.Get(), &err, sizeof err);
            (void)n;
            _exit(127);
        }
        if (chdir("/") != 0) {
            // The root folder is always there; carry on where we are.
        }
        execve(path.c_str(), argv, envp.data());
        int err = errno;
        ssize_t n = write(childReport.Get(), &err, sizeof err);
        (void)n;
        _exit(127);
    }
    // The parent drops its copies of the child's ends; with childReport still open here the read
    // below would never see end of file after a successful exec.
    childChannel.Reset();
    childReport.Reset();
    int childErrno = 0;
    ssize_t n;
    do {
        n = read(report.Get(), &childErrno, sizeof childErrno);
    } while (n < 0 && errno == EINTR);
    report.Reset();
    // A full errno value means setup or exec failed and the child already called _exit, so waitpid
    // reaps it at once. A read of 0 is end of file: execve closed the write end and succeeded.
    if (n == ssize_t(sizeof childErrno)) {
        channel.Reset();
        waitpid(pid, nullptr, 0);
        Log(Format("cannot run %s: %s", {Arg(path), Arg(std::strerror(childErrno))}));
        return ErrnoToWinError(childErrno);
    }
    auto p = std::make_shared<TProcess>();
    p->Pid = pid;
    p->Fd = std::move(channel);
    p->ImagePath = record.ImagePath;
    // Shared lets StartService reuse this process for another service with the same image path.
    p->Shared = (record.ServiceType & SERVICE_WIN32_SHARE_PROCESS) != 0;
    out = p;
    Log(Format("process %d started: %s", {Arg(int(pid)), Arg(path)}));
    return ERROR_SUCCESS;
}

// Runs on the process's Reader thread until ScmReceive stops returning messages; each message is
// applied under FLock and wakes every waiter on FChanged.
void TScmManager::ReadProcess(std::shared_ptr<TProcess> process) {
    for (;;) {
        TScmMessage m;
        if (ScmReceive(process->Fd.Get(), m, -1) != TScmReceive::Message) break;
        std::lock_guard<std::mutex> lock(FLock);
        if (m[0] == "hello") {
            process->Connected = true;
        } else if (m[0] == "started" && m.size() >= 3) {
            // "started" carries a service name and its start result; "done" carries a control's
            // sequence number and result, so Control can find its own answer.
            process->Started[m[1]] = FieldToDword(m[2]);
        } else if (m[0] == "done" && m.size() >= 3) {
            process->Done[std::strtoull(m[1].c_str(), nullptr, 10)] = FieldToDword(m[2]);
        } else if (m[0] == "status" && m.size() >= 9) {
            SERVICE_STATUS s{};
            ReadStatus(m, 2, s);
            // Only a service this process runs may report.
            for (const std::string& name : process->Services) {
                auto it = FServices.find(name);
                if (SameServiceName(name, m[1]) && it != FServices.end() && it->second.Process == process)
                    SetStatus(name, s);
            }
        }
        FChanged.notify_all();
    }
    {
        // Fd is reset under FLock because StartService, Control and Shutdown test it under that
        // lock before sending.
        std::lock_guard<std::mutex> lock(FLock);
        process->Fd.Reset();
    }
    int wstatus = 0;
    // waitpid blocks until the process ends, so it runs without FLock; EINTR just retries.
    while (waitpid(process->Pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    std::lock_guard<std::mutex> lock(FLock);
    if (WIFEXITED(wstatus))
        Log(Format("process %d ended with exit code %d", {Arg(int(process->Pid)), Arg(WEXITSTATUS(wstatus))}));
    else
        Log(Format("process %d ended by signal %d", {Arg(int(process->Pid)), Arg(WTERMSIG(wstatus))}));
    ProcessGone(*process);
    FChanged.notify_all();
}

// Caller holds FLock. For each hosted service still pointing here: a STOPPED one just drops the
// pointer, any other is set STOPPED with ERROR_PROCESS_ABORTED.
void TScmManager::ProcessGone(TProcess& process) {
    process.Exited = true;
    for (const std::string& name : process.Services) {
        auto it = FServices.find(name);
        if (it == FServices.end() || it->second.Process.get() != &process) continue;
        SERVICE_STATUS s = it->second.Status;
        if (s.dwCurrentState == SERVICE_STOPPED) {
            it->second.Process.reset();
            continue;
        }
        // The process went without reporting the stop.
        s = SERVICE_STATUS{s.dwServiceType, SERVICE_STOPPED, 0, ERROR_PROCESS_ABORTED, 0, 0, 0};
        SetStatus(name, s);
        // Only a process that said hello is reported, so one that died before connecting logs no
        // termination event.
        if (process.Connected)
            LogEvent(7034, Format("The %s service terminated unexpectedly.", {Arg(name)}));
    }
}

// Both the group and the process are signalled; Exited is set later by the reader once waitpid
// returns.
void TScmManager::KillProcess(TProcess& process) {
    if (process.Exited) return;
    kill(-process.Pid, SIGKILL);  // its session, started with setsid
    kill(process.Pid, SIGKILL);
}

// Record checks come before FLock: pending deletion, disabled, a type other than own or shared
// process (interactive bit ignored), or a logon account each fail at once.
DWORD TScmManager::StartService(const std::string& name, const std::vector<std::string>& args) {
    TServiceRecord r;
    DWORD e = FDatabase.Find(name, r);
    if (e != ERROR_SUCCESS) return e;
    if (r.DeletePending) return ERROR_SERVICE_MARKED_FOR_DELETE;
    if (r.StartType == SERVICE_DISABLED) return ERROR_SERVICE_DISABLED;
    DWORD base = r.ServiceType & ~SERVICE_INTERACTIVE_PROCESS;
    if (base != SERVICE_WIN32_OWN_PROCESS && base != SERVICE_WIN32_SHARE_PROCESS) return ERROR_NOT_SUPPORTED;
    // Services run with the manager's own account; no other can be logged on.
    if (!r.ServiceStartName.empty()) return ERROR_SERVICE_LOGON_FAILED;

    // Processes that have ended are forgotten here; their reader threads
    // have nothing left to do once the process is marked as ended.
    std::vector<std::shared_ptr<TProcess>> ended;
    {
        std::lock_guard<std::mutex> lock(FLock);
        for (auto it = FProcesses.begin(); it != FProcesses.end();) {
            if ((*it)->Exited) {
                ended.push_back(std::move(*it));
                it = FProcesses.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Joined outside FLock, since each reader ends by taking FLock.
    for (const auto& p : ended)
        if (p->Reader.joinable()) p->Reader.join();

    std::unique_lock<std::mutex> lock(FLock);
    if (FStopping) return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    // Each dependency must match a RUNNING service: a name starting with '+' matches any running
    // service whose record has that LoadOrderGroup, any other a service name.
    for (const std::string& dep : r.Dependencies) {
        // Dependencies are not started on demand; they must already run.
        bool running = false;
        for (const auto& [other, st] : FServices) {
            if (st.Status.dwCurrentState != SERVICE_RUNNING) continue;
            TServiceRecord o;
            if (dep[0] == '+') {
                running = running || (FDatabase.Find(other, o) == ERROR_SUCCESS &&
                                       SameServiceName(o.LoadOrderGroup, dep.substr(1)));
            } else {
                running = running || SameServiceName(other, dep);
            }
        }
        if (!running) return ERROR_SERVICE_DEPENDENCY_FAIL;
    }
    TServiceState& st = FServices[r.Name];
    // State 0 is an entry never given a status and counts as stopped.
    if (st.Status.dwCurrentState != SERVICE_STOPPED && st.Status.dwCurrentState != 0)
        return ERROR_SERVICE_ALREADY_RUNNING;
    // Stopped, but its own process has not ended yet: a new one would run
    // beside it. (A shared process that lives on is reused below instead.)
    if (st.Process && !st.Process->Exited && !st.Process->Shared) {
        Log(Format("start refused: process %d of %s has not ended", {Arg(int(st.Process->Pid)), Arg(r.Name)}));
        return ERROR_SERVICE_ALREADY_RUNNING;
    }

    std::shared_ptr<TProcess> process;
    // A shared service joins a live shared process with the same image path that still has its
    // channel; otherwise a new one is spawned.
    if (base == SERVICE_WIN32_SHARE_PROCESS) {
        for (const auto& p : FProcesses)
            if (p->Shared && !p->Exited && p->Fd && p->ImagePath == r.ImagePath) process = p;
    }
    bool fresh = !process;
    if (fresh) {
        e = Spawn(r, process);
        if (e != ERROR_SUCCESS) {
            // A spawn failure is recorded as STOPPED with the error as exit code, so a query shows
            // why.
            SetStatus(r.Name, SERVICE_STATUS{r.ServiceType, SERVICE_STOPPED, 0, e, 0, 0, 0});
            return e;
        }
        FProcesses.push_back(process);
    }
    process->Services.push_back(r.Name);
    st.Process = process;
    // START_PENDING is set before the reader starts; a reused process already has its reader
    // running.
    SetStatus(r.Name, SERVICE_STATUS{r.ServiceType, SERVICE_START_PENDING, 0, 0, 0, 0, 2000});
    if (fresh) process->Reader = std::thread(&TScmManager::ReadProcess, this, process);

    // fail sets STOPPED only while the service still points at this process, and returns the code.
    auto fail = [&](DWORD code) {
        if (FServices[r.Name].Process == process)
            SetStatus(r.Name, SERVICE_STATUS{r.ServiceType, SERVICE_STOPPED, 0, code, 0, 0, 0});
        return code;
    };
    // Only a freshly spawned process is killed on timeout; a reused shared process hosts other
    // services.
    if (!WaitFor(lock, FTimeouts.StartMs, [&] { return process->Connected || process->Exited; })) {
        if (fresh) KillProcess(*process);
        return fail(FStopping ? ERROR_SERVICE_CANNOT_ACCEPT_CTRL : ERROR_SERVICE_REQUEST_TIMEOUT);
    }
    if (process->Exited) return fail(ERROR_PROCESS_ABORTED);
    // Any stale result from an earlier start is removed so the wait below sees only the answer to
    // this start.
    process->Started.erase(r.Name);
    TScmMessage start{"start", r.Name};
    start.insert(start.end(), args.begin(), args.end());
    if (!process->Fd || !ScmSend(process->Fd.Get(), start)) return fail(ERROR_PROCESS_ABORTED);
    if (!WaitFor(lock, FTimeouts.StartMs, [&] { return process->Started.count(r.Name) || process->Exited; })) {
        if (fresh) KillProcess(*process);
        return fail(FStopping ? ERROR_SERVICE_CANNOT_ACCEPT_CTRL : ERROR_SERVICE_REQUEST_TIMEOUT);
    }
    if (!process->Started.count(r.Name)) return fail(ERROR_PROCESS_ABORTED);
    e = process->Started[r.Name];
    if (e != ERROR_SUCCESS) {
        fail(e);
        // A process started for nothing has no reason to stay.
        if (fresh) KillProcess(*process);
        return e;
    }
    Log("started " + r.Name);
    return ERROR_SUCCESS;
}

// status is filled in before any check, so even an error reply carries the current state.
DWORD TScmManager::Control(const std::string& name, DWORD code, SERVICE_STATUS_PROCESS& status) {
    TServiceRecord r;
    DWORD e = FDatabase.Find(name, r);
    if (e != ERROR_SUCCESS) return e;
    std::unique_lock<std::mutex> lock(FLock);
    status = StatusOf(r.Name, r.ServiceType);
    const DWORD state = status.dwCurrentState;
    const DWORD accepted = status.dwControlsAccepted;
    // The order of these checks is the order Windows applies them in.
    if (code == SERVICE_CONTROL_SHUTDOWN || code > 255) return ERROR_INVALID_PARAMETER;
    if (state == SERVICE_STOPPED) return ERROR_SERVICE_NOT_ACTIVE;
    if (code > SERVICE_CONTROL_SHUTDOWN && code < 128) return ERROR_INVALID_SERVICE_CONTROL;
    if (IsPending(state)) return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    if (code == SERVICE_CONTROL_STOP && !(accepted & SERVICE_ACCEPT_STOP)) return ERROR_INVALID_SERVICE_CONTROL;
    if ((code == SERVICE_CONTROL_PAUSE || code == SERVICE_CONTROL_CONTINUE) &&
        !(accepted & SERVICE_ACCEPT_PAUSE_CONTINUE))
        return ERROR_INVALID_SERVICE_CONTROL;

    std::shared_ptr<TProcess> process = FServices[r.Name].Process;
    if (!process || !process->Fd) return ERROR_SERVICE_NOT_ACTIVE;
    // The sequence number matches the process's "done" reply to this request even when other
    // controls are in flight.
    uint64_t seq = FNextSequence++;
    Log(Format("control %s: %u", {Arg(r.Name), Arg(code)}));
    if (!ScmSend(process->Fd.Get(), {"control", r.Name, std::to_string(code), std::to_string(seq)}))
        return ERROR_PROCESS_ABORTED;
    bool answered = WaitFor(lock, FTimeouts.ControlMs, [&] { return process->Done.count(seq) || process->Exited; });
    // Re-read after the wait so the caller sees any status reported meanwhile, also on timeout.
    status = StatusOf(r.Name, r.ServiceType);
    if (!answered) return ERROR_SERVICE_REQUEST_TIMEOUT;
    if (!process->Done.count(seq)) return ERROR_PROCESS_ABORTED;
    e = process->Done[seq];
    // Each answer is erased once read, so Done does not grow with every control.
    process->Done.erase(seq);
    return e;
}

DWORD TScmManager::Query(const std::string& name, SERVICE_STATUS_PROCESS& status) {
    TServiceRecord r;
    DWORD e = FDatabase.Find(name, r);
    if (e != ERROR_SUCCESS) return e;
    std::lock_guard<std::mutex> lock(FLock);
    status = StatusOf(r.Name, r.ServiceType);
    return ERROR_SUCCESS;
}

DWORD TScmManager::Delete(const std::string& name) {
    TServiceRecord r;
    // A name with no record counts as already deleted, so repeating a delete succeeds.
    if (FDatabase.Find(name, r) != ERROR_SUCCESS) return ERROR_SUCCESS;  // already gone
    std::lock_guard<std::mutex> lock(FLock);
    // A service that is not STOPPED keeps its record here; SetStatus removes a DeletePending
    // record once its service reports STOPPED.
    if (StatusOf(r.Name, r.ServiceType).dwCurrentState != SERVICE_STOPPED) {
        Log("marked for deletion: " + r.Name);
        return ERROR_SUCCESS;
    }
    DWORD e = FDatabase.Remove(r.Name);
    if (e == ERROR_SUCCESS) Log("deleted " + r.Name);
    return e;
}

void TScmManager::Shutdown() {
    {
        std::lock_guard<std::mutex> lock(FLock);
        // Nothing started, or a previous call already finished, returns at once, so the
        // destructor's call after an explicit one does nothing.
        if (!FListenFd && FProcesses.empty() && !FAcceptor.joinable()) return;
        // Setting FStopping and notifying makes every WaitFor in progress return false.
        FStopping = true;
        FChanged.notify_all();
    }
    if (FListenFd) {
        ::shutdown(FListenFd.Get(), SHUT_RDWR);
        if (FAcceptor.joinable()) FAcceptor.join();
        FListenFd.Reset();
        unlink(FDatabase.SocketPath().c_str());
    }
    // The auto-starter ends once its current StartService returns, which FStopping makes quick.
    if (FAutoStarter.joinable()) FAutoStarter.join();
    {
        std::lock_guard<std::mutex> lock(FClientsLock);
        // Shutting client sockets down ends their receives, so each ServeClient finishes and moves
        // itself into FFinishedClients.
        for (auto& [fd, thread] : FClients) ::shutdown(fd, SHUT_RDWR);
    }
    // Finished threads are joined without holding FClientsLock, and the loop polls every 10 ms
    // while some client is still being served.
    for (;;) {
        std::thread t;
        {
            std::lock_guard<std::mutex> lock(FClientsLock);
            if (!FFinishedClients.empty()) {
                t = std::move(FFinishedClients.back());
                FFinishedClients.pop_back();
            } else if (FClients.empty()) {
                break;
            }
        }
        if (t.joinable())
            t.join();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    std::unique_lock<std::mutex> lock(FLock);
    // As at system shutdown: every service that accepts it gets the shutdown
    // control, and the processes get a while to end.
    for (auto& [name, st] : FServices) {
        if (st.Status.dwCurrentState == SERVICE_STOPPED || !st.Process || !st.Process->Fd) continue;
        if (!(st.Status.dwControlsAccepted & SERVICE_ACCEPT_SHUTDOWN)) continue;
        Log("shutdown " + name);
        ScmSend(st.Process->Fd.Get(), {"control", name, std::to_string(SERVICE_CONTROL_SHUTDOWN),
                                 std::to_string(FNextSequence++)});
    }
    auto allGone = [this] {
        for (const auto& p : FProcesses)
            if (!p->Exited) return false;
        return true;
    };
    // Waits up to ShutdownMs for every reader to mark its process ended; the rest are killed and
    // then waited for without limit.
    FChanged.wait_for(lock, std::chrono::milliseconds(FTimeouts.ShutdownMs), allGone);
    for (const auto& p : FProcesses) {
        if (p->Exited) continue;
        Log(Format("process %d did not end; killing it", {Arg(int(p->Pid))}));
        KillProcess(*p);
    }
    FChanged.wait(lock, allGone);
    // Processes move out and FLock is released before joining, since each reader takes FLock on
    // its way out.
    std::vector<std::shared_ptr<TProcess>> processes;
    processes.swap(FProcesses);
    lock.unlock();
    for (const auto& p : processes)
        if (p->Reader.joinable()) p->Reader.join();
    // The folder lock goes last, after every service process has ended, so a new manager cannot
    // start beside them.
    FLockFd.Reset();
    Log("manager stopped");
}

}  // namespace orvane
