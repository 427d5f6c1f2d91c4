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
struct TButtonSet {
    TMsgDlgButtons Buttons;
    UINT Type;
};
const TButtonSet kButtonSets[] = {
    {MsgDlgButtons({mbOK}), MB_OK},
    {MsgDlgButtons({mbOK, mbCancel}), MB_OKCANCEL},
    {MsgDlgButtons({mbYes, mbNo}), MB_YESNO},
    {MsgDlgButtons({mbYes, mbNo, mbCancel}), MB_YESNOCANCEL},
    {MsgDlgButtons({mbAbort, mbRetry, mbIgnore}), MB_ABORTRETRYIGNORE},
    {MsgDlgButtons({mbRetry, mbCancel}), MB_RETRYCANCEL},
};

}  // namespace

int MessageDlg(const std::string& msg, TMsgDlgType type, TMsgDlgButtons buttons, int helpContext) {
    (void)helpContext;
    const TTypeInfo* info = &kTypes[4];
    for (const TTypeInfo& t : kTypes)
        if (t.Type == type) info = &t;
    std::string title = info->Title ? info->Title : (Forms::Application ? Forms::Application->Title : std::string());
    UINT boxType = MB_OK;
    for (const TButtonSet& b : kButtonSets)
        if (b.Buttons == buttons) boxType = b.Type;
    HWND owner = Forms::Application ? Forms::Application->Handle() : 0;
    int r = ::MessageBoxA(reinterpret_cast<::HWND>(owner), msg.c_str(), title.c_str(), boxType | info->Icon);
    // No box could be shown (no display): as if it was closed.
    if (r <= 0) return (boxType == MB_OK) ? mrOk : mrCancel;
    return r;
}

}  // namespace orvane
