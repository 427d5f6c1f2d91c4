// Message boxes and modal forms as real windows, driven from another thread
// the way a user would: finding the window by its title, typing into it and
// pressing its buttons. Timers keep running under a modal dialog.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/CodePage.h"
#include "platform/Dialogs.h"
#include "platform/ExtCtrls.h"
#include "platform/Forms.h"
#include "platform/windows/WindowsSdk.h"

namespace orvane {
namespace {

std::wstring Wide(const std::string& utf8) {
    std::u16string w = Utf8ToUnicode(utf8);
    return std::wstring(w.begin(), w.end());
}

std::string Utf8(const std::wstring& w) { return UnicodeToUtf8(std::u16string(w.begin(), w.end())); }

std::wstring WindowText(::HWND w) {
    wchar_t buf[512] = {};
    ::GetWindowTextW(w, buf, 512);
    return buf;
}

// Waits up to 10 s for a shown top-level window of this process with the
// title (test programs running side by side show windows of the same
// titles). A window is shown only once its controls exist.
::HWND WaitForWindow(const std::string& title) {
    std::wstring wide = Wide(title);
    for (int i = 0; i < 1000; ++i) {
        ::HWND w = nullptr;
        while ((w = ::FindWindowExW(nullptr, w, nullptr, wide.c_str()))) {
            ::DWORD pid = 0;
            ::GetWindowThreadProcessId(w, &pid);
            if (pid == ::GetCurrentProcessId() && ::IsWindowVisible(w)) return w;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return nullptr;
}

// The child window of a class with the text (any text when text is empty).
::HWND Child(::HWND parent, const wchar_t* cls, const wchar_t* text = nullptr) {
    ::HWND c = nullptr;
    while ((c = ::FindWindowExW(parent, c, cls, nullptr)))
        if (!text || WindowText(c) == text) return c;
    return nullptr;
}

// Runs the driver on a thread of its own while the test's thread shows the
// dialog; the driver's failures are reported after the dialog has ended.
class Driver {
public:
    explicit Driver(std::function<void()> drive) : FThread(std::move(drive)) {}
    ~Driver() {
        if (FThread.joinable()) FThread.join();
    }
    void Join() { FThread.join(); }

private:
    std::thread FThread;
};

// Dialogs need a display (an X server under Wine): skipped without one.
class WindowsForms : public testing::Test {
protected:
    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) GTEST_SKIP() << "no display for dialogs (DISPLAY is not set)";
    }
};

TEST_F(WindowsForms, AMessageBoxShowsItsTextAndAnswersWithThePressedButton) {
    std::wstring text;
    Driver driver([&] {
        ::HWND box = WaitForWindow("Orvane Box Test");
        if (!box) return;
        text = WindowText(::GetDlgItem(box, 0xFFFF));
        ::PostMessageW(box, WM_COMMAND, IDNO, 0);
    });
    int r = MessageBoxA(0, "Remove the service?", "Orvane Box Test", MB_YESNO | MB_ICONQUESTION);
    driver.Join();
    EXPECT_EQ(r, IDNO);
    EXPECT_EQ(Utf8(text), "Remove the service?");
}

TEST_F(WindowsForms, AMessageDialogIsTitledByItsType) {
    std::wstring text;
    bool found = false;
    Driver driver([&] {
        ::HWND box = WaitForWindow("Information");
        found = box != nullptr;
        if (!box) return;
        text = WindowText(::GetDlgItem(box, 0xFFFF));
        ::PostMessageW(box, WM_COMMAND, IDOK, 0);
    });
    int r = MessageDlg("Service installed successfully", mtInformation, MsgDlgButtons({mbOK}), 0);
    driver.Join();
    EXPECT_TRUE(found);
    EXPECT_EQ(r, mrOk);
    EXPECT_EQ(Utf8(text), "Service installed successfully");
}

TEST_F(WindowsForms, TheApplicationShowsAnExceptionInAnErrorBoxWithAFullStop) {
    TApplication application;
    application.Title = "Orvane Error Test";
    std::wstring text;
    Driver driver([&] {
        ::HWND box = WaitForWindow("Orvane Error Test");
        if (!box) return;
        text = WindowText(::GetDlgItem(box, 0xFFFF));
        ::PostMessageW(box, WM_COMMAND, IDOK, 0);
    });
    application.ShowException(Exception("Host file missing"));
    driver.Join();
    EXPECT_EQ(Utf8(text), "Host file missing.");
}

// A form like the drive dialog: a label, a button that records the edit's
// text and closes the form, a one-character edit.
class PickForm : public TForm {
public:
    explicit PickForm(TComponent* owner) : TForm(owner) {
        Caption = "Orvane Pick Test";
        BorderStyle = bsDialog;
        ClientWidth = 300;
        ClientHeight = 120;
        Position = poScreenCenter;
        Prompt = Create<TLabel>();
        Prompt->SetBounds(10, 10, 200, 13);
        Prompt->Caption = "Letter?";
        Ok = Create<TButton>();
        Ok->SetBounds(10, 80, 75, 25);
        Ok->Caption = "Tamam";
        Ok->TabOrder = 0;
        Ok->OnClick = [this](TObject*) {
            Clicks.push_back(Edit->Text);
            Close();
        };
        Edit = Create<TEdit>();
        Edit->SetBounds(10, 40, 25, 21);
        Edit->MaxLength = 1;
        Edit->TabOrder = 1;
        OnShow = [this](TObject*) { Edit->Text = ""; };
    }
    TLabel* Prompt;
    TButton* Ok;
    TEdit* Edit;
    std::vector<std::string> Clicks;
};

TEST_F(WindowsForms, AModalFormIsADialogWindowBuiltFromItsControls) {
    PickForm form(nullptr);
    form.Edit->Text = "stale";
    struct Seen {
        bool Found = false;
        LONG Style = 0;
        RECT Client{};
        std::string Label, Button, EditText;  // UTF-8
        LRESULT Limit = 0;
        bool ButtonHasFocus = false;
    } seen;
    Driver driver([&] {
        ::HWND dialog = WaitForWindow("Orvane Pick Test");
        seen.Found = dialog != nullptr;
        if (!dialog) return;
        seen.Style = ::GetWindowLongW(dialog, GWL_STYLE);
        ::GetClientRect(dialog, &seen.Client);
        seen.Label = Utf8(WindowText(Child(dialog, L"Static")));
        ::HWND button = Child(dialog, L"Button");
        ::HWND edit = Child(dialog, L"Edit");
        seen.Button = Utf8(WindowText(button));
        seen.EditText = Utf8(WindowText(edit));
        seen.Limit = ::SendMessageW(edit, EM_GETLIMITTEXT, 0, 0);
        GUITHREADINFO info{};
        info.cbSize = sizeof info;
        ::GetGUIThreadInfo(::GetWindowThreadProcessId(dialog, nullptr), &info);
        seen.ButtonHasFocus = info.hwndFocus == button;
        // Typing two letters leaves one; then the button.
        ::SendMessageW(edit, WM_CHAR, L'x', 0);
        ::SendMessageW(edit, WM_CHAR, L'y', 0);
        ::SendMessageW(button, BM_CLICK, 0, 0);
    });
    TModalResult r = form.ShowModal();
    driver.Join();
    ASSERT_TRUE(seen.Found);
    EXPECT_EQ(r, mrCancel);  // Close ends the loop with "cancel"
    EXPECT_TRUE(seen.Style & WS_CAPTION);
    EXPECT_TRUE(seen.Style & WS_SYSMENU);  // the close box
    EXPECT_FALSE(seen.Style & WS_MINIMIZEBOX);
    EXPECT_FALSE(seen.Style & WS_MAXIMIZEBOX);
    EXPECT_FALSE(seen.Style & WS_THICKFRAME);
    EXPECT_EQ(seen.Client.right - seen.Client.left, 300);
    EXPECT_EQ(seen.Client.bottom - seen.Client.top, 120);
    EXPECT_EQ(seen.Label, "Letter?");
    EXPECT_EQ(seen.Button, "Tamam");
    EXPECT_EQ(seen.EditText, "");  // OnShow emptied it before the window showed it
    EXPECT_EQ(seen.Limit, 1);
    EXPECT_TRUE(seen.ButtonHasFocus);  // first in the tab order
    EXPECT_EQ(form.Clicks, std::vector<std::string>{"x"});
    EXPECT_FALSE(form.Visible());
}

TEST_F(WindowsForms, TheCloseBoxEndsAModalFormWithoutItsButton) {
    PickForm form(nullptr);
    Driver driver([&] {
        ::HWND dialog = WaitForWindow("Orvane Pick Test");
        if (dialog) ::PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
    });
    EXPECT_EQ(form.ShowModal(), mrCancel);
    driver.Join();
    EXPECT_TRUE(form.Clicks.empty());
}

TEST_F(WindowsForms, EnterDoesNotPressAButtonThatIsNotTheDefault) {
    PickForm form(nullptr);
    Driver driver([&] {
        ::HWND dialog = WaitForWindow("Orvane Pick Test");
        if (!dialog) return;
        ::SendMessageW(dialog, WM_COMMAND, IDOK, 0);
        ::SendMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
        ::PostMessageW(dialog, WM_CLOSE, 0, 0);
    });
    EXPECT_EQ(form.ShowModal(), mrCancel);
    driver.Join();
    EXPECT_TRUE(form.Clicks.empty());
}

TEST_F(WindowsForms, TimersKeepTickingUnderAModalForm) {
    PickForm form(nullptr);
    TTimer timer;
    std::atomic<int> ticks{0};
    timer.SetInterval(50);
    timer.SetOnTimer([&](TObject*) { ++ticks; });
    std::atomic<int> ticksWhileOpen{-1};
    Driver driver([&] {
        ::HWND dialog = WaitForWindow("Orvane Pick Test");
        if (!dialog) return;
        int before = ticks;
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        ticksWhileOpen = ticks - before;
        ::PostMessageW(dialog, WM_CLOSE, 0, 0);
    });
    form.ShowModal();
    driver.Join();
    EXPECT_GE(ticksWhileOpen.load(), 3);
}

TEST_F(WindowsForms, AFormClosedByATimerEndsItsDialog) {
    PickForm form(nullptr);
    TTimer timer;
    timer.SetInterval(200);
    timer.SetOnTimer([&](TObject*) { form.Close(); });
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(form.ShowModal(), mrCancel);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace orvane
