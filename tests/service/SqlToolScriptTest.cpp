// Scripts cut into statements at the ";" the MySQL lexer sees outside
// strings, quoted names and comments.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/SqlToolScript.h"

using namespace orvane;

// Each case runs SplitStatements on a script and compares the statements it returns. Blank pieces
// and pieces of bare semicolons are dropped, and each statement is trimmed of surrounding
// whitespace. A ";" inside quotes, backquotes or a comment does not cut. For example, "SELECT 1 --
// not; here\n; SELECT 2" gives two statements: the first keeps its comment but loses the line
// break.
TEST(SqlToolScript, SplitsAtSemicolonsOutsideQuotesAndComments) {
    struct Case {
        std::string Text;
        std::vector<std::string> Statements;
    };
    const Case cases[] = {
        {"", {}},
        {" ;; \n ; ", {}},
        {"SELECT 1", {"SELECT 1"}},
        {"SELECT 1;SELECT 2;", {"SELECT 1", "SELECT 2"}},
        {"  SELECT 1 ;\n\tSELECT 2\n", {"SELECT 1", "SELECT 2"}},
        {"SELECT 'a;b'; SELECT \"c;d\"", {"SELECT 'a;b'", "SELECT \"c;d\""}},
        {"SELECT 'it\\'s;' ; SELECT 2", {"SELECT 'it\\'s;'", "SELECT 2"}},
        {"SELECT `x;y` FROM t; SELECT 2", {"SELECT `x;y` FROM t", "SELECT 2"}},
        {"SELECT 1 -- not; here\n; SELECT 2", {"SELECT 1 -- not; here", "SELECT 2"}},
        {"SELECT 1 # not; here\n;", {"SELECT 1 # not; here"}},
        {"/* a; b */ SELECT 1; /* only a comment; */ ; -- and one more\n", {"/* a; b */ SELECT 1"}},
        {"INSERT INTO t VALUES ('Şğ;ı');\nSELECT 1", {"INSERT INTO t VALUES ('Şğ;ı')", "SELECT 1"}},
    };
    // Streaming c.Text names the failing script in the message.
    for (const Case& c : cases) EXPECT_EQ(SplitStatements(c.Text), c.Statements) << c.Text;
}
