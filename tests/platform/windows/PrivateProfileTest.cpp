// The INI files of the system through the system's own private-profile
// functions: the reading and writing rules the monitor and the drive dialog
// rely on.
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/IniFiles.h"
#include "platform/windows/WindowsSdk.h"

// Inside our namespace, our names come before the system's of the same name.
namespace orvane {
namespace {

// A folder of its own under the temporary folder, removed with its files.
class TempFolder {
public:
    // The name joins the process id and a per-process counter, so test programs running side by
    // side and several folders in one run get folders of their own.
    TempFolder() {
        char base[MAX_PATH];
        ::GetTempPathA(MAX_PATH, base);
        FPath = std::string(base) + "orvane-profile-" + std::to_string(::GetCurrentProcessId()) + "-" +
                std::to_string(++FCount);
        ::CreateDirectoryA(FPath.c_str(), nullptr);
    }
    // Deletes only the files directly inside, skipping the "." and ".." entries, then the folder
    // itself; RemoveDirectoryA fails on a folder that is not empty.
    ~TempFolder() {
        WIN32_FIND_DATAA data;
        HANDLE find = ::FindFirstFileA((FPath + "\\*").c_str(), &data);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                std::string name = data.cFileName;
                if (name != "." && name != "..") ::DeleteFileA((FPath + "\\" + name).c_str());
            } while (::FindNextFileA(find, &data));
            ::FindClose(find);
        }
        ::RemoveDirectoryA(FPath.c_str());
    }
    // Only builds the path; nothing is created on disk.
    std::string File(const std::string& name) const { return FPath + "\\" + name; }

private:
    std::string FPath;
    static inline int FCount = 0;
};

// Binary mode writes "\r\n" and a lone "\n" exactly as given; text mode would turn every "\n" into
// "\r\n" and spoil the lone-line-feed case.
void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// Reads the exact bytes back for comparison; a file that cannot be opened yields an empty string.
std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct ReadCase {
    const char* Name;
    const char* Content;  // nullptr: no file
    const char* Section;
    const char* Key;
    // What ReadString returns when called with the default "none".
    const char* Expected;
};

// Names match without regard to case, blanks around key and value drop away, one pair of matching
// quotes is taken off, and a missing file, section or key, or an empty file, gives the default.
const ReadCase kReadCases[] = {
    {"plain", "[DATABASE]\r\nDATA=Hide\r\n", "DATABASE", "DATA", "Hide"},
    {"names in lower case", "[database]\r\ndata=Hide\r\n", "DATABASE", "DATA", "Hide"},
    {"blanks around the equals sign", "[DATABASE]\r\nDATA = Hide \r\n", "DATABASE", "DATA", "Hide"},
    {"blanks around the key", "[DATABASE]\r\n  DATA=Hide\r\n", "DATABASE", "DATA", "Hide"},
    {"value in double quotes", "[DATABASE]\r\nDATA=\"Hide\"\r\n", "DATABASE", "DATA", "Hide"},
    {"value in single quotes", "[DATABASE]\r\nDATA='Hide'\r\n", "DATABASE", "DATA", "Hide"},
    {"lone line feeds", "[DATABASE]\nDATA=Hide\n", "DATABASE", "DATA", "Hide"},
    {"other sections first", "[CONST]\r\nDATA=x\r\n[DATABASE]\r\nDATA=Hide\r\n", "DATABASE", "DATA", "Hide"},
    {"a value that is not Hide", "[DATABASE]\r\nDATA=Show\r\n", "DATABASE", "DATA", "Show"},
    {"missing key", "[DATABASE]\r\nOTHER=Hide\r\n", "DATABASE", "DATA", "none"},
    {"missing section", "[CONST]\r\nDATA=Hide\r\n", "DATABASE", "DATA", "none"},
    {"missing file", nullptr, "DATABASE", "DATA", "none"},
    {"empty file", "", "DATABASE", "DATA", "none"},
};

// Lets the test framework print a failing case by its Name instead of its raw bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.Name; }

class PrivateProfileRead : public testing::TestWithParam<ReadCase> {};

TEST_P(PrivateProfileRead, FollowsTheSystemRules) {
    const ReadCase& c = GetParam();
    TempFolder folder;
    std::string path = folder.File("VintraData.Dat");
    if (c.Content) WriteBytes(path, c.Content);
    TIniFile ini(path);
    EXPECT_EQ(ini.ReadString(c.Section, c.Key, "none"), c.Expected);
}

// Test names may hold only letters, digits and underscores, so "names in lower case" becomes
// "names_in_lower_case".
INSTANTIATE_TEST_SUITE_P(Cases, PrivateProfileRead, testing::ValuesIn(kReadCases),
                         [](const testing::TestParamInfo<ReadCase>& info) {
                             std::string name;
                             for (const char* p = info.param.Name; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

TEST(PrivateProfile, AValueLongerThan2047CharactersComesBackCut) {
    TempFolder folder;
    std::string path = folder.File("long.ini");
    WriteBytes(path, "[S]\r\nK=" + std::string(3000, 'v') + "\r\n");
    // 3000 characters written, 2047 read back: the read is cut at 2047.
    EXPECT_EQ(TIniFile(path).ReadString("S", "K", ""), std::string(2047, 'v'));
}

TEST(PrivateProfile, AMalformedPathGivesTheDefault) {
    // A drive value of a letter and a colon doubles the colon of the marker path.
    EXPECT_EQ(TIniFile("E::\\VintraData.Dat").ReadString("DATABASE", "DATA", "none"), "none");
    // A path that begins with a colon also falls back to the default.
    EXPECT_EQ(TIniFile(":\\VintraData.Dat").ReadString("DATABASE", "DATA", "none"), "none");
}

TEST(PrivateProfile, WritingCreatesTheFileWithTwoLines) {
    TempFolder folder;
    std::string path = folder.File("SQLMod.ini");
    {
        TIniFile ini(path);
        ini.WriteString("CONST", "DRIVER", "E");
        ini.UpdateFile();
    }
    // Exactly a section line and a key line, each ended by "\r\n".
    EXPECT_EQ(ReadBytes(path), "[CONST]\r\nDRIVER=E\r\n");
    EXPECT_EQ(TIniFile(path).ReadString("CONST", "DRIVER", ""), "E");
}

TEST(PrivateProfile, WritingChangesOnlyTheOneKey) {
    TempFolder folder;
    std::string path = folder.File("VintraData.Dat");
    WriteBytes(path, "[OTHER]\r\nA=1\r\n[DATABASE]\r\nDATA=Show\r\nKEEP=yes\r\n");
    {
        TIniFile ini(path);
        ini.WriteString("DATABASE", "DATA", "Hide");
    }
    TIniFile ini(path);
    EXPECT_EQ(ini.ReadString("DATABASE", "DATA", ""), "Hide");
    EXPECT_EQ(ini.ReadString("DATABASE", "KEEP", ""), "yes");
    EXPECT_EQ(ini.ReadString("OTHER", "A", ""), "1");
    // The other section, the other key and the order of lines stay byte for byte as they were.
    EXPECT_EQ(ReadBytes(path), "[OTHER]\r\nA=1\r\n[DATABASE]\r\nDATA=Hide\r\nKEEP=yes\r\n");
}

TEST(PrivateProfile, AMissingSectionIsAppendedAtTheEnd) {
    TempFolder folder;
    std::string path = folder.File("VintraData.Dat");
    WriteBytes(path, "[OTHER]\r\nA=1\r\n");
    {
        TIniFile ini(path);
        ini.WriteString("DATABASE", "DATA", "Hide");
    }
    std::string bytes = ReadBytes(path);
    // 14 is the length of "[OTHER]\r\nA=1\r\n" (7 + 2 + 3 + 2), so the old content stays first;
    // the new section is only required to appear somewhere after.
    EXPECT_EQ(bytes.substr(0, 14), "[OTHER]\r\nA=1\r\n");
    EXPECT_NE(bytes.find("[DATABASE]\r\nDATA=Hide\r\n"), std::string::npos) << bytes;
}

TEST(PrivateProfile, WritingIntoAMissingFolderRaisesWithThePath) {
    TempFolder folder;
    // The "missing" subfolder is never created, so the write cannot make its file.
    std::string path = folder.File("missing\\SQLMod.ini");
    TIniFile ini(path);
    try {
        ini.WriteString("CONST", "DRIVER", "E");
        FAIL() << "no exception";
    } catch (const EIniFileException& e) {
        // The message is "Unable to write to " followed by the full path as given.
        EXPECT_EQ(std::string(e.what()), "Unable to write to " + path);
    }
}

}  // namespace
}  // namespace orvane
