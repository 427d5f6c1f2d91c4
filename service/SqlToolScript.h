// Statements of a script (standard input or an -e text) for orvane-sql: the
// text is cut at every ";" that the MySQL lexer sees outside strings, quoted
// names and comments, as the mariadb client cuts it.
#pragma once

#include <string>
#include <vector>

namespace orvane {

// The statements of the text, each without its ";" and without the blanks
// around it; pieces holding nothing but blanks and comments are left out.
std::vector<std::string> SplitStatements(const std::string& text);

}  // namespace orvane
