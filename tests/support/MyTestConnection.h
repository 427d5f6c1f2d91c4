// A TMySQLConnection to the harness's database, set up the way the MySQL
// provider sets one up, and table names private to one test process (the
// database is shared with every other test program running at the time).
#pragma once

#include <memory>
#include <string>

#include "data/mysql/MyClasses.h"

namespace orvane::test {

// Connected; raises when the server cannot be reached.
std::unique_ptr<TMySQLConnection> ConnectTestDb(bool useUnicode, const std::string& charset = "");
// Not connected, with the same settings.
std::unique_ptr<TMySQLConnection> NewTestDbConnection(bool useUnicode, const std::string& charset = "");

// "<stem>_<process id>".
std::string UniqueTableName(const std::string& stem);

// Hexadecimal text of bytes, upper case, as the server's HEX() prints it.
std::string HexOf(const std::string& bytes);

}  // namespace orvane::test
