// The install-time drive dialog on the terminal, with a throwaway drive root.
#include "service/SurucuSec.h"

#include <gtest/gtest.h>

#include "platform/CodePage.h"
#include "tests/support/TempDrives.h"
#include "tests/support/Terminal.h"

using namespace orvane;
using orvane::test::TempDriveRoot;
using orvane::test::TStdinFeed;
using orvane::test::TStdoutCapture;

// The form's fields are compared with fixed layout values: caption, border, client size, centring,
// colour, font, and each control's position, size and tab order. The edit box's MaxLength is 1.
TEST(SurucuSecimi, HasTheFormsLayout) {
    TSurucuSecimi form(nullptr);
    EXPECT_EQ(form.Caption, "Surucu Sec");
    EXPECT_EQ(form.BorderStyle, bsDialog);
    EXPECT_EQ(form.ClientWidth, 428);
    EXPECT_EQ(form.ClientHeight, 222);
    EXPECT_EQ(form.Position, poScreenCenter);
    EXPECT_EQ(form.Color, clBtnFace);
    EXPECT_EQ(form.Font.Name, "Tahoma");
    EXPECT_EQ(form.Font.Height, -11);
    // The caption is held in the ANSI code page, so it is converted to UTF-8 before comparing with
    // the Turkish literal.
    EXPECT_EQ(AnsiToUtf8(form.Label1->Caption), "Data Kontolü yapılacak sürücü harfini yazınız");
    EXPECT_EQ((std::vector<int>{form.Label1->Left, form.Label1->Top, form.Label1->Width, form.Label1->Height}),
              (std::vector<int>{104, 61, 212, 13}));
    EXPECT_EQ(form.Button1->Caption, "Tamam");
    EXPECT_EQ((std::vector<int>{form.Button1->Left, form.Button1->Top, form.Button1->Width, form.Button1->Height,
                                form.Button1->TabOrder}),
              (std::vector<int>{168, 129, 75, 25, 0}));
    EXPECT_FALSE(form.Button1->Default);
    EXPECT_EQ(form.Button1->ModalResult, mrNone);
    EXPECT_EQ((std::vector<int>{form.Edit->Left, form.Edit->Top, form.Edit->Width, form.Edit->Height,
                                form.Edit->TabOrder, form.Edit->MaxLength}),
              (std::vector<int>{192, 93, 25, 21, 1, 1}));
}

// Each case gets its own drive root holding the settings folder and the typed letter's directory,
// and feeds one line on standard input. ShowModal returns mrCancel even after Tamam. The letter
// keeps its case, and "Efg" stores only "E", matching the MaxLength of 1. Both files use CRLF line
// breaks.
TEST(SurucuSecimi, TamamWritesTheDriveFileAndTheMarker) {
    struct Case {
        const char* Input;
        const char* Letter;  // as stored
    } cases[] = {{"E\n", "E"}, {"e\n", "e"}, {"Efg\n", "E"}};
    for (const Case& c : cases) {
        TempDriveRoot drives;
        drives.MakeDirs("C/Vintra/VavuroZovudu");
        drives.MakeDirs(c.Letter);
        TStdinFeed in;
        in.Send(c.Input);
        TStdoutCapture out;
        TSurucuSecimi form(nullptr);
        form.Edit->Text = "X";  // cleared by FormShow
        EXPECT_EQ(form.ShowModal(), mrCancel);
        // The drive file holds only the CONST section with DRIVER set to the letter.
        EXPECT_EQ(drives.ReadFile("C/Vintra/VavuroZovudu/SQLMod.ini"), std::string("[CONST]\r\nDRIVER=") + c.Letter + "\r\n");
        EXPECT_EQ(drives.ReadFile(std::string(c.Letter) + "/VintraData.Dat"), "[DATABASE]\r\nDATA=Hide\r\n");
        std::string shown = out.Text();
        EXPECT_NE(shown.find("== Surucu Sec =="), std::string::npos);
        EXPECT_NE(shown.find("Data Kontolü yapılacak sürücü harfini yazınız"), std::string::npos);
        EXPECT_NE(shown.find("[Tamam]"), std::string::npos);
    }
}

// One drive root serves all three runs, so each step starts from the files the previous one left.
// The settings folder is created only before the second run.
TEST(SurucuSecimi, TheWritesAreIndependentAndFailuresAreSilent) {
    TempDriveRoot drives;
    drives.MakeDirs("E");
    // No folder C:\Vintra\VavuroZovudu: the drive file fails, the marker is still written.
    {
        TStdinFeed in;
        in.Send("E\n");
        TStdoutCapture out;
        TSurucuSecimi form(nullptr);
        EXPECT_EQ(form.ShowModal(), mrCancel);
    }
    // The failed write leaves no file and no error, and the other write still happens.
    EXPECT_FALSE(drives.Exists("C/Vintra/VavuroZovudu/SQLMod.ini"));
    EXPECT_EQ(drives.ReadFile("E/VintraData.Dat"), "[DATABASE]\r\nDATA=Hide\r\n");

    // An empty line: DRIVER is written empty, the marker path ":\VintraData.Dat" fails silently.
    drives.MakeDirs("C/Vintra/VavuroZovudu");
    {
        TStdinFeed in;
        in.Send("\n");
        TStdoutCapture out;
        TSurucuSecimi form(nullptr);
        EXPECT_EQ(form.ShowModal(), mrCancel);
    }
    // With an empty line, DRIVER is still written, with nothing after the "=".
    EXPECT_EQ(drives.ReadFile("C/Vintra/VavuroZovudu/SQLMod.ini"), "[CONST]\r\nDRIVER=\r\n");

    // A marker file with other content keeps it.
    drives.WriteFile("E/VintraData.Dat", "[OTHER]\r\nA=1\r\n[DATABASE]\r\nDATA=none\r\nKEEP=yes\r\n");
    {
        TStdinFeed in;
        in.Send("E\n");
        TStdoutCapture out;
        TSurucuSecimi form(nullptr);
        form.ShowModal();
    }
    // Only DATA under [DATABASE] changes. The other section, its key and KEEP stay in place and in
    // order.
    EXPECT_EQ(drives.ReadFile("E/VintraData.Dat"), "[OTHER]\r\nA=1\r\n[DATABASE]\r\nDATA=Hide\r\nKEEP=yes\r\n");
}

// Closed input and input that ends before Enter both count as closing the window: ShowModal
// returns mrCancel and neither file is created.
TEST(SurucuSecimi, TheCloseBoxWritesNothing) {
    TempDriveRoot drives;
    drives.MakeDirs("C/Vintra/VavuroZovudu");
    drives.MakeDirs("E");
    for (bool closedInput : {false, true}) {
        TStdinFeed in;
        if (closedInput)
            in.Closed();
        else
            in.Send("E");  // typed, but input ends before Enter
        in.End();
        TStdoutCapture out;
        TSurucuSecimi form(nullptr);
        EXPECT_EQ(form.ShowModal(), mrCancel);
    }
    EXPECT_FALSE(drives.Exists("C/Vintra/VavuroZovudu/SQLMod.ini"));
    EXPECT_FALSE(drives.Exists("E/VintraData.Dat"));
}
