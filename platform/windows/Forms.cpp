// The form framework over user32: message boxes are the system's, and a
// modal form is a dialog window built in code from the form's controls, its
// texts handed to the system in UTF-16.
#include "platform/Forms.h"

#include "platform/windows/WindowsSdk.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "platform/CodePage.h"
#include "platform/ProcessInfo.h"

namespace orvane {

namespace {

::HWND Native(HWND hwnd) { return reinterpret_cast<::HWND>(hwnd); }

const wchar_t* Wide(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

// Window styles of a form's border style.
struct TBorderStyleInfo {
    TFormBorderStyle Style;
    DWORD WindowStyle;
    DWORD ExStyle;
};
const TBorderStyleInfo kBorderStyles[] = {
    {bsNone, WS_POPUP, 0},
    {bsSingle, WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX, 0},
    {bsSizeable, WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX, 0},
    // A dialog frame: a close box, no minimise or maximise box.
    {bsDialog, WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, WS_EX_DLGMODALFRAME},
    {bsToolWindow, WS_POPUP | WS_CAPTION | WS_SYSMENU, WS_EX_TOOLWINDOW},
    {bsSizeToolWin, WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME, WS_EX_TOOLWINDOW},
};

const TBorderStyleInfo& BorderStyleInfo(TFormBorderStyle style) {
    for (const TBorderStyleInfo& b : kBorderStyles)
        if (b.Style == style) return b;
    return kBorderStyles[2];
}

// Control ids start above the dialog manager's IDOK and IDCANCEL, so that
// Enter and Escape never look like a press of one of the form's buttons.
constexpr int kFirstControlId = 100;
// While the dialog is open it looks every so often whether something other
// than its own buttons (a timer handler, say) has closed the form.
constexpr UINT_PTR kCloseCheckTimer = 1;
constexpr UINT kCloseCheckInterval = 100;

// One open dialog: the form and the windows of its controls.
struct TDialogState {
    TForm* Form = nullptr;
    std::vector<std::pair<TControl*, ::HWND>> Children;
    HFONT Font = nullptr;
    std::exception_ptr Error;
};

void SyncEdit(TEdit* edit, ::HWND window) {
    int length = ::GetWindowTextLengthW(window);
    std::u16string text(size_t(length) + 1, u'\0');
    int got = ::GetWindowTextW(window, reinterpret_cast<wchar_t*>(text.data()), length + 1);
    text.resize(size_t(got < 0 ? 0 : got));
    edit->Text = UnicodeToAnsi(text);
}

std::u16string ControlText(TControl* control) {
    if (auto* label = dynamic_cast<TLabel*>(control))
        return label->WideCaption.empty() ? AnsiToUnicode(label->Caption) : label->WideCaption;
    if (auto* button = dynamic_cast<TButton*>(control)) return AnsiToUnicode(button->Caption);
    if (auto* edit = dynamic_cast<TEdit*>(control)) return AnsiToUnicode(edit->Text);
    return u"";
}

SIZE LabelExtent(::HWND dialog, HFONT font, const std::u16string& text) {
    SIZE extent{0, 0};
    HDC dc = ::GetDC(dialog);
    if (!dc) return extent;
    HGDIOBJ old = font ? ::SelectObject(dc, font) : nullptr;
    ::GetTextExtentPoint32W(dc, Wide(text), int(text.size()), &extent);
    if (old) ::SelectObject(dc, old);
    ::ReleaseDC(dialog, dc);
    return extent;
}

void InitDialog(::HWND dialog, TDialogState& state) {
    TForm& form = *state.Form;
    ::SetWindowTextW(dialog, Wide(AnsiToUnicode(form.Caption)));

    // The client area in pixels, the window centred on the screen.
    const TBorderStyleInfo& border = BorderStyleInfo(form.BorderStyle);
    RECT rect{0, 0, form.ClientWidth, form.ClientHeight};
    ::AdjustWindowRectEx(&rect, border.WindowStyle, FALSE, border.ExStyle);
    int width = rect.right - rect.left, height = rect.bottom - rect.top;
    int left = 0, top = 0;
    if (form.Position == poScreenCenter || form.Position == poDesktopCenter || form.Position == poMainFormCenter) {
        left = (::GetSystemMetrics(SM_CXSCREEN) - width) / 2;
        top = (::GetSystemMetrics(SM_CYSCREEN) - height) / 2;
    }
    ::SetWindowPos(dialog, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);

    std::u16string face = AnsiToUnicode(form.Font.Name);
    state.Font = ::CreateFontW(form.Font.Height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                               OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                               Wide(face));

    // Created in tab order, which is the order Tab moves the focus in.
    ::HWND firstStop = nullptr;
    int id = kFirstControlId;
    for (TControl* control : form.Controls()) {
        const wchar_t* cls = nullptr;
        DWORD style = WS_CHILD | WS_VISIBLE, exStyle = 0;
        int width = control->Width, height = control->Height;
        std::u16string text = ControlText(control);
        if (dynamic_cast<TLabel*>(control)) {
            // A label sizes itself to its text on one line, so that a font
            // a little wider than the designed one does not cut it.
            cls = L"STATIC";
            style |= SS_LEFTNOWORDWRAP | SS_NOPREFIX;
            SIZE extent = LabelExtent(dialog, state.Font, text);
            width = std::max(width, int(extent.cx));
            height = std::max(height, int(extent.cy));
        } else if (auto* button = dynamic_cast<TButton*>(control)) {
            cls = L"BUTTON";
            style |= WS_TABSTOP | (button->Default ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
        } else if (dynamic_cast<TEdit*>(control)) {
            cls = L"EDIT";
            style |= WS_TABSTOP | ES_AUTOHSCROLL;
            exStyle |= WS_EX_CLIENTEDGE;
        } else {
            continue;
        }
        ::HWND child = ::CreateWindowExW(exStyle, cls, Wide(text), style, control->Left, control->Top, width, height,
                                         dialog,
                                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(id++)),
                                         ::GetModuleHandleW(nullptr), nullptr);
        if (!child) continue;
        if (state.Font) ::SendMessageW(child, WM_SETFONT, reinterpret_cast<::WPARAM>(state.Font), FALSE);
        if (auto* edit = dynamic_cast<TEdit*>(control); edit && edit->MaxLength > 0)
            ::SendMessageW(child, EM_LIMITTEXT, ::WPARAM(edit->MaxLength), 0);
        if (!firstStop && (style & WS_TABSTOP)) firstStop = child;
        state.Children.emplace_back(control, child);
    }
    if (firstStop) ::SetFocus(firstStop);
    ::SetTimer(dialog, kCloseCheckTimer, kCloseCheckInterval, nullptr);
}

void EndIfClosed(::HWND dialog, TDialogState& state) {
    if (state.Form->ModalResult() != mrNone) ::EndDialog(dialog, state.Form->ModalResult());
}

INT_PTR CALLBACK FormDialogProc(::HWND dialog, UINT msg, ::WPARAM wParam, ::LPARAM lParam) {
    auto* state = reinterpret_cast<TDialogState*>(::GetWindowLongPtrW(dialog, DWLP_USER));
    try {
        switch (msg) {
        case WM_INITDIALOG:
            state = reinterpret_cast<TDialogState*>(lParam);
            ::SetWindowLongPtrW(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(state));
            InitDialog(dialog, *state);
            return FALSE;  // the focus is set
        case WM_TIMER:
            if (state && wParam == kCloseCheckTimer) EndIfClosed(dialog, *state);
            return TRUE;
        case WM_CLOSE:  // the close box
            if (state) {
                state->Form->SetModalResult(mrCancel);
                EndIfClosed(dialog, *state);
            }
            return TRUE;
        case WM_COMMAND: {
            if (!state) return FALSE;
            int id = LOWORD(wParam);
            int code = HIWORD(wParam);
            for (auto& [control, child] : state->Children) {
                if (::GetDlgCtrlID(child) != id) continue;
                if (auto* edit = dynamic_cast<TEdit*>(control); edit && code == EN_CHANGE) SyncEdit(edit, child);
                if (auto* button = dynamic_cast<TButton*>(control); button && code == BN_CLICKED) {
                    button->Click();
                    EndIfClosed(dialog, *state);
                }
                return TRUE;
            }
            // Enter and Escape press the default or cancel button, if any.
            for (auto& [control, child] : state->Children) {
                auto* button = dynamic_cast<TButton*>(control);
                if (button && ((id == IDOK && button->Default) || (id == IDCANCEL && button->Cancel))) {
                    button->Click();
                    EndIfClosed(dialog, *state);
                    return TRUE;
                }
            }
            return TRUE;
        }
        case WM_DESTROY:
            ::KillTimer(dialog, kCloseCheckTimer);
            return FALSE;
        default:
            return FALSE;
        }
    } catch (...) {
        // An exception must not cross the dialog manager: the dialog ends
        // and ShowModal raises it again.
        if (state) {
            if (!state->Error) state->Error = std::current_exception();
            ::EndDialog(dialog, mrCancel);
        }
        return TRUE;
    }
}

// An in-memory dialog template with no items: the controls are made as
// child windows when the dialog starts, sized in pixels.
std::vector<WORD> EmptyDialogTemplate(DWORD style, DWORD exStyle) {
    std::vector<WORD> t(sizeof(DLGTEMPLATE) / sizeof(WORD) + 3, 0);
    auto* header = reinterpret_cast<DLGTEMPLATE*>(t.data());
    header->style = style;
    header->dwExtendedStyle = exStyle;
    header->cdit = 0;
    // After the header: no menu, the standard class, an empty title.
    return t;
}

std::string FileTitle(const std::string& path) {
    size_t slash = path.find_last_of("\\/");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = name.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

}  // namespace

int MessageBoxA(HWND owner, const char* text, const char* caption, UINT type) {
    return ::MessageBoxA(Native(owner), text, caption, type);
}

TModalResult TForm::ShowModal() {
    FModalResult = mrNone;
    FVisible = true;
    if (OnShow) OnShow(this);
    const TBorderStyleInfo& border = BorderStyleInfo(BorderStyle);
    std::vector<WORD> dialogTemplate = EmptyDialogTemplate(border.WindowStyle, border.ExStyle);
    TDialogState state;
    state.Form = this;
    INT_PTR r = ::DialogBoxIndirectParamW(::GetModuleHandleW(nullptr),
                                          reinterpret_cast<const DLGTEMPLATE*>(dialogTemplate.data()), nullptr,
                                          FormDialogProc, reinterpret_cast<::LPARAM>(&state));
    if (state.Font) ::DeleteObject(state.Font);
    FVisible = false;
    if (state.Error) std::rethrow_exception(state.Error);
    // No dialog could be shown (no display): as if the close box was used.
    if (r == -1 || FModalResult == mrNone) FModalResult = mrCancel;
    return FModalResult;
}

// Nothing to watch on Windows: the session end comes as a message.
struct TApplication::THangupWatch {};

TApplication::TApplication(TComponent* owner) : TComponent(owner) {
    FThread = GetCurrentThreadId();
    FHandle = AllocateHWnd([this](TMessage& m) { WndProc(m); });
    Title = FileTitle(ModuleFileName());
    Forms::Application = this;
    SetApplicationHandleException([this](TObject* sender) { HandleException(sender); });
}

TApplication::~TApplication() {
    // Messages still queued for the window (a WM_QUIT of Terminate, say) go
    // with it, so that a later loop on this thread does not take them.
    if (GetCurrentThreadId() == FThread) {
        TMsg msg;
        while (PeekMessage(&msg, FHandle, 0, 0, PM_REMOVE)) {
        }
    }
    SetApplicationHandleException({});
    if (Forms::Application == this) Forms::Application = nullptr;
    DeallocateHWnd(FHandle);
}

}  // namespace orvane
