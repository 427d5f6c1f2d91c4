// The monitor's host, drive and marker files as the module reads them.
#include "service/Main.h"

#include <optional>

#include <gtest/gtest.h>

#include "platform/IniFiles.h"
#include "platform/StringList.h"
#include "tests/support/TempDrives.h"
#include "tests/support/TestSystem.h"

using namespace orvane;
using orvane::test::TempDriveRoot;

TEST(HostFile, LineZeroIsTheHostExactlyAsRead) {
    struct Case {
        const char* Name;
        std::string Content;
        std::string Host;
    } cases[] = {
        {"plain", "db.example\r\n", "db.example"},
        {"no final break", "10.0.0.7", "10.0.0.7"},
        // Kept where text files carry no marks (Linux); on Windows the mark
        // is the file's encoding (see the next test).
        {"UTF-8 byte-order mark", "\xEF\xBB\xBF" "127.0.0.1\r\n",
         SystemTextFileMarks == bomKeep ? "\xEF\xBB\xBF" "127.0.0.1" : "127.0.0.1"},
        {"trailing blanks kept", "127.0.0.1  \t\r\n", "127.0.0.1  \t"},
        {"more lines", "hostA\r\nhostB\r\nhostC", "hostA"},
        {"LF only", "hostA\nhostB\n", "hostA"},
        {"empty first line", "\r\nhostB\r\n", ""},
    };
    for (const Case& c : cases) {
        TempDriveRoot root;
        // The folder as another tool spelled it: found regardless of case.
        root.WriteFile("C/Vintra/VavuroZovudu/database.ini", c.Content);
        EXPECT_EQ(ReadServerHost(), c.Host) << c.Name;
    }
}

// On Windows, a host file written by Notepad (UTF-8 with a mark) or by
// Windows PowerShell's ">" (UTF-16 LE with a mark) names the same host as
// one without a mark.
TEST(HostFile, AByteOrderMarkIsTheEncodingWhereTheSystemsToolsWriteOne) {
    if (SystemTextFileMarks != bomConvert) GTEST_SKIP() << "text files here carry no byte-order marks";
    std::string utf16 = "\xFF\xFE";
    for (char c : std::string("10.0.0.5\r\n")) utf16 += std::string{c, '\0'};
    for (const std::string& content : {std::string("10.0.0.5\r\n"), std::string("\xEF\xBB\xBF" "10.0.0.5\r\n"), utf16}) {
        TempDriveRoot root;
        root.WriteFile("C/Vintra/vavurozovudu/database.ini", content);
        EXPECT_EQ(ReadServerHost(), "10.0.0.5") << testing::PrintToString(content);
    }
}

TEST(HostFile, EmptyOrMissingFilesRaise) {
    const std::string path = "\"c:\\Vintra\\vavurozovudu\\database.ini\"";
    struct Case {
        const char* Name;
        bool MakeFolder;
        std::optional<std::string> Content;  // none: no file
        bool OpenError;
        std::string Message;
    } cases[] = {
        {"empty file", true, std::string(), false, "List index out of bounds (0)"},
        {"NUL first", true, std::string("\0host\r\n", 7), false, "List index out of bounds (0)"},
        {"missing file", true, std::nullopt, true,
         "Cannot open file " + path + ". " + test::SystemText(2, "The system cannot find the file specified")},
        {"missing folder", false, std::nullopt, true,
         "Cannot open file " + path + ". " + test::SystemText(3, "The system cannot find the path specified")},
    };
    for (const Case& c : cases) {
        TempDriveRoot root;
        if (c.MakeFolder) root.MakeDirs("C/Vintra/vavurozovudu");
        if (c.Content) root.WriteFile("C/Vintra/vavurozovudu/database.ini", *c.Content);
        try {
            ReadServerHost();
            ADD_FAILURE() << c.Name << ": no exception";
        } catch (const EFOpenError& e) {
            EXPECT_TRUE(c.OpenError) << c.Name;
            EXPECT_EQ(e.Message(), c.Message) << c.Name;
        } catch (const EStringListError& e) {
            EXPECT_FALSE(c.OpenError) << c.Name;
            EXPECT_EQ(e.Message(), c.Message) << c.Name;
        }
    }
}

TEST(MarkerFile, TheDriveFileNamesTheDriveAndTheMarkerSaysHideOrNot) {
    const std::string hide = "[DATABASE]\r\nDATA=Hide\r\n";
    struct Case {
        const char* Name;
        std::optional<std::string> DriveFile;  // none: no drive file
        std::string DriveFolder;               // folder under the root for the marker ("" for none)
        std::optional<std::string> Marker;     // none: no marker file
        std::string Drive;                     // expected drive value
        std::string Value;                     // expected marker value
        bool Hide;
    } cases[] = {
        {"plain", "[CONST]\r\nDRIVER=E\r\n", "E", hide, "E", "Hide", true},
        {"lower-case letter, upper-case folder", "[CONST]\r\nDRIVER=e\r\n", "E", hide, "e", "Hide", true},
        {"blanks around =", "[CONST]\r\nDRIVER = E\r\n", "e", "[DATABASE]\r\nDATA = Hide \r\n", "E", "Hide", true},
        {"Hide in double quotes", "[CONST]\r\nDRIVER=E\r\n", "E", "[DATABASE]\r\nDATA=\"Hide\"\r\n", "E", "Hide", true},
        {"lower-case section and key", "[const]\r\ndriver=E\r\n", "E", "[database]\r\ndata=Hide\r\n", "E", "Hide",
         true},
        {"hide in lower case", "[CONST]\r\nDRIVER=E\r\n", "E", "[DATABASE]\r\nDATA=hide\r\n", "E", "hide", false},
        {"other value", "[CONST]\r\nDRIVER=E\r\n", "E", "[DATABASE]\r\nDATA=Show\r\n", "E", "Show", false},
        {"marker missing", "[CONST]\r\nDRIVER=E\r\n", "E", std::nullopt, "E", "none", false},
        {"drive not attached", "[CONST]\r\nDRIVER=G\r\n", "E", hide, "G", "none", false},
        {"letter followed by a colon", "[CONST]\r\nDRIVER=E:\r\n", "E", hide, "E:", "none", false},
        {"empty letter", "[CONST]\r\nDRIVER=\r\n", "E", hide, "", "none", false},
        {"drive file missing", std::nullopt, "E", hide, "", "none", false},
        {"drive key missing", "[CONST]\r\nDRIVE=E\r\n", "E", hide, "", "none", false},
        {"marker section missing", "[CONST]\r\nDRIVER=E\r\n", "E", "[DATA]\r\nDATA=Hide\r\n", "E", "none", false},
        {"marker with a byte-order mark", "[CONST]\r\nDRIVER=E\r\n", "E", "\xEF\xBB\xBF" + hide, "E", "none",
         false},
        {"value longer than 2047", "[CONST]\r\nDRIVER=E\r\n", "E",
         "[DATABASE]\r\nDATA=" + std::string(3000, 'H') + "\r\n", "E", std::string(2047, 'H'), false},
    };
    for (const Case& c : cases) {
        // Wine takes a UTF-8 byte-order mark as the file's encoding; Windows
        // reads it as part of the first line, so the section is not found.
        if (orvane::test::RunningUnderWine() && std::string(c.Name) == "marker with a byte-order mark") continue;
        TempDriveRoot root;
        root.MakeDirs("C/Vintra/VavuroZovudu");
        if (c.DriveFile) root.WriteFile("C/Vintra/VavuroZovudu/SQLMod.ini", *c.DriveFile);
        if (!c.DriveFolder.empty()) root.MakeDirs(c.DriveFolder);
        if (c.Marker) root.WriteFile(c.DriveFolder + "/VintraData.Dat", *c.Marker);

        std::string drive = ReadDriveValue();
        EXPECT_EQ(drive, c.Drive) << c.Name;
        EXPECT_EQ(MarkerPath(drive), drive + ":\\VintraData.Dat") << c.Name;
        std::string value = ReadMarkerValue(drive);
        EXPECT_EQ(value, c.Value) << c.Name;
        EXPECT_EQ(MarkerSaysHide(value), c.Hide) << c.Name;
    }
}

TEST(MarkerFile, WritingIntoAnExistingMarkerKeepsItsOtherSectionsAndKeys) {
    // Windows keeps every other line of the file as it was; Wine's writer
    // rewrites the whole file in its own layout (values kept, blanks and
    // empty lines dropped), so there the bytes cannot be compared.
    if (orvane::test::RunningUnderWine()) GTEST_SKIP() << "Wine rewrites the whole profile file";
    TempDriveRoot root;
    const std::string before =
        "[INFO]\r\n"
        "Owner=Accounts\r\n"
        "[DATABASE]\r\n"
        "DATA=Show\r\n"
        "Since = 2019 \r\n"
        "\r\n"
        "[Zeta]\n"
        "z=1\n";
    root.WriteFile("E/VintraData.Dat", before);
    {
        TIniFile ini("e:\\VintraData.Dat");
        ini.WriteString("DATABASE", "DATA", "Hide");
    }
    EXPECT_EQ(root.ReadFile("E/VintraData.Dat"),
              "[INFO]\r\n"
              "Owner=Accounts\r\n"
              "[DATABASE]\r\n"
              "DATA=Hide\r\n"
              "Since = 2019 \r\n"
              "\r\n"
              "[Zeta]\n"
              "z=1\n");
    EXPECT_EQ(ReadMarkerValue("E"), "Hide");
    TIniFile ini("E:\\VintraData.Dat");
    EXPECT_EQ(ini.ReadString("INFO", "Owner", ""), "Accounts");
    EXPECT_EQ(ini.ReadString("DATABASE", "Since", ""), "2019");
    EXPECT_EQ(ini.ReadString("zeta", "Z", ""), "1");
}
