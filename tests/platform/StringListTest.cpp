#include "platform/StringList.h"

#include <string_view>

#include <vector>

#include <gtest/gtest.h>

#include "platform/CodePage.h"
#include "tests/support/TempDrives.h"
#include "tests/support/TestSystem.h"

using namespace orvane;
using orvane::test::TempDriveRoot;

namespace {
std::vector<std::string> Lines(const TStringList& list) {
    std::vector<std::string> lines;
    for (size_t i = 0; i < list.Count(); ++i) lines.push_back(list[int(i)]);
    return lines;
}
}  // namespace

TEST(StringListText, LineBreaksAreCrLfLoneLfOrLoneCrAndNothingIsTrimmed) {
    using V = std::vector<std::string>;
    struct Case {
        std::string Text;
        V Lines;
    } cases[] = {
        {"", V{}},
        {"db.local", V{"db.local"}},
        {"db.local\r\n", V{"db.local"}},                        // a final break adds no line
        {"a\r\nb\nc\rd", V{"a", "b", "c", "d"}},
        {"a\n\rb", V{"a", "", "b"}},                            // LF then CR: two breaks
        {"a\r\n\r\nb\r\n\r\n", V{"a", "", "b", ""}},
        {"\r\nhost", V{"", "host"}},                            // empty first line
        {" host \t\r\n", V{" host \t"}},                        // blanks stay
        {std::string("a\0b", 3), V{"a"}},                       // NUL ends the text
        {std::string("\0a", 2), V{}},
        {"\xEF\xBB\xBFhost\r\n", V{"\xEF\xBB\xBFhost"}},        // no byte-order mark handling
    };
    for (const Case& c : cases) {
        TStringList list;
        list.Add("old");
        list.SetText(c.Text);
        EXPECT_EQ(Lines(list), c.Lines) << testing::PrintToString(c.Text);
    }
}

TEST(StringListText, IndexOutsideTheListRaisesListIndexOutOfBounds) {
    TStringList list;
    list.SetText("a\r\nb");
    EXPECT_EQ(list.Text(), "a\r\nb\r\n");
    for (int index : {-1, 2, 100}) {
        try {
            (void)list.Strings(index);
            ADD_FAILURE() << index;
        } catch (const EStringListError& e) {
            EXPECT_EQ(e.Message(), Format("List index out of bounds (%d)", {Arg(index)}));
        }
    }
    list.Clear();
    EXPECT_THROW((void)list[0], EStringListError);
}

// With bomConvert a UTF-8 or UTF-16 byte-order mark names the file's
// encoding: the mark goes and the text is converted to the ANSI code page.
// Without a mark the bytes are the text, exactly as with bomKeep.
TEST(StringListFile, AByteOrderMarkIsTheFilesEncodingWhenAskedFor) {
    using V = std::vector<std::string>;
    auto utf16 = [](std::u16string_view text, bool bigEndian) {
        std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
        for (char16_t u : text) {
            const char high = char(u >> 8), low = char(u & 0xFF);
            bytes += bigEndian ? std::string{high, low} : std::string{low, high};
        }
        return bytes;
    };
    const std::string umlaut = Utf8ToAnsi("\xC3\xBC");  // u with diaeresis in the ANSI code page
    struct Case {
        const char* Name;
        std::string Content;
        V Converted;
    } cases[] = {
        {"UTF-8 mark", "\xEF\xBB\xBF" "10.0.0.5\r\n", V{"10.0.0.5"}},
        {"UTF-8 mark, a letter beyond ASCII", "\xEF\xBB\xBF" "s\xC3\xBC" "rum\r\nb", V{"s" + umlaut + "rum", "b"}},
        {"UTF-16 LE mark (Windows PowerShell's >)", utf16(u"10.0.0.5\r\nsecond\r\n", false), V{"10.0.0.5", "second"}},
        {"UTF-16 LE mark, a letter beyond ASCII", utf16(u"s\u00FCrum", false), V{"s" + umlaut + "rum"}},
        {"UTF-16 BE mark", utf16(u"db.local\r\n", true), V{"db.local"}},
        {"UTF-8 mark only", "\xEF\xBB\xBF", V{}},
        {"no mark", "db.local\r\n", V{"db.local"}},
        {"no mark, bytes beyond ASCII kept", "s\xFCrum\r\n", V{"s\xFCrum"}},
        {"half a mark", "\xEF\xBB" "db\r\n", V{"\xEF\xBB" "db"}},
    };
    for (const Case& c : cases) {
        TempDriveRoot root;
        root.WriteFile("C/Vintra/vavurozovudu/database.ini", c.Content);
        TStringList converted, kept, asText;
        converted.LoadFromFile("c:\\Vintra\\vavurozovudu\\database.ini", bomConvert);
        EXPECT_EQ(Lines(converted), c.Converted) << c.Name;
        // bomKeep (the default) reads the bytes as they are, mark included.
        kept.LoadFromFile("c:\\Vintra\\vavurozovudu\\database.ini");
        asText.SetText(c.Content);
        EXPECT_EQ(Lines(kept), Lines(asText)) << c.Name;
    }
}

TEST(StringListFile, LoadsTheWholeFileOrRaisesCannotOpenFile) {
    TempDriveRoot root;
    root.WriteFile("C/Vintra/vavurozovudu/database.ini", "192.168.1.5\r\nsecond\r\n");
    TStringList list;
    list.LoadFromFile("c:\\VINTRA\\VavuroZovudu\\Database.ini");
    EXPECT_EQ(Lines(list), (std::vector<std::string>{"192.168.1.5", "second"}));

    struct Case {
        std::string Path;
        std::string Message;
    } cases[] = {
        {"c:\\Vintra\\vavurozovudu\\missing.ini",
         "Cannot open file \"c:\\Vintra\\vavurozovudu\\missing.ini\". " +
             test::SystemText(2, "The system cannot find the file specified")},
        {"c:\\Vintra\\nowhere\\..\\gone\\database.ini",
         "Cannot open file \"c:\\Vintra\\gone\\database.ini\". " +
             test::SystemText(3, "The system cannot find the path specified")},
        {"c:\\Vintra", "Cannot open file \"c:\\Vintra\". " + test::SystemText(5, "Access is denied")},
#ifndef _WIN32
        // Windows takes a path without a drive letter as relative to the
        // current folder: only the Linux layer refuses it as malformed.
        {":\\x.ini",
         "Cannot open file \":\\x.ini\". The filename, directory name, or volume label syntax is incorrect"},
#endif
    };
    for (const Case& c : cases) {
        try {
            list.LoadFromFile(c.Path);
            ADD_FAILURE() << c.Path;
        } catch (const EFOpenError& e) {
            EXPECT_EQ(e.Message(), c.Message);
        }
    }
}
