// Message dialogs as the system's message boxes: the title and icon come
// from the dialog's type, the buttons from its set.
#include "platform/Dialogs.h"

#include "platform/windows/WindowsSdk.h"

namespace orvane {

namespace {

struct TTypeInfo {
    TMsgDlgType Type;
    const char* Title;
    UINT Icon;
};
const TTypeInfo kTypes[] = {
    {mtWarning, "Warning", MB_ICONWARNING},
    {mtError, "Error", MB_ICONERROR},
    {mtInformation, "Information", MB_ICONINFORMATION},
    {mtConfirmation, "Confirm", MB_ICONQUESTION},
    {mtCustom, nullptr, 0},
};

// The button sets a message box offers; a set not in the table gets OK.
// The answers of a message box (IDOK, IDCANCEL, ...) have the numbers of
// the modal results (mrOk, mrCancel, ...).
// Close: the answer when the box could not be shown, as if it was closed.
struct TButtonSet {
    TMsgDlgButtons Buttons;
    UINT Type;
    int Close;
};
const TButtonSet kButtonSets[] = {
    {MsgDlgButtons({mbOK}), MB_OK, mrOk},
    {MsgDlgButtons({mbOK, mbCancel}), MB_OKCANCEL, mrCancel},
    {MsgDlgButtons({mbYes, mbNo}), MB_YESNO, mrNo},
    {MsgDlgButtons({mbYes, mbNo, mbCancel}), MB_YESNOCANCEL, mrCancel},
    {MsgDlgButtons({mbAbort, mbRetry, mbIgnore}), MB_ABORTRETRYIGNORE, mrAbort},
    {MsgDlgButtons({mbRetry, mbCancel}), MB_RETRYCANCEL, mrCancel},
};

}  // namespace

int MessageDlg(const std::string& msg, TMsgDlgType type, TMsgDlgButtons buttons, int helpContext) {
    (void)helpContext;
    const TTypeInfo* info = &kTypes[4];
    for (const TTypeInfo& t : kTypes)
        if (t.Type == type) info = &t;
    std::string title = info->Title ? info->Title : (Forms::Application ? Forms::Application->Title : std::string());
    const TButtonSet* set = &kButtonSets[0];
    for (const TButtonSet& b : kButtonSets)
        if (b.Buttons == buttons) set = &b;
    HWND owner = Forms::Application ? Forms::Application->Handle() : 0;
    int r = ::MessageBoxA(reinterpret_cast<::HWND>(owner), msg.c_str(), title.c_str(), set->Type | info->Icon);
    return r <= 0 ? set->Close : r;
}

}  // namespace orvane
