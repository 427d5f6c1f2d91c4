/*
 * Shows a message dialog on the terminal. The title comes from the dialog type, or for mtCustom
 * from the application title. The button set is turned into captions and results and passed to
 * ShowTerminalDialog, along with the result that closing the dialog gives.
 */
#include "platform/Dialogs.h"

namespace orvane {

namespace {

const char* const kTitles[] = {"Warning", "Error", "Information", "Confirm"};

struct TButtonInfo {
    TMsgDlgBtn Button;
    const char* Caption;
    int Result;
};
const TButtonInfo kButtons[] = {
    {mbYes, "Yes", mrYes},       {mbNo, "No", mrNo},          {mbOK, "OK", mrOk},
    {mbCancel, "Cancel", mrCancel}, {mbAbort, "Abort", mrAbort}, {mbRetry, "Retry", mrRetry},
    {mbIgnore, "Ignore", mrIgnore},
};

}  // namespace

int MessageDlg(const std::string& msg, TMsgDlgType type, TMsgDlgButtons buttons, int helpContext) {
    (void)helpContext;
    // For mtCustom without an application, the title is empty.
    std::string title = type == mtCustom ? (Forms::Application ? Forms::Application->Title : std::string())
                                         : kTitles[type];
    std::vector<TDialogButton> shown;
    for (const TButtonInfo& b : kButtons)
        if (buttons & (1u << b.Button)) shown.push_back({b.Caption, b.Result});
    if (shown.empty()) shown.push_back({"OK", mrOk});
    // Closing a dialog is its Cancel (or No, or Abort) when it has one.
    int close = shown[0].Result;
    // Later escapes overwrite earlier ones, so Cancel beats No and No beats Abort. For example,
    // Yes|No|Cancel closes with mrCancel, and Yes|No closes with mrNo.
    for (int escape : {mrAbort, mrNo, mrCancel})
        for (const TDialogButton& b : shown)
            if (b.Result == escape) close = escape;
    return ShowTerminalDialog(title, msg, shown, close);
}

}  // namespace orvane
