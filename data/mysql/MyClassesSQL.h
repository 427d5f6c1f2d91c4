// The MySQL dialect of the SQL analysis: the MySQL lexers, identifier
// quoting with backticks, the MySQL table info and the scan of a SELECT's
// FROM list that completes the tables a result's column metadata names.
#pragma once

#include <functional>
#include <string>

#include "data/common/CRAccessSQL.h"
#include "data/common/CRParser.h"

namespace orvane {

// Keyword codes the MySQL lexer adds to the SQL table.
constexpr int lxALTER = 1000, lxCHARSET = 1001, lxCOLUMNS = 1002, lxCREATE = 1003, lxCROSS = 1004,
              lxDELIMITER = 1005, lxDESC = 1006, lxDESCRIBE = 1007, lxDISTINCTROW = 1008,
              lxENGINES = 1009, lxEXPLAIN = 1010, lxFORCE = 1011, lxFUNCTION = 1012, lxHANDLER = 1013,
              lxIGNORE = 1014, lxNATURAL = 1015, lxPRIVILEGES = 1016, lxPROCEDURE = 1017,
              lxPROCESSLIST = 1018, lxREPLACE = 1019, lxSHOW = 1020, lxSLAVE = 1021, lxSTATUS = 1022,
              lxSTRAIGHT_JOIN = 1023, lxTRIGGER = 1024, lxUSE = 1025;

// The MySQL lexer: single- and double-quoted strings in which a backslash
// escapes the next character, backtick-quoted identifiers, "#" and "-- "
// line comments.
class TMyParser : public TSQLParser {
public:
    explicit TMyParser(std::string text);
};

// The lexer of the provider-neutral layer over MySQL: single-quoted strings,
// identifiers in double quotes or backticks.
class TMyUniParser : public TMyParser {
public:
    explicit TMyUniParser(std::string text);
};

// MySQL quoting: backticks, no case folding; a name in backticks, double or
// single quotes counts as quoted.
class TMySQLInfo : public TSQLInfo {
public:
    char LeftQuote() const override { return '`'; }
    char RightQuote() const override { return '`'; }
    TIdentCase IdentCase() const override { return icMixed; }
    bool IsQuoted(const std::string& name) const override;

protected:
    bool IsQuoteChar(char c) const override { return c == '`' || c == '"' || c == '\''; }
};

// A MySQL table of a query: adds the name as written in the FROM list
// (database prefix included) and whether it is a view.
class TMyTableInfo : public TCRTableInfo {
public:
    using TCRTableInfo::TCRTableInfo;

    const std::string& TableNameFull() const { return FTableNameFull; }
    void SetTableNameFull(const std::string& value) { FTableNameFull = value; }
    bool IsView() const { return FIsView; }
    void SetIsView(bool value) { FIsView = value; }

private:
    std::string FTableNameFull;
    bool FIsView = false;
};

// A table list whose items are TMyTableInfo.
std::unique_ptr<TCRTablesInfo> NewMyTablesInfo();

// What the scan found out about the statement.
struct TMySelectScan {
    bool isSelect = false;       // a SELECT: its FROM list was scanned
    bool isShowColumns = false;  // SHOW ... COLUMNS or DESC (the "Type" column gets length 256)
};

// Scans the FROM list of a SELECT and completes the table list (whose items
// must be TMyTableInfo) that the result's column metadata has filled:
// aliases and database prefixes as written, tables the metadata cannot
// name, views. Table names and aliases in the list are unquoted and quoted
// again only when needed ("AYAR", "`my table`"). onView is called for an
// entry found to be a view (its columns take their alias names as their
// actual names) before the entry's alias is cleared.
TMySelectScan ParseSelectTables(const std::string& sql, TCRTablesInfo& tablesInfo,
                                const std::string& currentDatabase, int serverMajorVersion,
                                const std::function<void(TMyTableInfo&)>& onView = nullptr);

}  // namespace orvane
