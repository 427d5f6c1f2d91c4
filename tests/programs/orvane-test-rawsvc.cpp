// A service written directly on the service-manager calls, without the
// service host: it lets the manager and the dispatcher be tested on their
// own. What it does is chosen by the name it was started under (the tests
// run it through symbolic links):
//   ...-noconnect  never connects to the manager
//   ...-exit       ends at once
//   ...-noreport   its service main returns without reporting anything
//   ...-linger     after its services have stopped, the process goes on
//                  for 3 s (as one still finishing a piece of work)
//   ...-env        also logs its ORVANE_DRIVES and ORVANE_ACP at start
//   otherwise      a service that answers every control
// Its services are "RawTestService" and "RawTestService2" (the second for
// shared-process tests). Each start writes its arguments to the event log
// under the source "RawTestService", as one string each.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <strings.h>

#include "platform/EventLog.h"
#include "platform/WinSvc.h"

using namespace orvane;

namespace {

struct TRawService {
    explicit TRawService(const char* name) : Name(name) {}
    const char* Name;
    SERVICE_STATUS_HANDLE Handle = nullptr;
    std::mutex Lock;
    std::condition_variable Changed;
    std::vector<DWORD> Codes;
};

TRawService gServices[2] = {TRawService("RawTestService"), TRawService("RawTestService2")};
bool gNoReport = false;
bool gLogEnvironment = false;
DWORD gServiceType = SERVICE_WIN32_OWN_PROCESS;

TRawService* Find(const char* name) {
    for (TRawService& s : gServices)
        if (strcasecmp(s.Name, name) == 0) return &s;
    return nullptr;
}

void Report(TRawService& s, DWORD state, DWORD checkPoint = 0, DWORD specific = 0) {
    DWORD controls = state == SERVICE_START_PENDING ? 0 : SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE | SERVICE_ACCEPT_SHUTDOWN;
    SERVICE_STATUS st{gServiceType, state, controls, specific ? ERROR_SERVICE_SPECIFIC_ERROR : 0, specific,
                      checkPoint, 3000};
    SetServiceStatus(s.Handle, &st);
}

template <int N>
void Handler(DWORD code) {
    TRawService& s = gServices[N];
    std::lock_guard<std::mutex> lock(s.Lock);
    s.Codes.push_back(code);
    s.Changed.notify_all();
}

void ServiceMain(DWORD argc, char** argv) {
    HANDLE log = RegisterEventSourceA(nullptr, "RawTestService");
    std::vector<const char*> strings(argv, argv + argc);
    std::string drives = std::string("ORVANE_DRIVES=") + (std::getenv("ORVANE_DRIVES") ? std::getenv("ORVANE_DRIVES") : "");
    std::string acp = std::string("ORVANE_ACP=") + (std::getenv("ORVANE_ACP") ? std::getenv("ORVANE_ACP") : "");
    if (gLogEnvironment) strings.insert(strings.end(), {drives.c_str(), acp.c_str()});
    ReportEventA(log, EVENTLOG_INFORMATION_TYPE, 0, 1, nullptr, WORD(strings.size()), 0, strings.data(), nullptr);
    DeregisterEventSource(log);
    if (gNoReport) return;
    TRawService* s = Find(argv[0]);
    if (!s) return;
    s->Handle = RegisterServiceCtrlHandlerA(argv[0], s == &gServices[0] ? Handler<0> : Handler<1>);
    Report(*s, SERVICE_START_PENDING, 1);
    Report(*s, SERVICE_RUNNING);
    std::unique_lock<std::mutex> lock(s->Lock);
    for (;;) {
        s->Changed.wait(lock, [&] { return !s->Codes.empty(); });
        DWORD code = s->Codes.front();
        s->Codes.erase(s->Codes.begin());
        switch (code) {
        case SERVICE_CONTROL_STOP:
        case SERVICE_CONTROL_SHUTDOWN:
            Report(*s, SERVICE_STOP_PENDING, 1);
            Report(*s, SERVICE_STOPPED);
            return;
        case SERVICE_CONTROL_PAUSE:
            Report(*s, SERVICE_PAUSED);
            break;
        case SERVICE_CONTROL_CONTINUE:
            Report(*s, SERVICE_RUNNING);
            break;
        case 200:  // stop with a service-specific exit code
            Report(*s, SERVICE_STOPPED, 0, 42);
            return;
        default:  // interrogate and the rest: report again
            Report(*s, SERVICE_RUNNING);
            break;
        }
    }
}

bool EndsWith(const std::string& s, const char* tail) {
    size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string self = argc > 0 ? argv[0] : "";
    if (EndsWith(self, "-noconnect")) {
        std::this_thread::sleep_for(std::chrono::seconds(60));
        return 0;
    }
    if (EndsWith(self, "-exit")) return 3;
    gNoReport = EndsWith(self, "-noreport");
    gLogEnvironment = EndsWith(self, "-env");
    if (EndsWith(self, "-shared")) gServiceType = SERVICE_WIN32_SHARE_PROCESS;
    SERVICE_TABLE_ENTRYA table[] = {
        {"RawTestService", ServiceMain}, {"RawTestService2", ServiceMain}, {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherA(table)) {
        DWORD e = GetLastError();
        std::printf("dispatcher failed: %u %s\n", e, SysErrorMessage(e).c_str());
        return 1;
    }
    if (EndsWith(self, "-linger")) std::this_thread::sleep_for(std::chrono::seconds(3));
    return 0;
}
