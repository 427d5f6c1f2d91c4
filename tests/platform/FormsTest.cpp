// Terminal dialogs, modal forms and the application object.
#include "platform/Forms.h"

#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "platform/Dialogs.h"
#include "platform/ExtCtrls.h"
#include "tests/support/Terminal.h"

using namespace orvane;
using orvane::test::TStdinFeed;
using orvane::test::TStdoutCapture;

TEST(ExceptionText, AFullStopIsAddedUnlessTheTextEndsInOneOrALowerCharacter) {
    struct Case {
        const char* In;
        const char* Out;
    } cases[] = {
        {"List index out of bounds (0)", "List index out of bounds (0)"},  // ')' is below '.'
        {"Host file missing", "Host file missing."},
        {"Done.", "Done."},
        {"Stop!", "Stop!"},
        {"", ""},
        {"sürücü", "sürücü."},
    };
    for (const Case& c : cases) EXPECT_EQ(ExceptionDisplayText(c.In), c.Out);
}

TEST(MessageDialogs, PrintTitleTextAndButtonsAndWaitForEnter) {
    TStdinFeed in;
    in.Send("\n");
    TStdoutCapture out;
    EXPECT_EQ(MessageDlg("Service installed successfully", mtInformation, MsgDlgButtons({mbOK}), 0), mrOk);
    EXPECT_EQ(out.Text(), "\n== Information ==\nService installed successfully\n[OK]\n");
}

TEST(MessageDialogs, TitlesAndButtonsComeFromTheType) {
    struct Case {
        TMsgDlgType Type;
        TMsgDlgButtons Buttons;
        const char* Input;
        int Result;
        const char* Shown;
    } cases[] = {
        {mtError, MsgDlgButtons({mbOK}), "", mrOk, "\n== Error ==\nx\n[OK]\n"},            // end of input
        {mtWarning, MsgDlgButtons({mbOK, mbCancel}), "", mrCancel, "\n== Warning ==\nx\n[OK] [Cancel]\n"},
        {mtConfirmation, MsgDlgButtons({mbYes, mbNo}), "no\n", mrNo, "\n== Confirm ==\nx\n[Yes] [No]\n"},
        {mtConfirmation, MsgDlgButtons({mbYes, mbNo}), "whatever\n", mrYes, nullptr},
        {mtConfirmation, MsgDlgButtons({mbYes, mbNo}), " CANCEL \r\n", mrYes, nullptr},
    };
    for (const Case& c : cases) {
        TStdinFeed in;
        in.Send(c.Input);
        in.End();
        TStdoutCapture out;
        EXPECT_EQ(MessageDlg("x", c.Type, c.Buttons, 0), c.Result) << c.Input;
        if (c.Shown) {
            EXPECT_EQ(out.Text(), c.Shown);
        }
    }
}

TEST(MessageDialogs, EachDialogTakesOneLine) {
    TStdinFeed in;
    in.Send("no\nyes\n");
    in.End();
    TStdoutCapture out;
    EXPECT_EQ(MessageBoxA(0, "first", "Q", MB_YESNO), IDNO);
    EXPECT_EQ(MessageBoxA(0, "second", "Q", MB_YESNO), IDYES);
    EXPECT_EQ(MessageBoxA(0, "third", "Q", MB_YESNO), IDNO);  // input has ended: the close box
    EXPECT_EQ(MessageBoxA(0, "ok", "Q", MB_OK), IDOK);
}

TEST(MessageDialogs, ReturnAtOnceWhenStandardInputIsClosed) {
    TStdinFeed in;
    in.Closed();
    TStdoutCapture out;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(MessageDlg("x", mtError, MsgDlgButtons({mbOK}), 0), mrOk);
    EXPECT_EQ(MessageBoxA(0, "x", "y", MB_OKCANCEL), IDCANCEL);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(MessageDialogs, TimersKeepFiringWhileADialogWaits) {
    TApplication app;
    TStdinFeed in;
    TTimer timer;
    std::atomic<int> ticks{0};
    timer.SetInterval(20);
    timer.SetOnTimer([&](TObject*) { ++ticks; });
    // The answer comes only once the timer has fired a few times.
    std::thread user([&] {
        while (ticks < 3) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        in.Send("\n");
    });
    TStdoutCapture out;
    EXPECT_EQ(MessageDlg("waiting", mtInformation, MsgDlgButtons({mbOK}), 0), mrOk);
    user.join();
    EXPECT_GE(ticks, 3);
}

namespace {

// A small dialog like the drive selection: a label, a one-letter edit and a
// button that closes the form.
class TOneLetter : public TForm {
public:
    explicit TOneLetter(TComponent* owner) : TForm(owner) {
        Caption = "Pick";
        Prompt = Create<TLabel>();
        Prompt->Caption = "Letter?";
        Prompt->Top = 10;
        Ok = Create<TButton>();
        Ok->Caption = "Tamam";
        Ok->TabOrder = 0;
        Ok->OnClick = [this](TObject*) {
            Clicks.push_back(Edit->Text);
            Close();
        };
        Edit = Create<TEdit>();
        Edit->MaxLength = 1;
        Edit->TabOrder = 1;
        OnShow = [this](TObject*) {
            ++Shows;
            Edit->Text = "";
        };
    }
    TLabel* Prompt;
    TButton* Ok;
    TEdit* Edit;
    std::vector<std::string> Clicks;
    int Shows = 0;
};

}  // namespace

TEST(ModalForms, EnterPressesTheButtonWithTheLineCutToMaxLength) {
    struct Case {
        const char* Input;
        std::vector<std::string> Clicks;
    } cases[] = {
        {"Dxyz\n", {"D"}},
        {"d\n", {"d"}},
        {"\n", {""}},
        {"\xC3\x87z\n", {"\xC3\x87"}},  // one character of two bytes
        {"", {}},                       // end of input: the close box, no click
        {"E", {}},                      // a line without its end is not entered
    };
    for (const Case& c : cases) {
        TStdinFeed in;
        in.Send(c.Input);
        in.End();
        TStdoutCapture out;
        TOneLetter form(nullptr);
        form.Edit->Text = "stale";
        EXPECT_EQ(form.ShowModal(), mrCancel) << c.Input;
        EXPECT_EQ(form.Clicks, c.Clicks) << c.Input;
        EXPECT_EQ(form.Shows, 1);
        EXPECT_FALSE(form.Visible());
        std::string entered = c.Clicks.empty() ? "" : std::string(c.Input).substr(0, std::string(c.Input).size() - 1) + "\n";
        EXPECT_EQ(out.Text(), "\n== Pick ==\nLetter?\n[Tamam]\n> " + entered);
    }
}

TEST(ModalForms, AButtonWithAModalResultEndsTheLoopWithIt) {
    TStdinFeed in;
    in.Send("x\n");
    TStdoutCapture out;
    TOneLetter form(nullptr);
    form.Ok->OnClick = nullptr;
    form.Ok->ModalResult = mrOk;
    EXPECT_EQ(form.ShowModal(), mrOk);
    EXPECT_EQ(form.Edit->Text, "x");
}

TEST(ModalForms, AFormThatStaysOpenAsksAgain) {
    TStdinFeed in;
    in.Send("a\nb\n");
    TStdoutCapture out;
    TOneLetter form(nullptr);
    int clicks = 0;
    form.Ok->OnClick = [&](TObject*) {
        if (++clicks == 2) form.Close();
    };
    EXPECT_EQ(form.ShowModal(), mrCancel);
    EXPECT_EQ(clicks, 2);
    EXPECT_EQ(form.Edit->Text, "b");
}

TEST(Application, FormsAreOwnedAndTheFirstIsTheMainForm) {
    TApplication app;
    EXPECT_EQ(Forms::Application, &app);
    TOneLetter* first = nullptr;
    TOneLetter* second = nullptr;
    app.CreateForm(first);
    app.CreateForm(second);
    EXPECT_EQ(app.MainForm(), first);
    EXPECT_EQ(first->Owner(), &app);
    EXPECT_FALSE(first->Visible());
    EXPECT_NE(first->Handle(), 0u);
    EXPECT_FALSE(app.Title.empty());
}

TEST(Application, ExceptionsFromHandlersGoToOnExceptionOrTheDefaultBox) {
    TApplication app;
    app.Title = "Orvane_Service";
    TTimer timer;
    timer.SetInterval(10);
    std::vector<std::string> seen;
    int fired = 0;
    timer.SetOnTimer([&](TObject*) {
        ++fired;
        if (fired == 1) throw Exception("first");
        if (fired == 2) throw EAbort("silent");
        timer.SetEnabled(false);
        throw Exception("Host file missing");
    });
    app.OnException = [&](TObject* sender, const std::exception& e) {
        EXPECT_EQ(sender, &timer);
        seen.push_back(e.what());
        if (seen.size() == 1) app.OnException = nullptr;  // the third goes to the default display
    };
    TStdinFeed in;
    in.End();
    TStdoutCapture out;
    while (fired < 3) app.HandleMessage();
    EXPECT_EQ(seen, std::vector<std::string>{"first"});
    EXPECT_EQ(out.Text(), "\n== Orvane_Service ==\nHost file missing.\n[OK]\n");
}

TEST(Application, LoggingOffEndsTheApplicationUnlessAHookSwallowsIt) {
    {
        TApplication app;
        int seen = 0;
        app.HookMainWindow([&](TMessage& m) {
            if (m.Msg != WM_ENDSESSION) return false;
            ++seen;
            return true;
        });
        raise(SIGHUP);
        while (seen == 0) app.HandleMessage();
        EXPECT_FALSE(app.Terminated());
    }
    {
        TApplication app;
        raise(SIGHUP);
        while (!app.Terminated()) app.HandleMessage();
        EXPECT_TRUE(app.Terminated());
    }
    // Without an application, SIGHUP has its usual effect again (not tried here).
    EXPECT_EQ(Forms::Application, nullptr);
}

TEST(Application, QuitEndsAModalLoopAndTerminates) {
    TApplication app;
    TStdinFeed in;  // no answer ever comes
    TStdoutCapture out;
    PostMessage(app.Handle(), WM_QUIT, 0, 0);
    EXPECT_EQ(MessageDlg("x", mtError, MsgDlgButtons({mbOK}), 0), mrOk);
    EXPECT_TRUE(app.Terminated());
}
