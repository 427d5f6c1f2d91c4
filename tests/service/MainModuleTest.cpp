// The service module as the host creates it: its settings, its components in
// creation order, the timer armed at creation, and ServiceCreate.
#include "service/Main.h"

#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "platform/Messages.h"
#include "platform/StringList.h"
#include "tests/support/TempDrives.h"

using namespace orvane;
using orvane::test::TempDriveRoot;

namespace {

// Creates the module the way the service application does: construction,
// then OnCreate.
std::unique_ptr<TOrvaneService> CreateModule() {
    auto module = std::make_unique<TOrvaneService>(nullptr);
    module->AfterConstruction();
    return module;
}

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
    EXPECT_EQ(m->T->SQL().Count(), 1);
    EXPECT_EQ(m->T->SQL()[0], "Select ROWNO, A40 From AYAR Where ROWNO = '0'");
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
