#include "service/SurucuSec.h"

#include "platform/CodePage.h"
#include "platform/IniFiles.h"

namespace orvane {

TSurucuSecimi* SurucuSecimi = nullptr;

namespace {

const char kDriveFile[] = "C:\\Vintra\\VavuroZovudu\\SQLMod.ini";
const char kMarkerName[] = ":\\VintraData.Dat";

}  // namespace

TSurucuSecimi::TSurucuSecimi(TComponent* owner) : TForm(owner) {
    Caption = "Surucu Sec";
    BorderStyle = bsDialog;
    ClientWidth = 428;
    ClientHeight = 222;
    Position = poScreenCenter;
    Color = clBtnFace;
    Font.Name = "Tahoma";
    Font.Height = -11;
    Font.Charset = 1;  // DEFAULT_CHARSET
    Font.Color = clWindowText;
    OnShow = [this](TObject* sender) { FormShow(sender); };

    Label1 = Create<TLabel>();
    Label1->SetName("Label1");
    Label1->SetBounds(104, 61, 212, 13);
    // The text is Turkish, written here in UTF-8 (the source's encoding) and
    // held in the ANSI code page like every other text; a dialog window shows
    // it from UTF-16, so that ü and ı come out right whatever the code page.
    static const char kLabel[] = "Data Kontolü yapılacak sürücü harfini yazınız";
    Label1->Caption = Utf8ToAnsi(kLabel);
    Label1->WideCaption = Utf8ToUnicode(kLabel);

    Button1 = Create<TButton>();
    Button1->SetName("Button1");
    Button1->SetBounds(168, 129, 75, 25);
    Button1->Caption = "Tamam";
    Button1->TabOrder = 0;
    Button1->OnClick = [this](TObject* sender) { Button1Click(sender); };

    Edit = Create<TEdit>();
    Edit->SetName("Edit");
    Edit->SetBounds(192, 93, 25, 21);
    Edit->MaxLength = 1;
    Edit->TabOrder = 1;
}

void TSurucuSecimi::FormShow(TObject* sender) {
    (void)sender;
    Edit->Text = "";
}

void WriteDriveChoice(const std::string& letter) {
    try {
        TIniFile ini(kDriveFile);
        ini.WriteString("CONST", "DRIVER", letter);
        ini.UpdateFile();
    } catch (...) {
        // A drive file that cannot be written is not reported.
    }
    try {
        TIniFile ini(letter + kMarkerName);
        ini.WriteString("DATABASE", "DATA", "Hide");
        ini.UpdateFile();
    } catch (...) {
        // Nor is a marker file on a drive that is missing or read-only.
    }
}

void TSurucuSecimi::Button1Click(TObject* sender) {
    (void)sender;
    WriteDriveChoice(Edit->Text);
    Close();
}

}  // namespace orvane
