/*
 * Implements controls, forms with tab-ordered controls, and the application's message pumping and
 * exception display. HandleMessage and ProcessMessages feed Dispatch, which catches whatever a
 * handler throws and routes it through HandleException to OnException or a message box.
 */
#include "platform/Forms.h"

#include <algorithm>

#include "platform/CodePage.h"

namespace orvane {

TApplication* Forms::Application = nullptr;

std::string ExceptionDisplayText(const std::string& message) {
    // Bytes above '.' get a stop: "Disk full" becomes "Disk full.", while "Done." and "Stop!" stay
    // as they are, and empty text stays empty.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + ".";
    return message;
}

// --- Controls and forms ------------------------------------------------------

TControl::TControl(TComponent* owner) : TComponent(owner) {}

void TButton::Click() {
    if (OnClick) OnClick(this);
    // OnClick runs first; a nonzero ModalResult then sets the form's result, but only when the
    // owner is a TForm.
    if (ModalResult != mrNone)
        if (auto* form = dynamic_cast<TForm*>(Owner())) form->SetModalResult(ModalResult);
}

void TEdit::TypeText(const std::string& text) {
    if (MaxLength <= 0) {
        Text = text;
        return;
    }
    // Cutting in UTF-16 counts characters rather than ANSI bytes.
    std::u16string wide = AnsiToUnicode(text);
    if (wide.size() > size_t(MaxLength)) wide.resize(size_t(MaxLength));
    Text = UnicodeToAnsi(wide);
}

TForm::TForm(TComponent* owner) : TComponent(owner) {
    FHandle = AllocateHWnd([this](TMessage& m) { m.Result = DefWindowProc(FHandle, m.Msg, m.WParam, m.LParam); });
}

TForm::~TForm() { DeallocateHWnd(FHandle); }

std::vector<TControl*> TForm::Controls() const {
    std::vector<TControl*> out;
    for (size_t i = 0; i < ComponentCount(); ++i)
        if (auto* c = dynamic_cast<TControl*>(Components(i))) out.push_back(c);
    // A stable sort keeps component order among controls with equal TabOrder.
    std::stable_sort(out.begin(), out.end(), [](TControl* a, TControl* b) { return a->TabOrder < b->TabOrder; });
    return out;
}

void TForm::Close() {
    // On a hidden form this does nothing.
    if (FVisible) FModalResult = mrCancel;
}

void TApplication::Terminate() {
    FTerminated = true;
    // WM_QUIT wakes a thread blocked in GetMessage.
    PostMessage(FHandle, WM_QUIT, 0, 0);
}

void TApplication::WndProc(TMessage& message) {
    // Hooks run in the order they were added; the first that returns true stops everything after
    // it, WM_ENDSESSION handling included.
    for (const TWindowHook& hook : FHooks)
        if (hook(message)) return;
    if (message.Msg == WM_ENDSESSION && message.WParam != 0) {
        // The session ends: so does the application, in an orderly way.
        Terminate();
        return;
    }
    message.Result = DefWindowProc(FHandle, message.Msg, message.WParam, message.LParam);
}

void TApplication::Dispatch(const TMsg& msg) {
    try {
        DispatchMessage(&msg);
    } catch (...) {
        HandleException(this);
    }
}

void TApplication::HandleMessage() {
    TMsg msg;
    int r = GetMessage(&msg, 0, 0, 0);
    // 0 means WM_QUIT was taken; a negative result is dropped without dispatch.
    if (r == 0) {
        FTerminated = true;
        return;
    }
    if (r > 0) Dispatch(msg);
}

void TApplication::ProcessMessages() {
    TMsg msg;
    while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) {
        // Messages queued behind WM_QUIT stay for the next loop.
        if (msg.message == WM_QUIT) {
            FTerminated = true;
            return;
        }
        Dispatch(msg);
    }
}

void TApplication::HandleException(TObject* sender) {
    try {
        // Rethrowing sorts the current exception by type, which is why this must run inside a
        // catch block.
        throw;
    } catch (const EAbort&) {
        // A silent exception: nothing to show.
    } catch (const std::exception& e) {
        if (OnException)
            OnException(sender, e);
        else
            ShowException(e);
    } catch (...) {
        // A non-std exception becomes a generic one, so handlers always get a std::exception.
        Exception unknown("Unknown exception");
        if (OnException)
            OnException(sender, unknown);
        else
            ShowException(unknown);
    }
}

void TApplication::ShowException(const std::exception& e) {
    MessageBox(ExceptionDisplayText(e.what()), Title, MB_OK | MB_ICONERROR);
}

void TApplication::HookMainWindow(TWindowHook hook) { FHooks.push_back(std::move(hook)); }

void TApplication::UnhookMainWindow() { FHooks.clear(); }

int TApplication::MessageBox(const std::string& text, const std::string& caption, UINT flags) {
    return MessageBoxA(FHandle, text.c_str(), caption.c_str(), flags);
}

}  // namespace orvane
