/*
 * Builds MySQL connections from the TestDb settings and throws when none are configured.
 * ConnectTestDb is NewTestDbConnection followed by Connect with an empty string. The other helpers
 * give per-process table names and hex text.
 */
#include "tests/support/MyTestConnection.h"

#include <stdexcept>

#include "tests/support/TestDb.h"
#include "tests/support/TestSystem.h"

namespace orvane::test {

std::unique_ptr<TMySQLConnection> NewTestDbConnection(bool useUnicode, const std::string& charset) {
    const TestDbConfig* db = TestDb();
    if (!db) throw std::runtime_error("no test database");
    auto c = std::make_unique<TMySQLConnection>();
    c->SetNumberedValue(TMySQLConnection::prDecimalMapping, true);
    c->SetNumberedValue(TMySQLConnection::prCharset, charset);
    c->SetNumberedValue(TMySQLConnection::prUseUnicode, useUnicode);
    c->SetNumberedValue(TCRConnection::prPort, db->Port);
    c->SetNumberedValue(TCRConnection::prDatabase, db->Database);
    c->SetServer(db->Host);
    c->SetUsername(db->User);
    c->SetPassword(db->Password);
    return c;
}

std::unique_ptr<TMySQLConnection> ConnectTestDb(bool useUnicode, const std::string& charset) {
    auto c = NewTestDbConnection(useUnicode, charset);
    c->Connect(std::string());
    return c;
}

// Two test processes with the same stem get different names, e.g. "t_1234" and "t_1240".
std::string UniqueTableName(const std::string& stem) { return stem + "_" + std::to_string(ProcessId()); }

std::string HexOf(const std::string& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        // The high nibble comes first, so byte 0x3A gives "3A" and each byte always yields two
        // characters.
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

}  // namespace orvane::test
