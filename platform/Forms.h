// The form framework: the application object with its hidden window and
// message handling, forms with labels, buttons and edits, modal forms and
// message boxes.
//
// On Windows a modal form is a real dialog window built in code from the
// form's controls (its texts in UTF-16), and message boxes are the system's.
//
// On Linux there is no screen. A modal form or message box prints its title
// and texts on standard output and reads standard input one line at a time:
// the line goes into the form's first edit (cut to its MaxLength characters)
// and its line end is Enter, which presses the form's default button (or its
// first button in tab order); end of input is the close box. With standard
// input closed, modal loops therefore end at once.
//
// On both, modal loops keep taking and dispatching the thread's messages, so
// timers go on firing under a dialog.
//
// A user logging off reaches the application window as WM_ENDSESSION (on
// Linux a SIGHUP is turned into it); unless a window hook swallows it, the
// application terminates (its loop ends and the program ends normally).
//
// Text is 8-bit text in the ANSI code page; the Linux terminal is UTF-8.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "runtime/Classes.h"
#include "platform/Messages.h"
#include "runtime/SysUtils.h"

namespace orvane {

using TNotifyEvent = std::function<void(TObject* sender)>;

// Modal results.
using TModalResult = int;
constexpr TModalResult mrNone = 0;
constexpr TModalResult mrOk = 1;
constexpr TModalResult mrCancel = 2;
constexpr TModalResult mrAbort = 3;
constexpr TModalResult mrRetry = 4;
constexpr TModalResult mrIgnore = 5;
constexpr TModalResult mrYes = 6;
constexpr TModalResult mrNo = 7;

// MessageBoxA types and answers.
constexpr UINT MB_OK = 0x00000000;
constexpr UINT MB_OKCANCEL = 0x00000001;
constexpr UINT MB_YESNO = 0x00000004;
constexpr UINT MB_ICONERROR = 0x00000010;
constexpr UINT MB_ICONQUESTION = 0x00000020;
constexpr UINT MB_ICONWARNING = 0x00000030;
constexpr UINT MB_ICONINFORMATION = 0x00000040;
constexpr UINT MB_TASKMODAL = 0x00002000;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// Shows a message box: its caption and text, and the buttons of the type
// ("OK", "OK/Cancel", "Yes/No"); runs a modal loop on the calling thread.
// Windows: the system's MessageBoxA. Linux: Enter chooses the first button,
// end of input chooses Cancel or No when the box has it, else OK; the owner
// window is not looked at.
int MessageBoxA(HWND owner, const char* text, const char* caption, UINT type);

#ifndef _WIN32
// The terminal dialog behind message boxes and message dialogs: prints the
// caption, the text and the buttons, and runs a modal loop until a line or
// the end of input comes. A line that names a button (without regard to
// case) chooses it, any other line the first button; end of input gives
// closeResult.
struct TDialogButton {
    std::string Caption;
    int Result;
};
int ShowTerminalDialog(const std::string& caption, const std::string& text, const std::vector<TDialogButton>& buttons,
                       int closeResult);
#endif

// --- Controls and forms ----------------------------------------------------

struct TFont {
    std::string Name = "MS Sans Serif";
    int Height = -11;  // pixels; negative: character height
    int Charset = 1;   // DEFAULT_CHARSET
    uint32_t Color = 0x80000008;  // clWindowText
};

constexpr uint32_t clBtnFace = 0x8000000F;
constexpr uint32_t clWindowText = 0x80000008;

enum TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
enum TPosition { poDesigned, poDefault, poScreenCenter, poDesktopCenter, poMainFormCenter };

// A control placed on a form (its owner); sizes in pixels at 96 dpi.
class TControl : public TComponent {
public:
    explicit TControl(TComponent* owner);
    int Left = 0, Top = 0, Width = 0, Height = 0;
    int TabOrder = 0;
    void SetBounds(int left, int top, int width, int height) {
        Left = left, Top = top, Width = width, Height = height;
    }
};

class TLabel : public TControl {
public:
    using TControl::TControl;
    std::string Caption;
    // The caption in UTF-16, for a text with letters that the ANSI code page
    // may lack; a window shows it instead of Caption when it is set.
    std::u16string WideCaption;
};

class TButton : public TControl {
public:
    using TControl::TControl;
    std::string Caption;
    bool Default = false;
    bool Cancel = false;
    TModalResult ModalResult = mrNone;
    TNotifyEvent OnClick;
    // Presses the button: runs OnClick, then gives the form its modal result.
    void Click();
};

class TEdit : public TControl {
public:
    using TControl::TControl;
    std::string Text;
    int MaxLength = 0;  // characters; 0: no limit
    // Sets the text as typing it would: cut to MaxLength characters.
    void TypeText(const std::string& text);
};

class TForm : public TComponent {
public:
    explicit TForm(TComponent* owner);
    ~TForm() override;

    std::string Caption;
    TFormBorderStyle BorderStyle = bsSizeable;
    int ClientWidth = 0, ClientHeight = 0;
    TPosition Position = poDesigned;
    uint32_t Color = clBtnFace;
    TFont Font;
    TNotifyEvent OnShow;

    // The form's hidden window.
    HWND Handle() const { return FHandle; }
    bool Visible() const { return FVisible; }
    TModalResult ModalResult() const { return FModalResult; }
    void SetModalResult(TModalResult value) { FModalResult = value; }

    // Shows the form (a dialog window, or on the terminal) and runs its
    // modal loop; returns the modal result (mrCancel for the close box).
    TModalResult ShowModal();
    // Closes the form; a modal form ends its loop with mrCancel.
    void Close();

    // Controls of the form in tab order.
    std::vector<TControl*> Controls() const;

private:
    HWND FHandle = 0;
    bool FVisible = false;
    TModalResult FModalResult = mrNone;
};

// --- The application ---------------------------------------------------------

// A window hook sees the application window's messages first; returning
// true means the message was handled and goes no further.
using TWindowHook = std::function<bool(TMessage& message)>;
using TExceptionEvent = std::function<void(TObject* sender, const std::exception& e)>;

class TApplication : public TComponent {
public:
    explicit TApplication(TComponent* owner = nullptr);
    ~TApplication() override;

    // Nothing to prepare; kept for the program entries.
    void Initialize() {}

    // The application's hidden window (receives WM_ENDSESSION and WM_QUIT).
    HWND Handle() const { return FHandle; }
    // The title of message boxes: the executable's name without extension.
    std::string Title;
    bool ShowMainForm = true;
    TForm* MainForm() const { return FMainForm; }

    bool Terminated() const { return FTerminated; }
    void Terminate();

    // Takes the next message of the thread (waiting for one) and dispatches
    // it; an exception escaping the dispatch goes to HandleException. A
    // WM_QUIT sets Terminated.
    void HandleMessage();
    // Dispatches what is queued now, without waiting.
    void ProcessMessages();

    // Creates a form owned by the application; the first one becomes the
    // main form. If construction raises, reference is cleared and the
    // exception passes on.
    template <class T>
    void CreateForm(T*& reference) {
        static_assert(std::is_base_of_v<TForm, T>, "CreateForm makes forms");
        reference = nullptr;
        auto form = std::make_unique<T>(this);
        reference = form.get();
        Adopt(std::move(form));
        if (!FMainForm) FMainForm = reference;
    }

    // Runs for an exception escaping a message handler: OnException when
    // assigned, else ShowException. Call it from inside the catch block.
    void HandleException(TObject* sender);
    // The default display: an error message box titled with Title, the
    // message ending in a full stop.
    void ShowException(const std::exception& e);
    TExceptionEvent OnException;

    void HookMainWindow(TWindowHook hook);
    void UnhookMainWindow();  // removes every hook

    int MessageBox(const std::string& text, const std::string& caption, UINT flags = MB_OK);

#ifndef _WIN32
    // Runs a modal loop until done() holds: the thread's messages are
    // dispatched, and terminal input lines (or end of input) are handed to
    // onLine (nullptr for end of input). Ends at once on WM_QUIT.
    void ModalLoop(const std::function<bool()>& done, const std::function<void(const std::string*)>& onLine);
#endif

private:
    void WndProc(TMessage& message);
    void Dispatch(const TMsg& msg);

    HWND FHandle = 0;
    DWORD FThread = 0;
    std::atomic<bool> FTerminated{false};
    TForm* FMainForm = nullptr;
    std::vector<TWindowHook> FHooks;
    struct THangupWatch;
    std::unique_ptr<THangupWatch> FHangup;
};

namespace Forms {
// The form framework's application: created by the process entry on the
// main thread (TApplication's constructor sets it) and gone with it.
extern TApplication* Application;
}  // namespace Forms

// The message text of an exception as message boxes show it: a full stop is
// added when the text does not end in one or a lower character.
std::string ExceptionDisplayText(const std::string& message);

}  // namespace orvane
