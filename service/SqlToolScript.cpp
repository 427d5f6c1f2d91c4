#include "service/SqlToolScript.h"

#include "data/common/CRParser.h"
#include "data/mysql/MyClassesSQL.h"

namespace orvane {

std::vector<std::string> SplitStatements(const std::string& text) {
    std::vector<std::string> statements;
    size_t from = 0;
    bool hasCode = false;  // the current piece holds more than blanks and comments
    auto cut = [&](size_t to) {
        if (hasCode) {
            size_t b = text.find_first_not_of(" \t\r\n", from);
            size_t e = text.find_last_not_of(" \t\r\n", to - 1);
            statements.push_back(text.substr(b, e + 1 - b));
        }
        hasCode = false;
    };
    TMyParser parser(text);
    parser.SetOmitBlank(true);
    parser.SetOmitComment(true);
    parser.SetQuotedString(true);
    parser.SetDecSeparator('.');
    std::string lexeme;
    try {
        for (;;) {
            int code = parser.NextLexeme(lexeme);
            if (code == lcEnd) break;
            if (code == lxSemicolon) {
                cut(parser.LexemePos());
                from = parser.LexemePos() + 1;
            } else {
                hasCode = true;
            }
        }
    } catch (const EParserError&) {
        // A byte the lexer has no lexeme for: the server judges the rest.
        hasCode = true;
    }
    cut(text.size());
    return statements;
}

}  // namespace orvane
