// Message dialogs: a message box whose title and buttons come from its type:
// the system's message box on Windows, shown on the terminal on Linux (see
// Forms.h for how terminal dialogs read input).
#pragma once

#include <initializer_list>
#include <string>

#include "platform/Forms.h"

namespace orvane {

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
enum TMsgDlgBtn { mbYes, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore };
// A set of buttons: bit (1 << button) for each.
using TMsgDlgButtons = unsigned;
constexpr TMsgDlgButtons MsgDlgButtons(std::initializer_list<TMsgDlgBtn> buttons) {
    TMsgDlgButtons set = 0;
    for (TMsgDlgBtn b : buttons) set |= 1u << b;
    return set;
}

// Shows a modal message dialog titled "Warning", "Error", "Information" or
// "Confirm" (the application title for mtCustom) with the buttons in the
// set, and returns the chosen button's modal result (mrOk, mrCancel, ...).
// On the terminal, Enter chooses the first button of the set; end of input
// (on Windows: no box could be shown) chooses Cancel (or No, or Abort) when
// present, else the first button.
int MessageDlg(const std::string& msg, TMsgDlgType type, TMsgDlgButtons buttons, int helpContext);

}  // namespace orvane
