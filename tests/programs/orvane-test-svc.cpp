// A service program built on the service host, for the host's tests: the
// module "OrvaneTestService" stands where the system's own module will, with
// the same settings (interactive, automatic start) and the same kind of
// install hook (the drive dialog, then the host file). What it does and sees
// is written to files in $ORVANE_TEST_SVC_DIR:
//   events  one line per event: create, before-install, after-install,
//           before-uninstall, after-uninstall, start, stop, pause, continue,
//           shutdown, custom N, destroy, host <line 0 of the host file>
//   ticks   one line per timer tick: "tick <status> main|other" (the status
//           the module had, and whether the tick ran on the main thread)
// Switches of behaviour (environment):
//   ORVANE_TEST_SVC_HANDLERS=1  assigns OnStart/OnStop/OnPause/OnContinue/
//                               OnShutdown (none are assigned otherwise,
//                               as in the system's module)
//   ORVANE_TEST_SVC_FAIL=a,b    these raise: create, start, stop, pause,
//                               continue, shutdown, before-install,
//                               after-install, before-uninstall,
//                               after-uninstall
//   ORVANE_TEST_SVC_REFUSE=a,b  these answer "no": start, stop, pause, continue
//   ORVANE_TEST_SVC_TWO=1       a second module, OrvaneTestService2
//   ORVANE_TEST_SVC_TICK_MS     the timer interval (default 300)
// Control code 129 raises in the module's custom-control action, 130 is
// refused; other codes of 128 and up are accepted without action.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include "host/SvcMgr.h"
#include "platform/ExtCtrls.h"
#include "platform/StringList.h"
#include "service/SurucuSec.h"

using namespace orvane;

namespace {

std::set<std::string> ListFromEnvironment(const char* name) {
    std::set<std::string> out;
    const char* value = std::getenv(name);
    std::stringstream ss(value ? value : "");
    std::string item;
    while (std::getline(ss, item, ',')) out.insert(item);
    return out;
}

const std::set<std::string> gFail = ListFromEnvironment("ORVANE_TEST_SVC_FAIL");
const std::set<std::string> gRefuse = ListFromEnvironment("ORVANE_TEST_SVC_REFUSE");
std::mutex gRecordLock;
DWORD gMainThread = 0;

void Record(const char* file, const std::string& line) {
    const char* dir = std::getenv("ORVANE_TEST_SVC_DIR");
    if (!dir) return;
    std::lock_guard<std::mutex> lock(gRecordLock);
    std::ofstream(std::string(dir) + "/" + file, std::ios::app) << line << "\n";
}

const char* StatusName(TCurrentStatus s) {
    static const char* const names[] = {"stopped", "start-pending", "stop-pending", "running",
                                        "continue-pending", "pause-pending", "paused"};
    return names[s];
}

class TTestService : public TService {
public:
    TTestService(TComponent* owner, const char* name) : TService(owner) {
        SetName(name);
        SetDisplayName(name);
        SetInteractive(true);

        Timer = Create<TTimer>();
        const char* tick = std::getenv("ORVANE_TEST_SVC_TICK_MS");
        Timer->SetInterval(UINT(tick ? std::atoi(tick) : 300));
        Timer->SetOnTimer([this](TObject*) { TimerTimer(); });

        OnCreate = [this](TObject*) { Event("create"); };
        OnDestroy = [this](TObject*) { Record("events", "destroy"); };
        BeforeInstall = [this](TService*) { ServiceBeforeInstall(); };
        AfterInstall = [this](TService*) { Event("after-install"); };
        BeforeUninstall = [this](TService*) { Event("before-uninstall"); };
        AfterUninstall = [this](TService*) { Event("after-uninstall"); };
        if (std::getenv("ORVANE_TEST_SVC_HANDLERS")) {
            SetOnStart([this](TService*, bool& ok) { ok = Event("start"); });
            SetOnStop([this](TService*, bool& ok) { ok = Event("stop"); });
            SetOnPause([this](TService*, bool& ok) { ok = Event("pause"); });
            SetOnContinue([this](TService*, bool& ok) { ok = Event("continue"); });
            SetOnShutdown([this](TService*) { Event("shutdown"); });
        }
    }

    TTimer* Timer;
    std::string ServerHost;

protected:
    bool DoCustomControl(DWORD code) override {
        Record("events", "custom " + std::to_string(code));
        if (code == 129) throw Exception("custom trouble");
        return code != 130;
    }

private:
    // Records the event; raises or answers "no" as the environment says.
    bool Event(const std::string& what) {
        Record("events", what);
        if (gFail.count(what)) throw Exception(what + " failed");
        return !gRefuse.count(what);
    }

    void TimerTimer() {
        Timer->SetEnabled(false);
        Record("ticks", std::string("tick ") + StatusName(Status()) +
                            (GetCurrentThreadId() == gMainThread ? " main" : " other"));
        Timer->SetEnabled(true);
    }

    // The drive dialog, then the host file, as the system's module does it.
    void ServiceBeforeInstall() {
        Event("before-install");
        // A letter on the command line (/drive=E) takes the dialog's place,
        // as in the system's module.
        if (const std::string letter = SvcMgr::Application->DriveSwitchValue(); !letter.empty()) {
            WriteDriveChoice(letter);
            ReadHost();
            return;
        }
        auto* dialog = SvcMgr::Application->Create<TSurucuSecimi>();
        SurucuSecimi = dialog;
        try {
            dialog->ShowModal();
        } catch (...) {
            SvcMgr::Application->DestroyComponent(dialog);
            SurucuSecimi = nullptr;
            throw;
        }
        SvcMgr::Application->DestroyComponent(dialog);
        SurucuSecimi = nullptr;
        ReadHost();
    }

    void ReadHost() {
        TStringList list;
        list.LoadFromFile("c:\\Vintra\\vavurozovudu\\database.ini");
        ServerHost = list[0];
        Record("events", "host " + ServerHost);
    }
};

class TTestService1 : public TTestService {
public:
    explicit TTestService1(TComponent* owner) : TTestService(owner, "OrvaneTestService") {}
    LPHANDLER_FUNCTION GetServiceController() const override;
};

class TTestService2 : public TTestService {
public:
    explicit TTestService2(TComponent* owner) : TTestService(owner, "OrvaneTestService2") {}
    LPHANDLER_FUNCTION GetServiceController() const override;
};

TTestService1* TestService1 = nullptr;
TTestService2* TestService2 = nullptr;

void ServiceController1(DWORD code) { TestService1->Controller(code); }
void ServiceController2(DWORD code) { TestService2->Controller(code); }

LPHANDLER_FUNCTION TTestService1::GetServiceController() const { return ServiceController1; }
LPHANDLER_FUNCTION TTestService2::GetServiceController() const { return ServiceController2; }

}  // namespace

int main(int argc, char* argv[]) {
    gMainThread = GetCurrentThreadId();
    TServiceProcess process(argc, argv);
    return process.Run([] {
        if (!SvcMgr::Application->DelayInitialize() || SvcMgr::Application->Installing())
            SvcMgr::Application->Initialize();
        SvcMgr::Application->CreateForm(TestService1);
        if (std::getenv("ORVANE_TEST_SVC_TWO")) SvcMgr::Application->CreateForm(TestService2);
        SvcMgr::Application->CreateForm(SurucuSecimi);
        SvcMgr::Application->Run();
    });
}
