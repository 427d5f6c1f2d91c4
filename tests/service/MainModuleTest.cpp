// The service module as the host creates it: its settings, its components in
// creation order, the timer armed at creation, and ServiceCreate.
#include "service/Main.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "host/SvcMgr.h"
#include "platform/Messages.h"
#include "platform/StringList.h"
#include "service/SurucuSec.h"
#include "tests/support/ServiceFolder.h"
#include "tests/support/TempDrives.h"
#include "tests/support/Terminal.h"

using namespace orvane;
using orvane::test::TempDriveRoot;
using orvane::test::TStdinFeed;
using orvane::test::TStdoutCapture;

namespace {

// The module's event-log entries (failed cycles, start-up errors) go to a
// service folder of this program's own.
const auto* const kServiceFolder =
    ::testing::AddGlobalTestEnvironment(new orvane::test::TServiceFolderEnvironment);

// Creates the module the way the service application does: construction,
// then OnCreate.
std::unique_ptr<TOrvaneService> CreateModule() {
    auto module = std::make_unique<TOrvaneService>(nullptr);
    module->AfterConstruction();
    return module;
}

// The application objects of the program, as its entry makes them; the
// module is created through them as the entry does.
class TProgram {
public:
    TProgram() : FProcess(1, Argv) {}
    ~TProgram() { OrvaneService = nullptr; }
    void CreateModule() { SvcMgr::Application->CreateForm(OrvaneService); }

private:
    static inline const char* Argv[] = {"Orvane_Service"};
    TServiceProcess FProcess;
};

// Routes exceptions that escape handlers to a list for the test's lifetime.
class CapturedExceptions {
public:
    CapturedExceptions() {
        SetApplicationHandleException([this](TObject* sender) {
            Senders.push_back(sender);
            try {
                throw;
            } catch (const Exception& e) {
                Messages.push_back(e.Message());
            } catch (const std::exception& e) {
                Messages.push_back(e.what());
            }
        });
    }
    ~CapturedExceptions() { SetApplicationHandleException(nullptr); }
    std::vector<TObject*> Senders;
    std::vector<std::string> Messages;
};

// The next message of this thread, if one is there now.
std::optional<TMsg> Peek() {
    TMsg msg;
    if (!PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) return std::nullopt;
    return msg;
}

}  // namespace

TEST(OrvaneServiceModule, ComponentsInCreationOrderWithTheirStoredSettings) {
    TempDriveRoot root;
    root.WriteFile("C/Vintra/VavuroZovudu/database.ini", "db.local\r\n");
    auto m = CreateModule();

    EXPECT_EQ(m->Name(), "OrvaneService");
    EXPECT_EQ(m->DisplayName(), "OrvaneService");
    EXPECT_TRUE(m->Interactive());

    ASSERT_EQ(m->ComponentCount(), 4u);
    EXPECT_EQ(m->Components(0), m->Timer);
    EXPECT_EQ(m->Components(1), m->MySQLUniProvider1);
    EXPECT_EQ(m->Components(2), m->C);
    EXPECT_EQ(m->Components(3), m->T);
    const char* names[] = {"Timer", "MySQLUniProvider1", "C", "T"};
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(m->Components(i)->Name(), names[i]);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(m->Components(i)->Owner(), m.get());

    EXPECT_EQ(m->Timer->Interval(), 15000u);
    EXPECT_TRUE(m->Timer->Enabled());
    EXPECT_TRUE(static_cast<bool>(m->Timer->OnTimer()));

    EXPECT_EQ(m->MySQLUniProvider1->GetProviderName(), "MySQL");

    EXPECT_EQ(m->C->ProviderName(), "MySQL");
    EXPECT_EQ(m->C->Port(), 3306);
    EXPECT_EQ(m->C->Database(), "vavurozovudu");
    EXPECT_EQ(m->C->SpecificOptions().Lines(),
              (std::vector<std::string>{"MySQL.Charset=latin5", "MySQL.UseUnicode=True"}));
    EXPECT_EQ(m->C->Username(), "root");
    EXPECT_EQ(m->C->Password(), "quillfernbastion");
    EXPECT_FALSE(m->C->LoginPrompt());
    EXPECT_EQ(m->C->Server(), "");  // not stored: each cycle sets it
    EXPECT_FALSE(m->C->Connected());

    EXPECT_EQ(m->T->Connection(), m->C);
    EXPECT_EQ(m->T->SQL(), std::vector<std::string>{"Select ROWNO, A40 From AYAR Where ROWNO = '0'"});
    EXPECT_FALSE(m->T->Active());

    EXPECT_EQ(m->ServerHost(), "db.local");
    EXPECT_EQ(m->GetServiceController(), &ServiceController);
}

TEST(OrvaneServiceModule, ServiceCreateTakesLineZeroOfTheHostFileExactly) {
    struct Case {
        const char* Name;
        std::string Content;
        std::string Host;
    } cases[] = {
        {"plain", "127.0.0.1\r\n", "127.0.0.1"},
        {"trailing blanks kept", "db.local  \r\n", "db.local  "},
        {"byte-order mark kept", "\xEF\xBB\xBF" "db.local\r\n", "\xEF\xBB\xBF" "db.local"},
        {"only the first line", "first\r\nsecond\r\n", "first"},
        {"empty first line", "\r\nsecond\r\n", ""},
    };
    for (const Case& c : cases) {
        TempDriveRoot root;
        root.WriteFile("C/VINTRA/VAVUROZOVUDU/DATABASE.INI", c.Content);
        auto m = CreateModule();
        EXPECT_EQ(m->ServerHost(), c.Host) << c.Name;
    }
}

// A host file that cannot be read: the exception leaves ServiceCreate and
// goes to the application's exception display; creation still completes,
// with an empty host and the timer armed.
TEST(OrvaneServiceModule, AFailedServiceCreateReachesTheApplicationsExceptionDisplay) {
    struct Case {
        const char* Name;
        std::optional<std::string> Content;
        std::string Message;
    } cases[] = {
        {"missing", std::nullopt,
         "Cannot open file \"c:\\Vintra\\vavurozovudu\\database.ini\". The system cannot find the file specified"},
        {"empty", std::string(), "List index out of bounds (0)"},
    };
    for (const Case& c : cases) {
        TempDriveRoot root;
        root.MakeDirs("C/Vintra/vavurozovudu");
        if (c.Content) root.WriteFile("C/Vintra/vavurozovudu/database.ini", *c.Content);

        // Called directly, the handler raises.
        {
            CapturedExceptions captured;
            auto m = CreateModule();
            ASSERT_EQ(captured.Messages.size(), 1u) << c.Name;
            EXPECT_EQ(captured.Messages[0], c.Message) << c.Name;
            EXPECT_EQ(captured.Senders[0], m.get()) << c.Name;
            EXPECT_EQ(m->ServerHost(), "") << c.Name;
            EXPECT_TRUE(m->Timer->Enabled()) << c.Name;
            try {
                m->ServiceCreate(m.get());
                ADD_FAILURE() << c.Name << ": no exception";
            } catch (const Exception& e) {
                EXPECT_EQ(e.Message(), c.Message) << c.Name;
            }
        }
    }
}

// The timer is armed while the module is being built, before ServiceCreate
// runs (even when ServiceCreate fails), and its first tick is due 15000 ms
// after creation on the creating thread's loop; the manual clock stands for
// the 15 s.
TEST(OrvaneServiceModule, TheTimerIsArmedAtCreationAndTicks15SecondsLater) {
    for (bool hostFile : {true, false}) {
        TempDriveRoot root;
        if (hostFile) root.WriteFile("C/Vintra/vavurozovudu/database.ini", "127.0.0.1\r\n");
        CapturedExceptions captured;
        TManualTickClock clock;
        SetTickClock(&clock);
        {
            auto m = CreateModule();
            EXPECT_EQ(captured.Messages.size(), hostFile ? 0u : 1u);
            while (Peek()) {
            }
            clock.Advance(14999);
            EXPECT_FALSE(Peek().has_value());
            clock.Advance(1);
            std::optional<TMsg> tick = Peek();
            ASSERT_TRUE(tick.has_value());
            EXPECT_EQ(tick->message, WM_TIMER);
            EXPECT_EQ(tick->hwnd, m->Timer->Handle());
            EXPECT_FALSE(Peek().has_value());
        }
        SetTickClock(nullptr);
    }
}

// Destroying the module kills its timer: nothing is delivered afterwards.
TEST(OrvaneServiceModule, DestroyingTheModuleEndsItsTicks) {
    TempDriveRoot root;
    root.WriteFile("C/Vintra/vavurozovudu/database.ini", "127.0.0.1\r\n");
    TManualTickClock clock;
    SetTickClock(&clock);
    HWND window = 0;
    {
        auto m = CreateModule();
        window = m->Timer->Handle();
        EXPECT_TRUE(IsWindow(window));
    }
    EXPECT_FALSE(IsWindow(window));
    clock.Advance(60000);
    EXPECT_FALSE(Peek().has_value());
    SetTickClock(nullptr);
}

// Created by the program, a ServiceCreate that fails does not stop the
// creation: the module exists, with an empty host and its timer armed. Its
// error is kept, not shown, while the program may be running as a service
// (a box there waits for nobody); when the dispatcher says the program was
// started by hand (1063), the default exception display shows it: an error
// box whose text ends in a full stop.
TEST(OrvaneServiceModule, TheProgramShowsAFailedServiceCreateInAnErrorBoxAndGoesOn) {
    struct Case {
        const char* Name;
        std::optional<std::string> Content;
        std::string Shown;
        DWORD ExitCode;
    } cases[] = {
        {"missing", std::nullopt,
         "Cannot open file \"c:\\Vintra\\vavurozovudu\\database.ini\". The system cannot find the file specified.",
         secHostFileUnreadable},
        {"empty: ')' is below '.', nothing added", std::string(), "List index out of bounds (0)", secHostFileEmpty},
    };
    for (const Case& c : cases) {
        TempDriveRoot root;
        root.MakeDirs("C/Vintra/vavurozovudu");
        if (c.Content) root.WriteFile("C/Vintra/vavurozovudu/database.ini", *c.Content);
        TProgram program;
        std::string shownAtCreation, shownAtRun;
        {
            TStdinFeed in;
            in.Send("\n");  // OK
            TStdoutCapture out;
            program.CreateModule();
            shownAtCreation = out.Text();
            ASSERT_NE(OrvaneService, nullptr) << c.Name;
            EXPECT_TRUE(OrvaneService->StartupError() != nullptr) << c.Name;
            EXPECT_EQ(OrvaneService->ErrCode.load(), c.ExitCode) << c.Name;
            EXPECT_EQ(OrvaneService->ServerHost(), "") << c.Name;
            EXPECT_TRUE(OrvaneService->Timer->Enabled()) << c.Name;
            // Not started by the manager: the dispatcher fails at once.
            SvcMgr::Application->Run();
            shownAtRun = out.Text().substr(shownAtCreation.size());
        }
        EXPECT_EQ(shownAtCreation, "") << c.Name;
        EXPECT_NE(shownAtRun.find(c.Shown + "\n"), std::string::npos) << c.Name << ": " << shownAtRun;
    }
}

// The install hook: the drive dialog (letter, or the close box), then the
// host file read again; the dialog is gone afterwards and the form
// reference empty.
TEST(OrvaneServiceModule, ServiceBeforeInstallAsksForTheDriveThenReadsTheHostAgain) {
    struct Case {
        const char* Name;
        std::optional<std::string> Input;  // none: standard input closed
        bool Written;
        std::string Drive;
    } cases[] = {
        {"a letter", std::string("E\n"), true, "E"},
        {"a lower-case letter, stored as typed", std::string("e\n"), true, "e"},
        {"an empty line", std::string("\n"), true, ""},
        {"the close box", std::nullopt, false, ""},
    };
    for (const Case& c : cases) {
        TempDriveRoot root;
        root.WriteFile("C/Vintra/vavurozovudu/database.ini", "first\r\n");
        root.MakeDirs("E");
        TProgram program;
        program.CreateModule();
        ASSERT_EQ(OrvaneService->ServerHost(), "first");
        root.WriteFile("C/Vintra/vavurozovudu/database.ini", "second\r\n");
        size_t components = SvcMgr::Application->ComponentCount();
        {
            TStdinFeed in;
            if (c.Input)
                in.Send(*c.Input);
            else
                in.Closed();
            TStdoutCapture out;
            ASSERT_TRUE(static_cast<bool>(OrvaneService->BeforeInstall)) << c.Name;
            OrvaneService->BeforeInstall(OrvaneService);
            EXPECT_NE(out.Text().find("== Surucu Sec =="), std::string::npos) << c.Name;
        }
        EXPECT_EQ(SurucuSecimi, nullptr) << c.Name;
        EXPECT_EQ(SvcMgr::Application->ComponentCount(), components) << c.Name;
        EXPECT_EQ(OrvaneService->ServerHost(), "second") << c.Name;
        if (c.Written) {
            EXPECT_EQ(root.ReadFile("C/Vintra/vavurozovudu/SQLMod.ini"), "[CONST]\r\nDRIVER=" + c.Drive + "\r\n")
                << c.Name;
            EXPECT_EQ(ReadDriveValue(), c.Drive) << c.Name;
        } else {
            EXPECT_FALSE(root.Exists("C/Vintra/vavurozovudu/SQLMod.ini")) << c.Name;
        }
        EXPECT_EQ(root.Exists("E/VintraData.Dat"), c.Written && !c.Drive.empty()) << c.Name;
    }
}

// A host file gone by install time: the files are written first, then the
// hook raises and the install fails with that message.
TEST(OrvaneServiceModule, ServiceBeforeInstallRaisesWhenTheHostFileIsGone) {
    TempDriveRoot root;
    root.WriteFile("C/Vintra/vavurozovudu/database.ini", "first\r\n");
    root.MakeDirs("E");
    TProgram program;
    program.CreateModule();
    std::remove(root.Native("C/Vintra/vavurozovudu/database.ini").c_str());
    TStdinFeed in;
    in.Send("E\n");
    TStdoutCapture out;
    try {
        OrvaneService->ServiceBeforeInstall(OrvaneService);
        ADD_FAILURE() << "no exception";
    } catch (const EFOpenError& e) {
        EXPECT_EQ(e.Message(),
                  "Cannot open file \"c:\\Vintra\\vavurozovudu\\database.ini\". The system cannot find the file "
                  "specified");
    }
    EXPECT_EQ(SurucuSecimi, nullptr);
    EXPECT_EQ(OrvaneService->ServerHost(), "first");
    EXPECT_EQ(root.ReadFile("E/VintraData.Dat"), "[DATABASE]\r\nDATA=Hide\r\n");
}

// The dialog's modal loop delivers the module's tick: a cycle runs on the
// main thread while the dialog waits for its letter. The cycle is seen by
// the connection's BeforeConnect (the host refuses at once, so it ends
// there, silently).
TEST(OrvaneServiceModule, ACycleRunsWhileTheDriveDialogIsOpen) {
    TempDriveRoot root;
    root.WriteFile("C/Vintra/vavurozovudu/database.ini", "127.0.0.254\r\n");  // loopback, nothing listens
    root.MakeDirs("E");
    TManualTickClock clock;
    SetTickClock(&clock);
    {
        TProgram program;
        program.CreateModule();
        const DWORD mainThread = GetCurrentThreadId();
        std::atomic<int> connects{0};
        std::atomic<bool> onMainThread{true};
        std::atomic<bool> timerOffInCycle{true};
        OrvaneService->C->BeforeConnect = [&](TObject*) {
            if (GetCurrentThreadId() != mainThread) onMainThread = false;
            if (OrvaneService->Timer->Enabled()) timerOffInCycle = false;
            ++connects;
        };
        TStdinFeed in;
        TStdoutCapture out;
        std::thread user([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            clock.Advance(15000);
            for (int i = 0; i < 500 && connects == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            in.Send("E\n");
        });
        OrvaneService->ServiceBeforeInstall(OrvaneService);
        user.join();
        EXPECT_EQ(connects.load(), 1);
        EXPECT_TRUE(onMainThread.load());
        EXPECT_TRUE(timerOffInCycle.load());
        EXPECT_TRUE(OrvaneService->Timer->Enabled());
        EXPECT_EQ(root.ReadFile("E/VintraData.Dat"), "[DATABASE]\r\nDATA=Hide\r\n");
    }
    SetTickClock(nullptr);
}
