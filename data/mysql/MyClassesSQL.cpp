/*
 * Configures the MySQL lexers and scans a SELECT's FROM list to complete a table list that column
 * metadata has already filled. TMyParser points the generic SQL lexer at MySQL character classes,
 * a keyword table merged from the common SQL entries and MySQL's own, MySQL clause codes and
 * backslash escapes; TMyUniParser changes only the character classes. ParseSelectTables reads the
 * FROM items through a TMyParser and matches each one against the list by alias or name. It reads
 * and writes the list's items as TMyTableInfo, so the list must come from NewMyTablesInfo.
 */
#include "data/mysql/MyClassesSQL.h"

#include "platform/AnsiStrings.h"
#include "runtime/SysUtils.h"

namespace orvane {

namespace {

const std::vector<TLexemeEntry> MySQLKeywords = {
    {"ALTER", lxALTER},         {"CHARSET", lxCHARSET},       {"COLUMNS", lxCOLUMNS},
    {"CREATE", lxCREATE},       {"CROSS", lxCROSS},           {"DELIMITER", lxDELIMITER},
    {"DESC", lxDESC},           {"DESCRIBE", lxDESCRIBE},     {"DISTINCTROW", lxDISTINCTROW},
    {"ENGINES", lxENGINES},     {"EXPLAIN", lxEXPLAIN},       {"FORCE", lxFORCE},
    {"FUNCTION", lxFUNCTION},   {"HANDLER", lxHANDLER},       {"IGNORE", lxIGNORE},
    {"NATURAL", lxNATURAL},     {"PRIVILEGES", lxPRIVILEGES}, {"PROCEDURE", lxPROCEDURE},
    {"PROCESSLIST", lxPROCESSLIST}, {"REPLACE", lxREPLACE},   {"SHOW", lxSHOW},
    {"SLAVE", lxSLAVE},         {"STATUS", lxSTATUS},         {"STRAIGHT_JOIN", lxSTRAIGHT_JOIN},
    {"TRIGGER", lxTRIGGER},     {"USE", lxUSE},
};

const std::vector<int> MySQLClauses = {lxWHERE, lxGROUP, lxHAVING, lxORDER, lxLIMIT, lxPROCEDURE, lxFOR, lxLOCK};

// The plain lexer quotes strings with single or double quotes and identifiers with backticks; the
// Uni lexer below moves the double quote from the string side to the identifier side.
const TCharClasses MyParserClasses = MakeCharClasses("", "'\"", "`");
const TCharClasses MyUniParserClasses = MakeCharClasses("", "'", "\"`");

// Built once on first call and kept static, so the pointer each parser stores in FKeywords stays
// valid for the life of the program.
const TLexemeList& MyKeywords() {
    static const TLexemeList list{SQLKeywordEntries(), MySQLKeywords};
    return list;
}

}  // namespace

TMyParser::TMyParser(std::string text) : TSQLParser(std::move(text)) {
    FCharClasses = &MyParserClasses;
    FKeywords = &MyKeywords();
    FClauseCodes = &MySQLClauses;
    FLineComment = lkMySQL;
    // With this set, a backslash inside a string escapes the next character, so an escaped quote
    // does not end the string.
    FBackslashEscapes = true;
}

TMyUniParser::TMyUniParser(std::string text) : TMyParser(std::move(text)) {
    // Everything else, the keyword table included, stays as the TMyParser constructor set it.
    FCharClasses = &MyUniParserClasses;
}

// Quoted when the first and last characters are the same one of the three quotes: "`t`" and "'t'"
// count, while "`t\"" and a lone "`" do not.
bool TMySQLInfo::IsQuoted(const std::string& name) const {
    return name.size() >= 2 && name.front() == name.back() &&
           (name.front() == '`' || name.front() == '"' || name.front() == '\'');
}

std::unique_ptr<TCRTablesInfo> NewMyTablesInfo() {
    // Every item the list creates is a TMyTableInfo, which the cast in AsMy relies on.
    return std::make_unique<TCRTablesInfo>(
        [](TCRTablesInfo* owner) { return std::make_unique<TMyTableInfo>(owner); });
}

// ---------------------------------------------------------------------------
// The FROM scan

namespace {

// Reads lexemes up to the next one that is not a blank.
int NextNonBlank(TParser& parser, std::string& lexeme) {
    int code;
    do code = parser.NextLexeme(lexeme);
    while (code == lcBlank);
    return code;
}

TMyTableInfo* AsMy(TCRTableInfo* table) {
    TMyTableInfo* my = dynamic_cast<TMyTableInfo*>(table);
    Assert(my != nullptr, "Assertion failure");  // the list must be made by NewMyTablesInfo
    return my;
}

}  // namespace

TMySelectScan ParseSelectTables(const std::string& sql, TCRTablesInfo& tablesInfo,
                                const std::string& currentDatabase, int serverMajorVersion,
                                const std::function<void(TMyTableInfo&)>& onView) {
    TMySelectScan result;
    TMySQLInfo info;
    // One spelling for names in the list: unquoted, quoted again when needed.
    auto canonical = [&](const std::string& part) { return info.QuoteWhenNeeded(info.Unquote(part)); };

    TMyParser parser(sql);
    // Blanks must reach the scan because a blank is what ends a table name and introduces its
    // alias; comments are dropped so they neither split nor extend a name.
    parser.SetOmitBlank(false);
    parser.SetOmitComment(true);
    std::string lexeme;

    // Without a SELECT the statement is only checked for DESC or SHOW ... COLUMNS; a fresh parser
    // is used because this one has already advanced through the text.
    if (!parser.SkipToLexemeCode(lxSELECT)) {
        TMyParser probe(sql);
        int first = probe.NextLexeme(lexeme);
        if (first == lxDESC || (first == lxSHOW && probe.SkipToLexemeCode(lxCOLUMNS)))
            result.isShowColumns = true;
        return result;
    }
    result.isSelect = true;

    if (parser.SkipToLexemeCode(lxFROM)) {
        for (;;) {
            int code = NextNonBlank(parser, lexeme);
            std::string name;
            // Lexemes are joined until a blank, comma, semicolon or the end, so a dotted name such
            // as shop.items arrives as one string.
            while (code != lcEnd && code != lcBlank && code != lxComma && code != lxSemicolon) {
                name += lexeme;
                code = parser.NextLexeme(lexeme);
            }
            std::string alias;
            // An optional AS followed by one identifier makes the alias; any other lexeme stays in
            // code and, unless it is a comma, ends the scan below.
            if (code == lcBlank) {
                code = NextNonBlank(parser, lexeme);
                if (code == lxAS) code = NextNonBlank(parser, lexeme);
                if (code == lcIdent) {
                    alias = canonical(lexeme);
                    code = NextNonBlank(parser, lexeme);
                }
            }
            // No name (a dangling comma, a FROM at the end) or a bracketed
            // item (a derived table, a bracketed join): no table to add.
            if (name.empty() || name[0] == '(') break;

            TSQLInfo::TQualifiedName q = info.SplitQualifiedName(name);
            std::string tableName = canonical(q.name);
            std::string fullName = info.NormalizeObjectName(name);

            TMyTableInfo* table = nullptr;
            // An aliased item updates or creates the entry with that alias; an unaliased item only
            // updates an existing entry, or adds one when the server's major version is above 4.
            if (!alias.empty()) {
                int idx = tablesInfo.FindByAlias(alias);
                if (idx >= 0) {
                    table = AsMy(tablesInfo.Items(idx));
                } else {
                    table = AsMy(tablesInfo.Add());
                    table->SetTableAlias(alias);
                }
                table->SetTableName(tableName);
            } else {
                std::string key = tableName;
                // The database prefix stays in the key only when it differs from the current
                // database: with current database shop, FROM shop.items gives key items, while
                // FROM stock.items gives stock.items.
                if (!q.schema.empty() && !AnsiSameText(info.Unquote(q.schema), currentDatabase))
                    key = canonical(q.schema) + "." + tableName;
                int idx = tablesInfo.FindByName(key);
                if (idx < 0) idx = tablesInfo.FindByAlias(key);
                if (idx >= 0) {
                    table = AsMy(tablesInfo.Items(idx));
                    // An entry whose alias differs from its name but equals this unaliased key is
                    // taken for a view that the metadata reported under its alias; onView runs
                    // before the alias is cleared.
                    if (!AnsiSameText(table->TableName(), table->TableAlias()) &&
                        AnsiSameText(table->TableAlias(), key)) {
                        table->SetIsView(true);
                        if (onView) onView(*table);
                    }
                    table->SetTableAlias("");
                } else if (serverMajorVersion > 4) {
                    table = AsMy(tablesInfo.Add());
                    table->SetTableName(key);
                }
            }
            if (table) table->SetTableNameFull(fullName);
            if (code != lxComma) break;
        }
    }

    // Entries the FROM scan did not reach, or could not add on a server of major version 4 or
    // lower, take their plain table name as their full name.
    for (int i = 0; i < tablesInfo.Count(); ++i) {
        TMyTableInfo* table = AsMy(tablesInfo.Items(i));
        if (table->TableNameFull().empty()) table->SetTableNameFull(table->TableName());
    }
    return result;
}

}  // namespace orvane
