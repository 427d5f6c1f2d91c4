// The service database calls and the service process's dispatcher, in
// process: registrations go to a temporary service folder, and the
// dispatcher talks to a scripted manager on the other end of its channel.
#include "platform/WinSvc.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "linux-scm/protocol/ScmChannel.h"
#include "platform/linux/ServiceChannel.h"
#include "tests/support/ScmHarness.h"

using namespace orvane;
using orvane::test::TTempFolder;

namespace {

// Fixture for the service database calls: each test gets a fresh temporary folder for the
// registrations and a manager handle with all rights, opened only after ORVANE_SCM_DIR names that
// folder.
class ServiceDatabase : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("ORVANE_SCM_DIR", FFolder.Path().c_str(), 1);
        FManager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        ASSERT_NE(FManager, nullptr) << GetLastError();
    }
    void TearDown() override {
        if (FManager) CloseServiceHandle(FManager);
        // Cleared so later tests, including those that point it at other folders, do not inherit
        // this one.
        unsetenv("ORVANE_SCM_DIR");
    }
    // The registration of the system's own service.
    SC_HANDLE CreateStandard(const char* name, const char* path = "/opt/orvane service/Orvane_Service") {
        // Passes an empty group and dependency list and no start account; the values read back are
        // type 272 (16 own process | 256 interactive), start 2, error control 1 and start name
        // LocalSystem.
        return CreateServiceA(FManager, name, name, SERVICE_ALL_ACCESS,
                              SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS, SERVICE_AUTO_START,
                              SERVICE_ERROR_NORMAL, path, "", nullptr, "", nullptr, "");
    }
    struct TConfig {
        DWORD Type, Start, Error, Tag;
        std::string Path, Group, Dependencies, StartName, Display;
    };
    // Reads a configuration the two-call way: the first call, with no buffer, fails with
    // ERROR_INSUFFICIENT_BUFFER and puts the size in needed. The buffer is of uint64_t so the
    // structure is 8-byte aligned, and needed / 8 + 1 words cover needed bytes: 100 needed gives
    // 13 words, 104 bytes. The structure's strings point into that buffer, so they are copied into
    // the TConfig before it goes.
    TConfig Config(SC_HANDLE service) {
        DWORD needed = 0;
        EXPECT_FALSE(QueryServiceConfigA(service, nullptr, 0, &needed));
        EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
        std::vector<uint64_t> buf(needed / 8 + 1);
        auto* c = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buf.data());
        EXPECT_TRUE(QueryServiceConfigA(service, c, needed, &needed));
        std::string deps;
        // The dependencies are NUL-ended names closed by an empty one; each is appended with a
        // ";", so "A\0B\0\0" becomes "A;B;" and none gives "".
        for (const char* d = c->lpDependencies; *d; d += std::strlen(d) + 1) deps += std::string(d) + ";";
        return {c->dwServiceType, c->dwStartType, c->dwErrorControl, c->dwTagId, c->lpBinaryPathName,
                c->lpLoadOrderGroup, deps, c->lpServiceStartName, c->lpDisplayName};
    }

    TTempFolder FFolder{"orvane-scdb"};
    SC_HANDLE FManager = nullptr;
};

}  // namespace

TEST_F(ServiceDatabase, RegistrationKeepsEveryValue) {
    SC_HANDLE s = CreateStandard("OrvaneService");
    ASSERT_NE(s, nullptr) << GetLastError();
    TConfig c = Config(s);
    EXPECT_EQ(c.Type, 272u);
    EXPECT_EQ(c.Start, 2u);
    EXPECT_EQ(c.Error, 1u);
    EXPECT_EQ(c.Tag, 0u);
    EXPECT_EQ(c.Path, "/opt/orvane service/Orvane_Service");  // blanks, unquoted
    EXPECT_EQ(c.Group, "");
    EXPECT_EQ(c.Dependencies, "");
    EXPECT_EQ(c.StartName, "LocalSystem");
    EXPECT_EQ(c.Display, "OrvaneService");
    EXPECT_TRUE(CloseServiceHandle(s));

    // One record, readable by its owner only (it can hold a password).
    struct stat st {};
    // The record's file is the service name in lower case plus ".service".
    ASSERT_EQ(stat(FFolder.File("orvaneservice.service").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Names are found without regard to case.
    SC_HANDLE again = OpenServiceA(FManager, "ORVANESERVICE", SERVICE_QUERY_CONFIG);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(Config(again).Display, "OrvaneService");
    CloseServiceHandle(again);
}

TEST_F(ServiceDatabase, OtherValuesAreKeptToo) {
    // Type 32 is a shared process, start 3 on demand, error control 3 critical; the start account
    // ".\LocalSystem" reads back without its ".\" prefix.
    SC_HANDLE dep = CreateServiceA(FManager, "Other", "Other display", SERVICE_ALL_ACCESS, SERVICE_WIN32_SHARE_PROCESS,
                                   SERVICE_DEMAND_START, SERVICE_ERROR_CRITICAL, "/bin/x", "Grp", nullptr,
                                   "OrvaneService\0+Net\0", ".\\LocalSystem", "secret");
    ASSERT_NE(dep, nullptr) << GetLastError();
    TConfig c = Config(dep);
    EXPECT_EQ(c.Type, 32u);
    EXPECT_EQ(c.Start, 3u);
    EXPECT_EQ(c.Error, 3u);
    EXPECT_EQ(c.Group, "Grp");
    EXPECT_EQ(c.Dependencies, "OrvaneService;+Net;");
    EXPECT_EQ(c.StartName, "LocalSystem");
    EXPECT_EQ(c.Display, "Other display");
    CloseServiceHandle(dep);

    // Tags are only for boot and system drivers, numbered within the group.
    DWORD tag = 0;
    // The first driver in group Boot gets tag 1 and the second tag 2, though one starts at boot
    // and the other at system start; the tag goes to the caller's variable and is also kept in the
    // record.
    SC_HANDLE d1 = CreateServiceA(FManager, "Drv1", nullptr, SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER,
                                  SERVICE_BOOT_START, SERVICE_ERROR_NORMAL, "/x.sys", "Boot", &tag, nullptr, nullptr, nullptr);
    ASSERT_NE(d1, nullptr);
    EXPECT_EQ(tag, 1u);
    SC_HANDLE d2 = CreateServiceA(FManager, "Drv2", nullptr, SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER,
                                  SERVICE_SYSTEM_START, SERVICE_ERROR_NORMAL, "/y.sys", "Boot", &tag, nullptr, nullptr, nullptr);
    ASSERT_NE(d2, nullptr);
    EXPECT_EQ(tag, 2u);
    EXPECT_EQ(Config(d2).Tag, 2u);
    EXPECT_EQ(Config(d2).Display, "Drv2");  // no display name: the name
    CloseServiceHandle(d1);
    CloseServiceHandle(d2);
}

TEST_F(ServiceDatabase, ExistingNamesAreRefused) {
    SC_HANDLE s = CreateStandard("OrvaneService");
    ASSERT_NE(s, nullptr);
    CloseServiceHandle(s);
    SetLastError(0);
    EXPECT_EQ(CreateStandard("OrvaneService"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_EXISTS);
    // The check ignores case: "orvaneSERVICE" collides with "OrvaneService".
    EXPECT_EQ(CreateStandard("orvaneSERVICE"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_EXISTS);
    // A display name that another service has as its name or display name.
    EXPECT_EQ(CreateServiceA(FManager, "Second", "ORVANESERVICE", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                             SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, "/bin/x", nullptr, nullptr, nullptr, nullptr, nullptr),
              nullptr);
    // A display name clashing with another service's name gives a different error from two names
    // clashing.
    EXPECT_EQ(GetLastError(), ERROR_DUPLICATE_SERVICE_NAME);
}

// Each row changes one value of an otherwise valid own-process registration (type 16, auto start
// 2, error control 1, path "/x"); SetLastError(0) before each call makes sure the error read comes
// from that call.
TEST_F(ServiceDatabase, InvalidValuesAreRefused) {
    DWORD tag = 0;
    struct Case {
        const char* Name;
        DWORD Type, Start, Error;
        const char* Path;
        DWORD* Tag;
        DWORD Expected;
    } cases[] = {
        {"", 16, 2, 1, "/x", nullptr, ERROR_INVALID_NAME},
        {"a/b", 16, 2, 1, "/x", nullptr, ERROR_INVALID_NAME},
        {"a\\b", 16, 2, 1, "/x", nullptr, ERROR_INVALID_NAME},
        {"a\nb", 16, 2, 1, "/x", nullptr, ERROR_INVALID_NAME},
        {"s", 64, 2, 1, "/x", nullptr, ERROR_INVALID_PARAMETER},        // no such type
        {"s", 1 | 256, 2, 1, "/x", nullptr, ERROR_INVALID_PARAMETER},   // interactive driver
        {"s", 16, 0, 1, "/x", nullptr, ERROR_INVALID_PARAMETER},        // boot start for a program
        {"s", 16, 5, 1, "/x", nullptr, ERROR_INVALID_PARAMETER},
        {"s", 16, 2, 4, "/x", nullptr, ERROR_INVALID_PARAMETER},
        {"s", 16, 2, 1, "", nullptr, ERROR_INVALID_PARAMETER},
        {"s", 16, 2, 1, "/x\n", nullptr, ERROR_INVALID_PARAMETER},
        {"s", 16, 2, 1, "/x", &tag, ERROR_INVALID_PARAMETER},           // tag for a program
    };
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_EQ(CreateServiceA(FManager, c.Name, nullptr, SERVICE_ALL_ACCESS, c.Type, c.Start, c.Error, c.Path,
                                 nullptr, c.Tag, nullptr, nullptr, nullptr),
                  nullptr)
            << c.Name << " " << c.Type;
        EXPECT_EQ(GetLastError(), c.Expected) << c.Name << " " << c.Type;
    }
    // Windows limits service names to 256 characters; 257 is one too many.
    std::string longName(257, 'x');
    EXPECT_EQ(CreateStandard(longName.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
}

// With no manager process running, the record goes at DeleteService rather than at the last close:
// the name is not found, the file is gone, and the name is free again.
TEST_F(ServiceDatabase, DeleteWithoutAManagerRemovesAtOnce) {
    SC_HANDLE s = CreateStandard("OrvaneService");
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(DeleteService(s));
    EXPECT_TRUE(CloseServiceHandle(s));
    SetLastError(0);
    EXPECT_EQ(OpenServiceA(FManager, "OrvaneService", SERVICE_ALL_ACCESS), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
    EXPECT_FALSE(orvane::test::FileExists(FFolder.File("orvaneservice.service")));
    // It can be registered again.
    s = CreateStandard("OrvaneService");
    ASSERT_NE(s, nullptr);
    CloseServiceHandle(s);
}

// Without a running manager a registered service reads as stopped with its registered type, a stop
// finds nothing active, and a start finds no server to ask.
TEST_F(ServiceDatabase, QueriesWithoutAManagerSayStopped) {
    SC_HANDLE s = CreateStandard("OrvaneService");
    ASSERT_NE(s, nullptr);
    SERVICE_STATUS st{};
    ASSERT_TRUE(QueryServiceStatus(s, &st));
    EXPECT_EQ(st.dwCurrentState, SERVICE_STOPPED);
    EXPECT_EQ(st.dwServiceType, 272u);
    SetLastError(0);
    EXPECT_FALSE(ControlService(s, SERVICE_CONTROL_STOP, &st));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_NOT_ACTIVE);
    EXPECT_FALSE(StartServiceA(s, 0, nullptr));
    EXPECT_EQ(GetLastError(), RPC_S_SERVER_UNAVAILABLE);
    CloseServiceHandle(s);
}

TEST_F(ServiceDatabase, HandlesAndAccessRightsAreChecked) {
    SC_HANDLE s = CreateStandard("OrvaneService");
    ASSERT_NE(s, nullptr);
    SetLastError(0);
    EXPECT_EQ(OpenServiceA(s, "OrvaneService", SERVICE_ALL_ACCESS), nullptr);  // a service handle is no manager
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(DeleteService(FManager));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_TRUE(CloseServiceHandle(s));
    // A handle closed once is no longer valid, so the second close fails.
    EXPECT_FALSE(CloseServiceHandle(s));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    // Opened with SERVICE_QUERY_STATUS only, the handle is refused both deletion and the
    // configuration query.
    SC_HANDLE readOnly = OpenServiceA(FManager, "OrvaneService", SERVICE_QUERY_STATUS);
    ASSERT_NE(readOnly, nullptr);
    EXPECT_FALSE(DeleteService(readOnly));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    DWORD needed;
    EXPECT_FALSE(QueryServiceConfigA(readOnly, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    CloseServiceHandle(readOnly);

    // A manager opened with SC_MANAGER_CONNECT only cannot create services.
    SC_HANDLE connectOnly = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    ASSERT_NE(connectOnly, nullptr);
    EXPECT_EQ(CreateServiceA(connectOnly, "Y", nullptr, SERVICE_ALL_ACCESS, 16, 3, 1, "/y", nullptr, nullptr, nullptr,
                             nullptr, nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    CloseServiceHandle(connectOnly);

    // Only the local machine and the active database, named or null, are served: a machine name
    // gives ERROR_NOT_SUPPORTED and ServicesFailed gives ERROR_DATABASE_DOES_NOT_EXIST.
    EXPECT_EQ(OpenSCManagerA("\\\\elsewhere", nullptr, SC_MANAGER_ALL_ACCESS), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    EXPECT_EQ(OpenSCManagerA(nullptr, "ServicesFailed", SC_MANAGER_ALL_ACCESS), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_DATABASE_DOES_NOT_EXIST);
    SC_HANDLE active = OpenSCManagerA(nullptr, "ServicesActive", SC_MANAGER_ALL_ACCESS);
    EXPECT_NE(active, nullptr);
    CloseServiceHandle(active);
}

// Folders under /proc and /sys cannot be created or written, so opening the manager there fails
// with ERROR_ACCESS_DENIED; TearDown clears the variable left pointing at the last one.
TEST_F(ServiceDatabase, AFolderThatCannotBeWrittenIsAccessDenied) {
    for (const char* folder : {"/proc/orvane-scm", "/sys/orvane-scm"}) {
        setenv("ORVANE_SCM_DIR", folder, 1);
        SetLastError(0);
        EXPECT_EQ(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS), nullptr) << folder;
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << folder;
    }
}

// --- The dispatcher against a scripted manager ---------------------------------

namespace {

// What the service main functions below saw and did.
struct TSeen {
    // Guards every field: ReportingMain and Handler write them on the dispatcher's side while the
    // test thread reads them.
    std::mutex Lock;
    std::vector<std::string> Args;
    std::vector<DWORD> Codes;
    std::thread::id HandlerThread;
    SERVICE_STATUS_HANDLE Handle = nullptr;
};
// Handler and the service mains are plain function pointers with no context argument, so they
// reach the fixture's record through this pointer, set in SetUp and cleared in TearDown.
TSeen* gSeen = nullptr;

// Records each control code and the thread it arrived on, and reports stop through the handle
// ReportingMain stored.
void Handler(DWORD code) {
    std::lock_guard<std::mutex> lock(gSeen->Lock);
    gSeen->Codes.push_back(code);
    gSeen->HandlerThread = std::this_thread::get_id();
    // Stop and shutdown end the service from here, as a simple service may.
    if (code == SERVICE_CONTROL_STOP || code == SERVICE_CONTROL_SHUTDOWN) {
        SERVICE_STATUS st{SERVICE_WIN32_OWN_PROCESS, SERVICE_STOPPED, 0, 0, 0, 0, 0};
        SetServiceStatus(gSeen->Handle, &st);
    }
}

// Records its arguments, registers Handler under argv[0], the name the manager started it by,
// stores the handle for Handler, then reports running and returns; the service stays running after
// that and keeps taking controls.
void ReportingMain(DWORD argc, char** argv) {
    {
        std::lock_guard<std::mutex> lock(gSeen->Lock);
        gSeen->Args.assign(argv, argv + argc);
    }
    SERVICE_STATUS_HANDLE h = RegisterServiceCtrlHandlerA(argv[0], Handler);
    {
        std::lock_guard<std::mutex> lock(gSeen->Lock);
        gSeen->Handle = h;
    }
    // Reports running (4) with controls accepted 7; the manager receives status rawone 16 4 7 0 0
    // 0 0, the fields in the order type, state, controls accepted, exit code, service-specific
    // code, checkpoint, wait hint.
    SERVICE_STATUS st{SERVICE_WIN32_OWN_PROCESS, SERVICE_RUNNING, 7, 0, 0, 0, 0};
    SetServiceStatus(h, &st);
}

// Returns without registering a handler or reporting any status.
void SilentMain(DWORD, char**) {}

// Plays the manager: a sequenced-packet socket pair keeps each message whole, the dispatcher
// adopts one end and the test keeps the other to send starts and controls and read the replies.
class Dispatcher : public ::testing::Test {
protected:
    void SetUp() override {
        gSeen = &FSeen;
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv), 0);
        FManagerEnd = sv[0];
        AdoptServiceChannel(sv[1]);
    }
    void TearDown() override {
        // The dispatcher thread is joined before gSeen is cleared, since its handlers write
        // through gSeen; each test first ends the dispatcher, by stopping every service or closing
        // the manager's end, so this join returns.
        if (FDispatcher.joinable()) FDispatcher.join();
        if (FManagerEnd >= 0) close(FManagerEnd);
        gSeen = nullptr;
    }
    void Run(const SERVICE_TABLE_ENTRYA* table) {
        // StartServiceCtrlDispatcherA blocks until every started service has stopped or the
        // manager goes, so it runs on its own thread; the last error is read on that same thread
        // because it belongs to the thread that set it.
        FDispatcher = std::thread([this, table] {
            FResult = StartServiceCtrlDispatcherA(table);
            FError = GetLastError();
        });
    }
    TScmMessage Receive() {
        TScmMessage m;
        // Waits up to 10 seconds; an empty message becomes "(nothing)" so tests can read element 0
        // and a failed comparison shows what came.
        EXPECT_EQ(ScmReceive(FManagerEnd, m, 10000), TScmReceive::Message);
        if (m.empty()) m.push_back("(nothing)");
        return m;
    }

    TSeen FSeen;
    int FManagerEnd = -1;
    std::thread FDispatcher;
    std::atomic<BOOL> FResult{-1};
    std::atomic<DWORD> FError{0};
};

}  // namespace

TEST_F(Dispatcher, StartsServicesHandsOnControlsAndReturnsWhenAllStopped) {
    SERVICE_TABLE_ENTRYA table[] = {{"RawOne", ReportingMain}, {nullptr, nullptr}};
    Run(table);
    // The dispatcher's first message is hello with the process id.
    EXPECT_EQ(Receive(), (TScmMessage{"hello", std::to_string(getpid())}));

    // A service the process does not have.
    ASSERT_TRUE(ScmSend(FManagerEnd, {"start", "Nobody"}));
    // A start for a name not in the table is answered at once with ERROR_SERVICE_NOT_IN_EXE.
    EXPECT_EQ(Receive(), (TScmMessage{"started", "Nobody", std::to_string(ERROR_SERVICE_NOT_IN_EXE)}));

    // The name is matched without regard to case and echoed as sent; the service's arguments are
    // that name followed by the start arguments, those with blanks and empty ones kept.
    ASSERT_TRUE(ScmSend(FManagerEnd, {"start", "rawone", "a b", ""}));
    EXPECT_EQ(Receive(), (TScmMessage{"started", "rawone", "0"}));
    EXPECT_EQ(Receive(), (TScmMessage{"status", "rawone", "16", "4", "7", "0", "0", "0", "0"}));
    {
        std::lock_guard<std::mutex> lock(FSeen.Lock);
        EXPECT_EQ(FSeen.Args, (std::vector<std::string>{"rawone", "a b", ""}));
    }
    // Control 128, a user-defined code, goes with request number 41 to "RAWONE", matched without
    // regard to case; the reply done 41 0 echoes the number with result 0.
    ASSERT_TRUE(ScmSend(FManagerEnd, {"control", "RAWONE", "128", "41"}));
    EXPECT_EQ(Receive(), (TScmMessage{"done", "41", "0"}));
    // Stop (1) makes Handler report stopped (state 1) before the dispatcher answers, so the status
    // comes ahead of done; with no service left, the dispatcher returns TRUE.
    ASSERT_TRUE(ScmSend(FManagerEnd, {"control", "rawone", "1", "42"}));
    EXPECT_EQ(Receive(), (TScmMessage{"status", "rawone", "16", "1", "0", "0", "0", "0", "0"}));
    EXPECT_EQ(Receive(), (TScmMessage{"done", "42", "0"}));
    FDispatcher.join();
    EXPECT_EQ(FResult, 1);
    {
        std::lock_guard<std::mutex> lock(FSeen.Lock);
        EXPECT_EQ(FSeen.Codes, (std::vector<DWORD>{128, 1}));
        // Handlers run on the dispatcher's own thread.
        EXPECT_NE(FSeen.HandlerThread, std::this_thread::get_id());
    }
    // The channel is closed when the dispatcher returns.
    TScmMessage m;
    EXPECT_EQ(ScmReceive(FManagerEnd, m, 5000), TScmReceive::Closed);
}

TEST_F(Dispatcher, AServiceMainThatReturnsSilentlyIsReportedStopped) {
    SERVICE_TABLE_ENTRYA table[] = {{"Quiet", SilentMain}, {nullptr, nullptr}};
    Run(table);
    EXPECT_EQ(Receive()[0], "hello");
    ASSERT_TRUE(ScmSend(FManagerEnd, {"start", "Quiet"}));
    // Either order: the "started" answer and the stop report race.
    TScmMessage a = Receive(), b = Receive();
    if (a[0] == "status") std::swap(a, b);
    EXPECT_EQ(a, (TScmMessage{"started", "Quiet", "0"}));
    // The fifth field is the exit code: a main that returns without reporting is stopped with
    // ERROR_PROCESS_ABORTED.
    EXPECT_EQ(b, (TScmMessage{"status", "Quiet", "16", "1", "0", std::to_string(ERROR_PROCESS_ABORTED), "0", "0", "0"}));
    FDispatcher.join();
    EXPECT_EQ(FResult, 1);
}

TEST_F(Dispatcher, ControlsBeforeTheHandlerIsRegisteredCannotBeAccepted) {
    SERVICE_TABLE_ENTRYA table[] = {{"RawOne", ReportingMain}, {nullptr, nullptr}};
    Run(table);
    EXPECT_EQ(Receive()[0], "hello");
    // Control 4 for a service not yet started has no handler to take it, so request 7 is refused
    // with ERROR_SERVICE_CANNOT_ACCEPT_CTRL.
    ASSERT_TRUE(ScmSend(FManagerEnd, {"control", "RawOne", "4", "7"}));
    EXPECT_EQ(Receive(), (TScmMessage{"done", "7", std::to_string(ERROR_SERVICE_CANNOT_ACCEPT_CTRL)}));
    close(FManagerEnd);  // the manager goes before any service started
    FManagerEnd = -1;
    FDispatcher.join();
    // A lost manager makes the dispatcher return FALSE with ERROR_BROKEN_PIPE.
    EXPECT_EQ(FResult, 0);
    EXPECT_EQ(FError, ERROR_BROKEN_PIPE);
}

TEST_F(Dispatcher, WhenTheManagerGoesRunningServicesGetTheShutdownControl) {
    SERVICE_TABLE_ENTRYA table[] = {{"RawOne", ReportingMain}, {nullptr, nullptr}};
    Run(table);
    EXPECT_EQ(Receive()[0], "hello");
    ASSERT_TRUE(ScmSend(FManagerEnd, {"start", "RawOne"}));
    EXPECT_EQ(Receive()[0], "started");
    EXPECT_EQ(Receive()[0], "status");
    // The manager's end closes while RawOne runs: the dispatcher hands its handler
    // SERVICE_CONTROL_SHUTDOWN and still returns FALSE with ERROR_BROKEN_PIPE.
    close(FManagerEnd);
    FManagerEnd = -1;
    FDispatcher.join();
    EXPECT_EQ(FResult, 0);
    EXPECT_EQ(FError, ERROR_BROKEN_PIPE);
    std::lock_guard<std::mutex> lock(FSeen.Lock);
    EXPECT_EQ(FSeen.Codes, (std::vector<DWORD>{SERVICE_CONTROL_SHUTDOWN}));
}

TEST_F(Dispatcher, MisuseIsRefused) {
    SetLastError(0);
    // With no dispatcher running, no service of that name is known, so registering a handler
    // fails.
    EXPECT_EQ(RegisterServiceCtrlHandlerA("RawOne", Handler), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
    SERVICE_STATUS st{16, SERVICE_RUNNING, 0, 0, 0, 0, 0};
    // A pointer that is no status handle is refused with ERROR_INVALID_HANDLE.
    EXPECT_FALSE(SetServiceStatus(reinterpret_cast<SERVICE_STATUS_HANDLE>(&st), &st));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    SERVICE_TABLE_ENTRYA table[] = {{"RawOne", ReportingMain}, {nullptr, nullptr}};
    Run(table);
    EXPECT_EQ(Receive()[0], "hello");
    // A second dispatcher in the same process.
    EXPECT_FALSE(StartServiceCtrlDispatcherA(table));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_ALREADY_RUNNING);
    // Closing the manager's end ends the first dispatcher, so TearDown's join can return.
    close(FManagerEnd);
    FManagerEnd = -1;
}

// The dispatcher owns the channel it adopts: one it never ran with is
// closed when another (or none) takes its place, so the manager's end sees
// it go.
TEST(DispatcherWithoutManager, AChannelReplacedBeforeARunIsClosed) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv), 0);
    AdoptServiceChannel(sv[1]);
    // Adopting -1 closes the channel adopted before, so the manager's end reads end of stream.
    AdoptServiceChannel(-1);
    char c;
    EXPECT_EQ(recv(sv[0], &c, 1, MSG_DONTWAIT), 0);  // end of stream, not EAGAIN
    close(sv[0]);
}

TEST(DispatcherWithoutManager, FailsWithTheControllerConnectError) {
    AdoptServiceChannel(-1);
    SERVICE_TABLE_ENTRYA table[] = {{"RawOne", SilentMain}, {nullptr, nullptr}};
    SetLastError(0);
    // With no channel adopted the dispatcher cannot reach a manager.
    EXPECT_FALSE(StartServiceCtrlDispatcherA(table));
    EXPECT_EQ(GetLastError(), ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    // A descriptor that is not a manager channel does not pass either
    // (standard input's, as a copy: the dispatcher owns what it adopts).
    AdoptServiceChannel(dup(0));
    EXPECT_FALSE(StartServiceCtrlDispatcherA(table));
    EXPECT_EQ(GetLastError(), ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    // Adopting -1 closes the copy of standard input so no later test inherits it.
    AdoptServiceChannel(-1);
}
