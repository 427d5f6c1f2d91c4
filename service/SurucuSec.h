// The install-time drive dialog: asks for the letter of the drive on which
// the monitor looks for its marker file, records it in the drive file and
// writes the marker file on that drive.
#pragma once

#include "platform/Forms.h"

namespace orvane {

class TSurucuSecimi : public TForm {
public:
    explicit TSurucuSecimi(TComponent* owner);

    TLabel* Label1;
    TButton* Button1;
    TEdit* Edit;

    // OnShow: the edit starts empty.
    void FormShow(TObject* sender);
    // The "Tamam" button: writes the drive file and the marker file, each
    // on its own and without a word about failures, then closes the dialog.
    void Button1Click(TObject* sender);
};

// What the "Tamam" button writes for a drive letter: the drive file and the
// marker file on that drive, each on its own; a write that fails is not
// reported. The install takes the same path when the letter comes from the
// command line.
void WriteDriveChoice(const std::string& letter);

// The form reference: the never-shown instance the program entry creates,
// or the install hook's dialog while it is open.
extern TSurucuSecimi* SurucuSecimi;

}  // namespace orvane
