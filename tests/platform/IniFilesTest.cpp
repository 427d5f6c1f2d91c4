#include "platform/IniFiles.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/PrivateProfile.h"
#include "tests/support/TempDrives.h"

using namespace orvane;
using orvane::test::TempDriveRoot;

TEST(PrivateProfileRead, FollowsTheWindowsRules) {
    TempDriveRoot root;
    root.WriteFile("E/rules.ini",
                   "top=before any section\r\n"
                   "[First]\r\n"
                   "  Plain = spaced value \t\r\n"
                   "Double=\"quoted\"\r\n"
                   "Single='quoted'\n"
                   "Inner=\"a\" and \"b\"\r"
                   "Lone=\"\r\n"
                   "Mixed=\"open'\r\n"
                   "Empty=\r\n"
                   "dup=first\r\n"
                   "DUP=second\r\n"
                   "no equals sign\r\n"
                   ";comment=kept as a key\r\n"
                   "[ second ]\r\n"
                   "key=in second\r\n"
                   "[first]\r\n"
                   "late=in a repeated section\r\n");
    struct Case {
        const char* Section;
        const char* Key;
        const char* Default;
        std::string Expected;
    } cases[] = {
        {"First", "Plain", "d", "spaced value"},
        {"FIRST", "plain", "d", "spaced value"},
        {" first ", " PLAIN ", "d", "spaced value"},
        {"First", "Double", "d", "quoted"},
        {"First", "Single", "d", "quoted"},
        {"First", "Inner", "d", "a\" and \"b"},   // one pair, outermost
        {"First", "Lone", "d", "\""},
        {"First", "Mixed", "d", "\"open'"},
        {"First", "Empty", "d", ""},               // present but empty: not the default
        {"First", "dup", "d", "first"},
        {"First", ";comment", "d", "kept as a key"},
        {"First", "no equals sign", "d", "d"},
        {"First", "late", "d", "d"},                // only the first section counts
        {"First", "top", "d", "d"},
        {"Second", "key", "d", "in second"},
        {"First", "missing", "none", "none"},
        {"Missing", "key", "none", "none"},
        {"First", "missing", "trailing  \t", "trailing"},
        {"First", "missing", nullptr, ""},
    };
    for (const Case& c : cases) {
        char buffer[2048];
        DWORD n = GetPrivateProfileStringA(c.Section, c.Key, c.Default, buffer, sizeof buffer, "e:\\RULES.INI");
        EXPECT_EQ(std::string(buffer, n), c.Expected) << c.Section << "/" << c.Key;
        EXPECT_EQ(buffer[n], '\0');
    }
}

TEST(PrivateProfileRead, UnreadableFilesGiveTheDefault) {
    TempDriveRoot root;
    root.MakeDirs("E/folder.ini");
    root.WriteFile("E/bom.ini", "\xEF\xBB\xBF[DATABASE]\r\nDATA=Hide\r\n");
    for (const char* path : {"E:\\missing.ini", "Q:\\x.ini", "E:\\folder.ini", ":\\VintraData.Dat",
                             "E::\\VintraData.Dat", "E:\\bom.ini"}) {
        TIniFile ini(path);
        EXPECT_EQ(ini.ReadString("DATABASE", "DATA", "none"), "none") << path;
    }
}

TEST(PrivateProfileFile, FilesBeyondTheSizeLimitCountAsUnreadable) {
    TempDriveRoot root;
    const std::string head = "[DATABASE]\r\nDATA=Hide\r\n";
    root.WriteFile("E/VintraData.Dat", head);
    // Grown sparsely, so the test does not write the bytes.
    std::filesystem::resize_file(root.Native("E/VintraData.Dat"), MaxProfileFileSize + 1);
    TIniFile ini("E:\\VintraData.Dat");
    EXPECT_EQ(ini.ReadString("DATABASE", "DATA", "none"), "none");
    EXPECT_THROW(ini.WriteString("DATABASE", "DATA", "Show"), EIniFileException);
    std::filesystem::resize_file(root.Native("E/VintraData.Dat"), MaxProfileFileSize);
    EXPECT_EQ(ini.ReadString("DATABASE", "DATA", "none"), "Hide") << "at the limit it is read";
}

TEST(PrivateProfileRead, BuffersCutTheValue) {
    TempDriveRoot root;
    root.WriteFile("E/long.ini", "[s]\r\nk=" + std::string(5000, 'v') + "\r\n");
    char small[8];
    EXPECT_EQ(GetPrivateProfileStringA("s", "k", "", small, sizeof small, "E:\\long.ini"), 7u);
    EXPECT_EQ(std::string(small), "vvvvvvv");
    EXPECT_EQ(GetPrivateProfileStringA("s", "k", "", small, 0, "E:\\long.ini"), 0u);
    TIniFile ini("E:\\long.ini");
    EXPECT_EQ(ini.ReadString("s", "k", ""), std::string(2047, 'v'));
}

TEST(PrivateProfileWrite, KeepsEveryOtherLineAsItWas) {
    TempDriveRoot root;
    const std::string original =
        "; the install tool's notes\n"
        "[CONST]\r\n"
        "DRIVER = F \r\n"
        "Other=1\r\n"
        "\r\n"
        "[Extra]\n"
        "keep=this\n"
        "[DATABASE]\r\n"
        "DATA=Show";  // last line without a break
    struct Case {
        const char* Section;
        const char* Key;
        const char* Value;
        std::string Expected;
    } cases[] = {
        {"const", "driver", "E",
         "; the install tool's notes\n[CONST]\r\ndriver=E\r\nOther=1\r\n\r\n[Extra]\nkeep=this\n[DATABASE]\r\nDATA=Show"},
        {"CONST", "New", "v",
         "; the install tool's notes\n[CONST]\r\nDRIVER = F \r\nOther=1\r\nNew=v\r\n\r\n[Extra]\nkeep=this\n"
         "[DATABASE]\r\nDATA=Show"},
        {"DATABASE", "DATA", "Hide",
         "; the install tool's notes\n[CONST]\r\nDRIVER = F \r\nOther=1\r\n\r\n[Extra]\nkeep=this\n[DATABASE]\r\nDATA=Hide"},
        {"database", "More", "x",
         "; the install tool's notes\n[CONST]\r\nDRIVER = F \r\nOther=1\r\n\r\n[Extra]\nkeep=this\n"
         "[DATABASE]\r\nDATA=Show\r\nMore=x\r\n"},
        {"New Section", "k", "v",
         "; the install tool's notes\n[CONST]\r\nDRIVER = F \r\nOther=1\r\n\r\n[Extra]\nkeep=this\n"
         "[DATABASE]\r\nDATA=Show\r\n[New Section]\r\nk=v\r\n"},
        {"Extra", "keep", nullptr,
         "; the install tool's notes\n[CONST]\r\nDRIVER = F \r\nOther=1\r\n\r\n[Extra]\n[DATABASE]\r\nDATA=Show"},
        {"Extra", nullptr, nullptr,
         "; the install tool's notes\n[CONST]\r\nDRIVER = F \r\nOther=1\r\n\r\n[DATABASE]\r\nDATA=Show"},
    };
    for (const Case& c : cases) {
        root.WriteFile("E/VintraData.Dat", original);
        ASSERT_TRUE(WritePrivateProfileStringA(c.Section, c.Key, c.Value, "E:\\VintraData.Dat"))
            << c.Section << "/" << (c.Key ? c.Key : "-");
        EXPECT_EQ(root.ReadFile("E/VintraData.Dat"), c.Expected) << c.Section << "/" << (c.Key ? c.Key : "-");
    }
}

TEST(PrivateProfileWrite, CreatesNewFilesWithCrLfLines) {
    TempDriveRoot root;
    root.MakeDirs("C/Vintra/VavuroZovudu");
    root.MakeDirs("E");
    TIniFile drive("C:\\Vintra\\VavuroZovudu\\SQLMod.ini");
    drive.WriteString("CONST", "DRIVER", "E");
    TIniFile marker("E:\\VintraData.Dat");
    marker.WriteString("DATABASE", "DATA", "Hide");
    EXPECT_EQ(root.ReadFile("C/Vintra/VavuroZovudu/SQLMod.ini"), "[CONST]\r\nDRIVER=E\r\n");
    EXPECT_EQ(root.ReadFile("E/VintraData.Dat"), "[DATABASE]\r\nDATA=Hide\r\n");
    EXPECT_EQ(drive.ReadString("CONST", "DRIVER", ""), "E");
    EXPECT_EQ(marker.ReadString("DATABASE", "DATA", "none"), "Hide");
}

TEST(PrivateProfileWrite, FailuresRaiseUnableToWrite) {
    TempDriveRoot root;
    root.MakeDirs("E");
    root.MakeDirs("E/folder.ini");
    struct Case {
        std::string Path, Section, Key, Value;
    } cases[] = {
        {"E:\\missing folder\\x.ini", "s", "k", "v"},
        {"Q:\\x.ini", "s", "k", "v"},
        {":\\VintraData.Dat", "DATABASE", "DATA", "Hide"},
        {"E::\\VintraData.Dat", "DATABASE", "DATA", "Hide"},
        {"E:\\folder.ini", "s", "k", "v"},
        // Text that would change the file's structure is refused.
        {"E:\\x.ini", "s]", "k", "v"},
        {"E:\\x.ini", "s", "k=j", "v"},
        {"E:\\x.ini", "s", "[k]", "v"},
        {"E:\\x.ini", "s", "k", "v\r\n[evil]"},
    };
    for (const Case& c : cases) {
        TIniFile ini(c.Path);
        try {
            ini.WriteString(c.Section, c.Key, c.Value);
            ADD_FAILURE() << c.Path << " " << c.Key;
        } catch (const EIniFileException& e) {
            EXPECT_EQ(e.Message(), "Unable to write to " + c.Path);
        }
    }
    EXPECT_FALSE(root.Exists("E/x.ini"));
}

TEST(PrivateProfileWrite, FlushSucceedsAndChangesNothing) {
    TempDriveRoot root;
    root.WriteFile("E/a.ini", "[s]\nk=v");
    EXPECT_TRUE(WritePrivateProfileStringA(nullptr, nullptr, nullptr, "E:\\a.ini"));
    {
        TIniFile ini("E:\\a.ini");
        ini.UpdateFile();
    }
    EXPECT_EQ(root.ReadFile("E/a.ini"), "[s]\nk=v");
}
