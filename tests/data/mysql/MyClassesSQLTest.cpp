/*
 * Tests the MySQL side of the SQL layer. It covers how TMyParser and TMyUniParser cut text into
 * lexemes, which '?' markers stay visible, and which words the keyword table adds. It also covers
 * how TMySQLInfo decides on, adds and strips quotes and splits dotted names, and how
 * ParseSelectTables completes a table list from a SELECT's FROM list. Lexer cases are drained into
 * (code, text) pairs by LexAll. Table cases first fill a NewMyTablesInfo list the way column
 * metadata would, then scan the SQL into that same list and compare the rows that Rows reads back.
 */
#include "data/mysql/MyClassesSQL.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>
#include "tests/support/CaseName.h"

using namespace orvane;

namespace {

using Lexemes = std::vector<std::pair<int, std::string>>;

// Collects each lexeme code with its text until lcEnd. The 1000-step cap ends the loop even if a
// parser never reports lcEnd, so a bad case fails its comparison instead of hanging the run.
Lexemes LexAll(TParser& parser) {
    Lexemes out;
    std::string lexeme;
    for (int i = 0; i < 1000; ++i) {
        // One string is reused for every call; emplace_back copies its current text into the pair,
        // so later calls do not change earlier entries.
        int code = parser.NextLexeme(lexeme);
        if (code == lcEnd) break;
        out.emplace_back(code, lexeme);
    }
    return out;
}

// The markers a parameter scan would see: every '?' symbol lexeme.
int CountMarkers(const std::string& text) {
    TMyParser p(text);
    // Blank lexemes stay in the stream; they never equal "?", so they are not counted.
    p.SetOmitBlank(false);
    int n = 0;
    std::string lexeme;
    // A '?' inside a string, a quoted name or a comment arrives as part of that lexeme or not at
    // all, so only a bare '?' symbol lexeme adds to n.
    for (int code = p.NextLexeme(lexeme); code != lcEnd; code = p.NextLexeme(lexeme))
        if (code == lcSymbol && lexeme == "?") ++n;
    return n;
}

// One lexer case: a description that also serves as the case name, the input text, the expected
// (code, lexeme) pairs in order, and uni, which selects TMyUniParser over TMyParser.
struct MyLexCase {
    const char* what;
    std::string text;
    Lexemes expected;
    bool uni = false;
};
// Printed by its description, not as bytes.
void PrintTo(const MyLexCase& c, std::ostream* os) { *os << c.what; }

}  // namespace

// Each parameter gets a freshly built parser, so no lexer state carries from one case to the next.
class MySQLLexing : public ::testing::TestWithParam<MyLexCase> {};

TEST_P(MySQLLexing, CutsMySQLTextIntoLexemes) {
    const MyLexCase& c = GetParam();
    // Both kinds are driven through the TParser interface, so LexAll runs the same way whichever
    // one uni picks.
    std::unique_ptr<TParser> p =
        c.uni ? std::make_unique<TMyUniParser>(c.text) : std::make_unique<TMyParser>(c.text);
    EXPECT_EQ(LexAll(*p), c.expected) << c.what;
}

// Read together, the expected pairs fix these rules. A string lexeme loses its outer quotes but
// keeps backslash escapes as written, and '' between quotes yields two adjacent strings rather
// than one joined string. Backticked identifiers keep their backticks, and '--' opens a comment
// only when a blank or tab follows it. Keywords come back upper-cased with their own codes. In the
// last case, the uni lexer takes double quotes as identifier quotes where TMyParser takes them as
// string quotes.
INSTANTIATE_TEST_SUITE_P(
    Cases, MySQLLexing,
    ::testing::Values(
        MyLexCase{"a backslash-escaped quote stays in the string", "SELECT 'It\\'s' x",
                  {{lxSELECT, "SELECT"}, {lcString, "It\\'s"}, {lcIdent, "x"}}},
        MyLexCase{"two quotes lex as two adjacent strings", "'a''b'", {{lcString, "a"}, {lcString, "b"}}},
        MyLexCase{"an even run of backslashes ends the string", "'a\\\\' b", {{lcString, "a\\\\"}, {lcIdent, "b"}}},
        MyLexCase{"double quotes make strings", "\"q\\\"x\"", {{lcString, "q\\\"x"}}},
        MyLexCase{"backticks quote identifiers", "`my col`.`t`",
                  {{lcIdent, "`my col`"}, {lxPoint, "."}, {lcIdent, "`t`"}}},
        MyLexCase{"# opens a line comment", "a # :x ?\nb", {{lcIdent, "a"}, {lcIdent, "b"}}},
        MyLexCase{"-- and a blank open a line comment", "a -- :x\nb -- \tc", {{lcIdent, "a"}, {lcIdent, "b"}}},
        MyLexCase{"-- without a blank is two symbols", "a --x",
                  {{lcIdent, "a"}, {lcSymbol, "-"}, {lcSymbol, "-"}, {lcIdent, "x"}}},
        MyLexCase{"block comments", "a /* ? */ b", {{lcIdent, "a"}, {lcIdent, "b"}}},
        MyLexCase{"$ and # do not continue MySQL identifiers", "a$b",
                  {{lcIdent, "a"}, {lcSymbol, "$"}, {lcIdent, "b"}}},
        MyLexCase{"MySQL keywords", "show columns straight_join",
                  {{lxSHOW, "SHOW"}, {lxCOLUMNS, "COLUMNS"}, {lxSTRAIGHT_JOIN, "STRAIGHT_JOIN"}}},
        MyLexCase{"the neutral lexer quotes identifiers with double quotes", "\"a\" `b` 'c'",
                  {{lcIdent, "\"a\""}, {lcIdent, "`b`"}, {lcString, "c"}}, true}), test::WhatName());

// Per row, markers in single- or double-quoted strings, backtick names, # and -- line comments and
// block comments are dropped. '--?' with no blank is not a comment, so its '?' counts. An escaped
// quote does not end the string early, so "'It\\'s ?', ?" counts 1.
TEST(MySQLLexing, MarkersInsideStringsNamesAndCommentsAreNotSeen) {
    struct {
        const char* text;
        int markers;
    } rows[] = {{"UPDATE t SET a = ? WHERE b = ?", 2},
                {"SELECT ':x ?' , \"?\" FROM `a?b`", 0},
                {"SELECT 1 # ?\n, ? -- ?\n /* ? */", 1},
                {"SELECT 1 --? ", 1},
                {"SELECT 'It\\'s ?', ?", 1}};
    for (auto r : rows) EXPECT_EQ(CountMarkers(r.text), r.markers) << r.text;
}

// The MySQL words get codes counting up from 1000 in the alphabetical order of this array.
// Standard words keep their shared codes and match whatever their letter case, as "select" shows.
TEST(MySQLLexing, KeywordTableAddsTheMySQLWords) {
    TMyParser p("");
    const char* words[] = {"ALTER", "CHARSET", "COLUMNS", "CREATE", "CROSS", "DELIMITER", "DESC",
                           "DESCRIBE", "DISTINCTROW", "ENGINES", "EXPLAIN", "FORCE", "FUNCTION",
                           "HANDLER", "IGNORE", "NATURAL", "PRIVILEGES", "PROCEDURE", "PROCESSLIST",
                           "REPLACE", "SHOW", "SLAVE", "STATUS", "STRAIGHT_JOIN", "TRIGGER", "USE"};
    // The bound 26 is the length of words, so adding a word means raising it. For example, the
    // last word USE, at index 25, must have code 1025.
    for (int i = 0; i < 26; ++i) EXPECT_EQ(p.KeywordCode(words[i]), 1000 + i) << words[i];
    EXPECT_EQ(p.KeywordCode("select"), lxSELECT);
    // The whole vector is compared, so ClauseCodes must return exactly these eight codes in this
    // order.
    EXPECT_EQ(p.ClauseCodes(),
              (std::vector<int>{lxWHERE, lxGROUP, lxHAVING, lxORDER, lxLIMIT, lxPROCEDURE, lxFOR, lxLOCK}));
}

// ---------------------------------------------------------------------------
// Quoting

TEST(MySQLQuoting, NeedsQuoting) {
    // These rows fit one rule. A name needs no quotes when it starts with a letter and holds only
    // ASCII letters, digits, '_' or '$', and the empty name needs none either. A leading '_' or
    // digit, a blank, a dash, a byte above 0x7F, or existing backticks all make quotes needed, and
    // letter case does not.
    TMySQLInfo info;
    struct {
        const char* name;
        bool needs;
    } rows[] = {{"", false},        {"AYAR", false},   {"A40", false},        {"a_b$c", false},
                {"_a", true},       {"1a", true},      {"my col", true},      {"\xC5\x9E" "UBE", true},
                {"`AYAR`", true},   {"a-b", true},     {"mixedCase", false}};
    for (auto r : rows) EXPECT_EQ(info.NeedsQuoting(r.name), r.needs) << r.name;
}

TEST(MySQLQuoting, QuoteUnquoteAndIsQuoted) {
    TMySQLInfo info;
    // Quote wraps the name in backticks and doubles any backtick inside it. A name already
    // enclosed in backticks or double quotes is returned unchanged.
    EXPECT_EQ(info.Quote("AYAR"), "`AYAR`");
    EXPECT_EQ(info.Quote("a`b"), "`a``b`");
    EXPECT_EQ(info.Quote("`x`"), "`x`");
    EXPECT_EQ(info.Quote("\"x\""), "\"x\"");
    // Unquote strips backticks, double or single quotes and halves doubled quote characters. A
    // lone backtick is not a quoted name and comes back as it is, while "``" is an empty quoted
    // name.
    EXPECT_EQ(info.Unquote("`a``b`"), "a`b");
    EXPECT_EQ(info.Unquote("\"x\"\"y\""), "x\"y");
    EXPECT_EQ(info.Unquote("'y'"), "y");
    EXPECT_EQ(info.Unquote("z"), "z");
    EXPECT_EQ(info.Unquote("`"), "`");
    EXPECT_EQ(info.Unquote("``"), "");
    // IsQuoted needs at least two characters with the same quote character at both ends.
    EXPECT_TRUE(info.IsQuoted("``"));
    EXPECT_FALSE(info.IsQuoted("`a\""));
    EXPECT_FALSE(info.IsQuoted("`"));
    // QuoteWhenNeeded quotes only what NeedsQuoting rejects, as the row with "my col" shows.
    EXPECT_EQ(info.QuoteWhenNeeded("AYAR"), "AYAR");
    EXPECT_EQ(info.QuoteWhenNeeded("my col"), "`my col`");
}

// Inputs and result of one NormalizeObjectName call: quoteNames forces quotes on every part, and
// unquote strips them.
struct NormalizeCase {
    std::string name;
    bool quoteNames;
    bool unquote;
    std::string expected;
};
// Printed by its description, not as bytes.
void PrintTo(const NormalizeCase& c, std::ostream* os) { *os << c.name << (c.quoteNames ? " quoted" : "") << (c.unquote ? " unquoted" : "") << " -> " << c.expected; }

class MySQLNormalize : public ::testing::TestWithParam<NormalizeCase> {};

TEST_P(MySQLNormalize, NormalizesEachPart) {
    TMySQLInfo info;
    const NormalizeCase& c = GetParam();
    EXPECT_EQ(info.NormalizeObjectName(c.name, c.quoteNames, c.unquote), c.expected);
}

// Each dotted part is handled on its own. Quotes are added only where a part needs them, unless
// quoteNames forces them. A dot inside backticks does not split the name. With unquote, "`my
// db`.`t`" becomes "my db.t". Three parts, an empty name and a trailing dot all pass through
// unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, MySQLNormalize,
    ::testing::Values(NormalizeCase{"AYAR", false, false, "AYAR"},
                      NormalizeCase{"\xC5\x9E" "UBE", false, false, "`\xC5\x9E" "UBE`"},
                      NormalizeCase{"`AYAR`", false, false, "`AYAR`"},
                      NormalizeCase{"my table", false, false, "`my table`"},
                      NormalizeCase{"AYAR", true, false, "`AYAR`"},
                      NormalizeCase{"`AYAR`", false, true, "AYAR"},
                      NormalizeCase{"db.tbl", false, false, "db.tbl"},
                      NormalizeCase{"db.tbl", true, false, "`db`.`tbl`"},
                      NormalizeCase{"`my.db`.t", false, false, "`my.db`.t"},
                      NormalizeCase{"`my db`.`t`", false, true, "my db.t"},
                      NormalizeCase{"a.b.c", false, false, "a.b.c"},
                      NormalizeCase{"", true, false, ""},
                      NormalizeCase{"a.", false, false, "a."}), [](const ::testing::TestParamInfo<NormalizeCase>& info) {
        // The quotes, dots and blanks are what the cases differ in: spelt out.
        auto spell = [](const std::string& text) {
            std::string out;
            // Test names may hold only letters, digits and '_', so backticks, dots, blanks and
            // bytes above 0x7F are spelled out as words. For example, the byte 0xC5 becomes " x197
            // ".
            for (unsigned char ch : text) {
                if (ch == '`') out += " bq ";
                else if (ch == '.') out += " dot ";
                else if (ch == ' ') out += " blank ";
                else if (ch >= 0x80) out += " x" + std::to_string(ch) + " ";
                else out += char(ch);
            }
            // An empty input would leave no trace in the name, so it is spelled "empty".
            return text.empty() ? std::string("empty") : out;
        };
        const NormalizeCase& c = info.param;
        // For "db.tbl" with quoteNames, this builds "db dot tbl quoted to  bq db bq  dot  bq tbl
        // bq " before CaseName turns it into a test name.
        return test::CaseName(spell(c.name) + (c.quoteNames ? " quoted" : "") + (c.unquote ? " unquoted" : "") +
                              " to " + spell(c.expected));
    });

// The base dialect folds unquoted names to upper case and quotes with double quotes. So any
// lower-case letter makes a name need quoting, unlike MySQL, where mixedCase passes.
TEST(SQLQuoting, TheStandardDialectFoldsToUpperCase) {
    TSQLInfo info;
    EXPECT_EQ(info.NormalizeObjectName("ayar"), "AYAR");
    EXPECT_EQ(info.NormalizeObjectName("ayar", true), "\"ayar\"");
    EXPECT_TRUE(info.NeedsQuoting("Ab"));
    EXPECT_FALSE(info.NeedsQuoting("AB"));
}

// Cuts are made at the last dots outside quotes. The last part is the name, the one before it is
// the schema, and everything further left, dots included, is the catalog, as x.y.z.w shows. A dot
// inside backticks or double quotes does not cut.
TEST(MySQLQuoting, SplitQualifiedNameCutsFromTheRightOutsideQuotes) {
    TMySQLInfo info;
    struct {
        const char* name;
        const char* catalog;
        const char* schema;
        const char* object;
    } rows[] = {{"t", "", "", "t"},
                {"db.t", "", "db", "t"},
                {"cat.db.t", "cat", "db", "t"},
                {"`a.b`.c", "", "`a.b`", "c"},
                {"x.y.z.w", "x.y", "z", "w"},
                {"\"q.r\"", "", "", "\"q.r\""}};
    for (auto r : rows) {
        TSQLInfo::TQualifiedName q = info.SplitQualifiedName(r.name);
        EXPECT_EQ(q.catalog, r.catalog) << r.name;
        EXPECT_EQ(q.schema, r.schema) << r.name;
        EXPECT_EQ(q.name, r.object) << r.name;
    }
}

// ---------------------------------------------------------------------------
// Tables of a SELECT

namespace {

struct MetaTable {
    std::string name;   // the original table, as the column metadata names it
    std::string alias;  // the table alias of the column metadata
};

// A table list as the record set fills it from the column metadata.
std::unique_ptr<TCRTablesInfo> FromMetadata(std::initializer_list<MetaTable> tables) {
    TMySQLInfo info;
    auto list = NewMyTablesInfo();
    // The adds run between BeginUpdate and EndUpdate, which bracket the filling of the list.
    list->BeginUpdate();
    for (const MetaTable& t : tables) {
        TCRTableInfo* ti = list->Add();
        // Both names pass through NormalizeObjectName first, so a name such as "my table" is
        // stored with backticks, just as the scan expects to find it.
        ti->SetTableName(info.NormalizeObjectName(t.name));
        ti->SetTableAlias(info.NormalizeObjectName(t.alias));
    }
    list->EndUpdate();
    return list;
}

// The parts of one table entry that the scan cases compare: name and alias as stored, full as
// TableNameFull returns it, and the view flag.
struct TableRow {
    std::string name, alias, full;
    bool view = false;
};

std::vector<TableRow> Rows(TCRTablesInfo& list) {
    std::vector<TableRow> out;
    for (int i = 0; i < list.Count(); ++i) {
        // Every item is taken to be a TMyTableInfo, as in lists made by NewMyTablesInfo; for any
        // other item the cast yields null.
        auto* t = dynamic_cast<TMyTableInfo*>(list.Items(i));
        out.push_back({t->TableName(), t->TableAlias(), t->TableNameFull(), t->IsView()});
    }
    return out;
}

// EXPECT_EQ on vectors of TableRow needs this; it compares all four fields.
bool operator==(const TableRow& a, const TableRow& b) {
    return a.name == b.name && a.alias == b.alias && a.full == b.full && a.view == b.view;
}

void PrintTo(const TableRow& r, std::ostream* os) {
    *os << "{" << r.name << ", " << r.alias << ", " << r.full << (r.view ? ", view" : "") << "}";
}

// serverMajor defaults to 10. The case with 4 shows that an old server gets no entry for a table
// that is missing from the metadata.
struct ScanCase {
    const char* what;
    std::string sql;
    std::vector<MetaTable> metadata;
    std::vector<TableRow> expected;
    int serverMajor = 10;
};
// Printed by its description, not as bytes.
void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.what; }

}  // namespace

class SelectTables : public ::testing::TestWithParam<ScanCase> {};

TEST_P(SelectTables, TheFromListCompletesTheMetadataTables) {
    const ScanCase& c = GetParam();
    auto list = NewMyTablesInfo();
    TMySQLInfo info;
    for (const MetaTable& t : c.metadata) {
        TCRTableInfo* ti = list->Add();
        ti->SetTableName(info.NormalizeObjectName(t.name));
        ti->SetTableAlias(info.NormalizeObjectName(t.alias));
    }
    // "vavurozovudu" is passed as the current database; the scan edits the same list that the
    // metadata loop filled.
    TMySelectScan scan = ParseSelectTables(c.sql, *list, "vavurozovudu", c.serverMajor);
    EXPECT_TRUE(scan.isSelect);
    EXPECT_EQ(Rows(*list), c.expected) << c.what;
}

// For each table the scan reaches, a metadata alias equal to the table name is cleared. An alias
// from the FROM list, with or without AS, replaces it, and the full name keeps the FROM spelling
// with its database prefix and quotes. A table named in FROM but missing from the metadata is
// added. When the metadata has table t under alias v and FROM names v, the entry becomes a view of
// t. JOIN, a semicolon or the end of the text stops the scan, and a derived table adds nothing, so
// the joined table b keeps its metadata alias.
INSTANTIATE_TEST_SUITE_P(
    Cases, SelectTables,
    ::testing::Values(
        ScanCase{"the service's query", "Select ROWNO, A40 From AYAR Where ROWNO = '0'", {{"AYAR", "AYAR"}},
                 {{"AYAR", "", "AYAR"}}},
        ScanCase{"the service's query before any metadata", "Select ROWNO, A40 From AYAR Where ROWNO = '0'", {},
                 {{"AYAR", "", "AYAR"}}},
        ScanCase{"db.tbl t", "SELECT t.a FROM db.tbl t WHERE 1", {{"tbl", "t"}}, {{"tbl", "t", "db.tbl"}}},
        ScanCase{"AS before the alias", "SELECT * FROM db.tbl AS t", {}, {{"tbl", "t", "db.tbl"}}},
        ScanCase{"a JOIN ends the scan; the joined table keeps its metadata",
                 "SELECT x.c, b.d FROM a x JOIN b ON x.id = b.id", {{"a", "x"}, {"b", "b"}},
                 {{"a", "x", "a"}, {"b", "b", "b"}}},
        ScanCase{"a comma-separated list", "SELECT * FROM a, b AS y,c WHERE 1", {},
                 {{"a", "", "a"}, {"b", "y", "b"}, {"c", "", "c"}}},
        ScanCase{"the current database prefix", "SELECT * FROM vavurozovudu.AYAR", {{"AYAR", "AYAR"}},
                 {{"AYAR", "", "vavurozovudu.AYAR"}}},
        ScanCase{"another database", "SELECT * FROM other.t", {}, {{"other.t", "", "other.t"}}},
        ScanCase{"a view", "SELECT * FROM v", {{"t", "v"}}, {{"t", "", "v", true}}},
        ScanCase{"quoted names", "SELECT * FROM `AYAR` , `my table` `m`", {{"AYAR", "AYAR"}},
                 {{"AYAR", "", "`AYAR`"}, {"`my table`", "m", "`my table`"}}},
        ScanCase{"comments are skipped", "SELECT * FROM /* c */ AYAR -- x\n WHERE 1", {},
                 {{"AYAR", "", "AYAR"}}},
        ScanCase{"a derived table adds nothing", "SELECT * FROM (SELECT 1) x", {}, {}},
        ScanCase{"a FROM at the end adds nothing", "SELECT 1 FROM", {}, {}},
        ScanCase{"old servers add no unknown tables", "SELECT * FROM t", {}, {}, 4},
        ScanCase{"a semicolon ends the list", "SELECT * FROM t; SELECT * FROM u", {}, {{"t", "", "t"}}}), test::WhatName());

TEST(SelectTables, ViewsAreReportedAndOtherStatementsRecognised) {
    auto list = FromMetadata({{"t", "v"}});
    // The callback gets the view entry while it still carries the metadata alias v; the stored row
    // of the same case in SelectTables ends with an empty alias.
    std::vector<std::string> views;
    ParseSelectTables("SELECT * FROM v", *list, "db", 10,
                      [&](TMyTableInfo& t) { views.push_back(t.TableName() + "/" + t.TableAlias()); });
    EXPECT_EQ(views, (std::vector<std::string>{"t/v"}));

    struct {
        const char* sql;
        bool isSelect;
        bool isShowColumns;
    } rows[] = {{"SHOW COLUMNS FROM t", false, true},
                {"show full columns from t", false, true},
                {"DESC t", false, true},
                {"SHOW TABLES", false, false},
                {"UPDATE t SET a = 1", false, false},
                {"", false, false}};
    // Statements other than SELECT leave the list empty. isShowColumns is set for SHOW COLUMNS,
    // SHOW FULL COLUMNS and DESC in either letter case, and empty text is neither kind.
    for (auto r : rows) {
        auto empty = NewMyTablesInfo();
        TMySelectScan scan = ParseSelectTables(r.sql, *empty, "db", 10);
        EXPECT_EQ(scan.isSelect, r.isSelect) << r.sql;
        EXPECT_EQ(scan.isShowColumns, r.isShowColumns) << r.sql;
        EXPECT_EQ(empty->Count(), 0) << r.sql;
    }
}

// ParseSelectTables needs a list made by NewMyTablesInfo; a plain TCRTablesInfo raises
// EAssertionFailed.
TEST(SelectTables, APlainTableListIsRefused) {
    TCRTablesInfo plain;
    EXPECT_THROW(ParseSelectTables("SELECT * FROM t", plain, "db", 10), EAssertionFailed);
}
