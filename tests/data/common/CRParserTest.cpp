/*
 * Tests the lexers TParser and TSQLParser, the keyword table, position tracking, SkipTo searches
 * and the case-folding TLexemeList. The table-driven tests build the parser named by the case
 * kind, set the blank, comment and quoting options, and compare every lexeme with its code until
 * lcEnd. Other tests check keyword codes, error texts for unknown characters, line and column
 * counting, and bracket-depth searching.
 */
#include "data/common/CRParser.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>
#include "tests/support/CaseName.h"

using namespace orvane;

namespace {

using Lexemes = std::vector<std::pair<int, std::string>>;

// Collects pairs of code and text until lcEnd, stopping at 1000 lexemes so that a lexer that never
// reaches its end cannot hang the test.
Lexemes LexAll(TParser& parser) {
    Lexemes out;
    std::string lexeme;
    for (int i = 0; i < 1000; ++i) {
        int code = parser.NextLexeme(lexeme);
        if (code == lcEnd) break;
        out.emplace_back(code, lexeme);
    }
    return out;
}

enum class Kind { Parser, SQL };

struct LexCase {
    const char* what;
    Kind kind;
    std::string text;
    Lexemes expected;
    // By default a case omits blanks and comments and returns strings without their quotes.
    bool omitBlank = true;
    bool omitComment = true;
    bool quotedString = false;
};
// Printed by its description, not as bytes.
void PrintTo(const LexCase& c, std::ostream* os) { *os << c.what; }

}  // namespace

class Lexing : public ::testing::TestWithParam<LexCase> {};

TEST_P(Lexing, CutsTextIntoLexemes) {
    const LexCase& c = GetParam();
    // The case kind chooses the SQL lexer or the base lexer, which differ in how they treat
    // quotes, comments and keywords.
    std::unique_ptr<TParser> parser = c.kind == Kind::SQL ? std::make_unique<TSQLParser>(c.text)
                                                          : std::make_unique<TParser>(c.text);
    parser->SetOmitBlank(c.omitBlank);
    parser->SetOmitComment(c.omitComment);
    parser->SetQuotedString(c.quotedString);
    EXPECT_EQ(LexAll(*parser), c.expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Lexing,
    ::testing::Values(
        LexCase{"keywords upper-cased, symbols by code", Kind::SQL, "select a.b, * from t;",
                {{lxSELECT, "SELECT"}, {lcIdent, "a"}, {lxPoint, "."}, {lcIdent, "b"}, {lxComma, ","},
                 {lxAsterisk, "*"}, {lxFROM, "FROM"}, {lcIdent, "t"}, {lxSemicolon, ";"}}},
        LexCase{"unknown symbols are single characters", Kind::SQL, "a<>b?(c)",
                {{lcIdent, "a"}, {lcSymbol, "<"}, {lcSymbol, ">"}, {lcIdent, "b"}, {lcSymbol, "?"},
                 {lcSymbol, "("}, {lcIdent, "c"}, {lcSymbol, ")"}}},
        LexCase{"single-quoted strings; two quotes start a second string", Kind::SQL, "'a''b' 'x'",
                {{lcString, "a"}, {lcString, "b"}, {lcString, "x"}}},
        LexCase{"quoted string keeps its quotes", Kind::SQL, "'a' x", {{lcString, "'a'"}, {lcIdent, "x"}},
                true, true, true},
        LexCase{"double quotes quote identifiers in SQL", Kind::SQL, "\"my col\"", {{lcIdent, "\"my col\""}}},
        LexCase{"double quotes make strings in the base lexer", Kind::Parser, "\"my col\"",
                {{lcString, "my col"}}},
        LexCase{"an unclosed string runs to the end", Kind::SQL, "x 'abc", {{lcIdent, "x"}, {lcString, "abc"}}},
        LexCase{"SQL line comments", Kind::SQL, "a -- c :x\nb", {{lcIdent, "a"}, {lcIdent, "b"}}},
        LexCase{"block comments", Kind::SQL, "a /* :x\n */ b", {{lcIdent, "a"}, {lcIdent, "b"}}},
        LexCase{"an unclosed block comment runs to the end", Kind::SQL, "a /* b", {{lcIdent, "a"}}},
        LexCase{"base lexer line comments are //", Kind::Parser, "a // b\nc -- d",
                {{lcIdent, "a"}, {lcIdent, "c"}, {lcSymbol, "-"}, {lcSymbol, "-"}, {lcIdent, "d"}}},
        LexCase{"comments returned when not omitted", Kind::SQL, "a -- c\nb /*x*/",
                {{lcIdent, "a"}, {lcComment, "-- c"}, {lcIdent, "b"}, {lcComment, "/*x*/"}}, true, false},
        LexCase{"blanks returned when not omitted", Kind::SQL, "a \t\r\nb",
                {{lcIdent, "a"}, {lcBlank, " \t\r\n"}, {lcIdent, "b"}}, false},
        LexCase{"# and $ continue SQL identifiers but do not start them", Kind::SQL, "a#b$ #c",
                {{lcIdent, "a#b$"}, {lcSymbol, "#"}, {lcIdent, "c"}}},
        LexCase{"underscore and bytes from 128 start identifiers", Kind::SQL, "_x \xC5\x9E" "UBE",
                {{lcIdent, "_x"}, {lcIdent, "\xC5\x9E" "UBE"}}},
        LexCase{"numbers with the decimal separator", Kind::SQL, "1.5 2. 3x",
                {{lcNumber, "1.5"}, {lcNumber, "2"}, {lxPoint, "."}, {lcNumber, "3"}, {lcIdent, "x"}}}), test::WhatName());

// Keywords are still recognised by code when upper-casing is off; only their text keeps its
// original case.
TEST(Lexing, KeywordCaseIsKeptWhenUppercaseIsOff) {
    TSQLParser p("select Where");
    p.SetUppercase(false);
    EXPECT_EQ(LexAll(p), (Lexemes{{lxSELECT, "select"}, {lxWHERE, "Where"}}));
}

// Words in mixed case show that the lookup ignores case. A word that is not listed, a prefix of a
// keyword and the empty string all give 0.
TEST(Lexing, KeywordTableHasEveryWordAndNoGaps) {
    TSQLParser p("");
    struct {
        const char* word;
        int code;
    } rows[] = {{"ALL", 100},         {"and", 101},      {"As", 102},       {"BEGIN", 103},  {"BY", 104},
                {"COMMIT", 105},      {"DELETE", 106},   {"DISTINCT", 107}, {"END", 108},    {"EXECUTE", 109},
                {"FETCH", 110},       {"FOR", 111},      {"FROM", 112},     {"FULL", 113},   {"GROUP", 114},
                {"HAVING", 115},      {"INNER", 116},    {"INSERT", 117},   {"INTO", 119},   {"IS", 120},
                {"JOIN", 121},        {"LEFT", 122},     {"LIMIT", 123},    {"LOCK", 124},   {"MINUS", 125},
                {"NOT", 126},         {"OFFSET", 127},   {"ON", 128},       {"OR", 130},     {"ORDER", 131},
                {"OUTER", 132},       {"RELEASE", 133},  {"RETURNING", 134}, {"RIGHT", 135}, {"ROLLBACK", 136},
                {"SAVEPOINT", 137},   {"SELECT", 138},   {"SET", 139},      {"TO", 140},     {"TRANSACTION", 141},
                {"UNION", 142},       {"UPDATE", 143},   {"WHERE", 144},    {"WITH", 145},   {"SHOW", 0},
                {"selec", 0},         {"", 0}};
    for (auto r : rows) EXPECT_EQ(p.KeywordCode(r.word), r.code) << r.word;
    // The clause codes come back in this fixed order.
    EXPECT_EQ(p.ClauseCodes(), (std::vector<int>{lxWHERE, lxGROUP, lxHAVING, lxUNION, lxMINUS, lxORDER}));
}

TEST(Lexing, AnUnknownCharacterRaisesWithItsCode) {
    // The message holds the character itself, two spaces and its code as four hex digits after
    // '$'. The embedded zero byte is read as a character and does not end the text.
    for (auto [text, message] : {std::pair<std::string, std::string>{"a \x01", "Parser: The unknown symbol '\x01'  $0001"},
                                 {std::string("a\0b", 3), std::string("Parser: The unknown symbol '") + '\0' + "'  $0000"},
                                 {"\x7f", "Parser: The unknown symbol '\x7f'  $007F"}}) {
        TSQLParser p(text);
        try {
            LexAll(p);
            FAIL() << text;
        } catch (const EParserError& e) {
            EXPECT_EQ(e.Message(), message);
        }
    }
}

TEST(Lexing, PositionsAndLines) {
    TSQLParser p("  abc def\r\nx\ny\rz");
    std::string lexeme;
    p.NextLexeme(lexeme);
    // Offsets start at 0. After the two leading blanks, "abc" begins at 2, has length 3 and leaves
    // the current position at 5.
    EXPECT_EQ(p.LexemePos(), 2u);
    EXPECT_EQ(p.LexemeLength(), 3u);
    EXPECT_EQ(p.CurrPos(), 5u);
    EXPECT_EQ(p.PrevPos(), 0u);
    p.NextLexeme(lexeme);
    EXPECT_EQ(p.PrevPos(), 5u);
    EXPECT_EQ(p.PrevPrevPos(), 0u);
    EXPECT_EQ(p.CurrLine(), 0);
    EXPECT_EQ(p.CurrCol(), 9);
    LexAll(p);
    EXPECT_EQ(p.CurrLine(), 3);  // CR LF, LF and CR each end one line
    // After the final "z" on the last line, the column is 1.
    EXPECT_EQ(p.CurrCol(), 1);
}

TEST(SkipTo, FindsLexemesByTextOrCodeOptionallyAtBracketDepthZero) {
    std::string lexeme;
    {
        TSQLParser p("SELECT (SELECT a FROM b) FROM c");
        // Without the depth flag, the FROM inside the brackets is found first, so the next lexeme
        // is "b".
        ASSERT_TRUE(p.SkipToLexemeCode(lxFROM));
        p.NextLexeme(lexeme);
        EXPECT_EQ(lexeme, "b");
    }
    {
        TSQLParser p("SELECT (SELECT a FROM b) FROM c");
        // With the flag, bracketed lexemes are skipped and the outer FROM is found.
        ASSERT_TRUE(p.SkipToLexemeCode(lxFROM, true));
        p.NextLexeme(lexeme);
        EXPECT_EQ(lexeme, "c");
    }
    {
        TSQLParser p("a b 'from' c");
        // 'from' is a string lexeme, not the keyword, so the search fails.
        EXPECT_FALSE(p.SkipToLexemeCode(lxFROM));
    }
    {
        TSQLParser p("x = Ab.cd");
        // The text "ab" matches "Ab" without regard to case, and the search stops just after it,
        // so the next lexeme is ".".
        ASSERT_TRUE(p.SkipToLexeme("ab"));
        p.NextLexeme(lexeme);
        EXPECT_EQ(lexeme, ".");
        EXPECT_FALSE(p.SkipToLexeme("zz"));
    }
}

TEST(KeywordList, BinarySearchFoldsOnlyAsciiLetters) {
    // The entries are given unsorted, but Find still locates each one. The non-ASCII key matches
    // only its exact bytes.
    TLexemeList list{{{"B", 2}, {"A", 1}, {"\xC3\xA9", 3}}};
    EXPECT_EQ(list.Find("a"), 1);
    EXPECT_EQ(list.Find("b"), 2);
    EXPECT_EQ(list.Find("\xC3\xA9"), 3);
    EXPECT_EQ(list.Find("\xC3\x89"), 0);  // no folding beyond a-z
    EXPECT_EQ(list.Find("c"), 0);
}
