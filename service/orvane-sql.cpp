// orvane-sql: a small command-line client over the connection and query
// components, for looking at and fixing the settings table by hand and for
// checking the data-access road from a shell.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "data/components/Uni.h"
#include "data/components/UniQuery.h"
#include "data/mysql/MySQLUniProvider.h"
#include "data/mysql/MySqlApiDirect.h"
#include "platform/AnsiStrings.h"
#include "platform/CodePage.h"
#include "platform/SysUtils.h"
#include "platform/TypInfo.h"

using namespace orvane;

namespace {

const char* const HelpText =
    "Usage:\n"
    "  orvane-sql [CONNECTION] [-v] -e SQL [-e SQL]...\n"
    "  orvane-sql [CONNECTION] [-v] --edit SELECT --set FIELD=TEXT [--set FIELD=TEXT]...\n"
    "\n"
    "Runs SQL on a MySQL or MariaDB server through the same connection and query\n"
    "components the service uses.\n"
    "\n"
    "Connection:\n"
    "  -h HOST          server host name or address (default: localhost)\n"
    "  -P PORT          TCP port (default: 3306)\n"
    "  -u USER          user name (default: root)\n"
    "  -p PASSWORD      password (default: none)\n"
    "  -D DATABASE      database to use after login (default: none)\n"
    "  -o NAME=VALUE    a provider option line for the connection, as in the\n"
    "                   service's settings; repeatable. Examples:\n"
    "                     -o MySQL.UseUnicode=True   -o Charset=latin5\n"
    "                   (a name without \"MySQL.\" gets it)\n"
    "\n"
    "Statements:\n"
    "  -e SQL           run one statement; repeatable, run in order, each on the\n"
    "                   same session. A statement that starts with SELECT, SHOW,\n"
    "                   DESC, DESCRIBE, EXPLAIN, WITH, VALUES, TABLE or \"(\" is\n"
    "                   opened as a query and its rows are printed tab-separated,\n"
    "                   with a header line of field names first and NULL for null\n"
    "                   values. Any other statement is executed and prints\n"
    "                   \"N rows affected\".\n"
    "  --edit SELECT    open the SELECT, edit its current (first) row -- or insert\n"
    "                   a new row when the result is empty -- set the fields given\n"
    "                   with --set and post; the generated UPDATE or INSERT is\n"
    "                   sent as the service would send it. Prints \"N rows\n"
    "                   affected\" (0 when no value changed, and nothing is sent).\n"
    "  --set FIELD=TEXT set a field of the edited row from text (field names are\n"
    "                   matched without regard to letter case); repeatable.\n"
    "\n"
    "Other:\n"
    "  -v               print every statement text sent to the server on standard\n"
    "                   error, exactly as sent (one per line)\n"
    "  --help           show this text\n"
    "\n"
    "Errors print the exception class and message on standard error; the exit\n"
    "status is then 1 (2 for a wrong command line).\n"
    "\n"
    "Example:\n"
    "  orvane-sql -h 127.0.0.1 -u root -p secret -D vavurozovudu \\\n"
    "    -o MySQL.UseUnicode=True --edit \"Select ROWNO, A40 From AYAR Where ROWNO = '0'\" \\\n"
    "    --set ROWNO=0 --set A40=2\n";

struct TOptions {
    std::string Host;
    int Port = 3306;
    std::string User = "root";
    std::string Password;
    std::string Database;
    std::vector<std::string> OptionLines;
    std::vector<std::string> Statements;
    std::string EditSelect;
    bool Edit = false;
    std::vector<std::pair<std::string, std::string>> Sets;
    bool Verbose = false;
};

class TUsageError : public std::exception {
public:
    explicit TUsageError(std::string text) : FText(std::move(text)) {}
    const char* what() const noexcept override { return FText.c_str(); }

private:
    std::string FText;
};

TOptions ParseArgs(int argc, char** argv, bool& help) {
    TOptions o;
    help = false;
    auto value = [&](int& i) -> std::string {
        if (i + 1 >= argc) throw TUsageError(std::string("option ") + argv[i] + " needs a value");
        return argv[++i];
    };
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help") {
            help = true;
        } else if (a == "-h") {
            o.Host = value(i);
        } else if (a == "-P") {
            std::string p = value(i);
            char* end = nullptr;
            long port = std::strtol(p.c_str(), &end, 10);
            if (p.empty() || *end || port < 0 || port > 65535) throw TUsageError("invalid port: " + p);
            o.Port = int(port);
        } else if (a == "-u") {
            o.User = value(i);
        } else if (a == "-p") {
            o.Password = value(i);
        } else if (a == "-D") {
            o.Database = value(i);
        } else if (a == "-o") {
            std::string line = value(i);
            if (line.find('=') == std::string::npos) throw TUsageError("option line without '=': " + line);
            o.OptionLines.push_back(line);
        } else if (a == "-e") {
            o.Statements.push_back(value(i));
        } else if (a == "--edit") {
            o.Edit = true;
            o.EditSelect = value(i);
        } else if (a == "--set") {
            std::string s = value(i);
            size_t eq = s.find('=');
            if (eq == std::string::npos || eq == 0) throw TUsageError("--set needs FIELD=TEXT: " + s);
            o.Sets.emplace_back(s.substr(0, eq), s.substr(eq + 1));
        } else if (a == "-v") {
            o.Verbose = true;
        } else {
            throw TUsageError("unknown argument: " + a);
        }
    }
    if (help) return o;
    if (o.Edit && !o.Statements.empty()) throw TUsageError("--edit and -e cannot be combined");
    if (!o.Edit && o.Statements.empty()) throw TUsageError("nothing to do: give -e SQL or --edit SELECT");
    if (o.Edit && o.Sets.empty()) throw TUsageError("--edit needs at least one --set FIELD=TEXT");
    if (!o.Edit && !o.Sets.empty()) throw TUsageError("--set belongs to --edit");
    return o;
}

// The class of an exception as the system names it.
std::string ClassOf(const std::exception& e) { return ClassNameOf(typeid(e)); }

// Whether a statement is opened as a query (it returns rows) or executed.
bool ReturnsRows(const std::string& sql) {
    size_t i = 0;
    while (i < sql.size()) {
        unsigned char c = static_cast<unsigned char>(sql[i]);
        if (c <= ' ') {
            ++i;
        } else if (sql.compare(i, 2, "--") == 0 || c == '#') {
            i = sql.find('\n', i);
            if (i == std::string::npos) return false;
        } else if (sql.compare(i, 2, "/*") == 0) {
            i = sql.find("*/", i + 2);
            if (i == std::string::npos) return false;
            i += 2;
        } else {
            break;
        }
    }
    if (i < sql.size() && sql[i] == '(') return true;
    size_t j = i;
    while (j < sql.size() && (std::isalpha(static_cast<unsigned char>(sql[j])))) ++j;
    std::string word = UpperCase(sql.substr(i, j - i));
    static const char* const rowWords[] = {"SELECT", "SHOW", "DESC", "DESCRIBE", "EXPLAIN",
                                           "WITH", "VALUES", "TABLE"};
    for (const char* w : rowWords)
        if (word == w) return true;
    return false;
}

void PrintRows(TUniQuery& q) {
    std::string line;
    for (int i = 0; i < q.FieldCount(); ++i) {
        if (i) line += '\t';
        line += q.Fields()[i]->FieldName();
    }
    std::cout << line << '\n';
    for (q.First(); !q.Eof(); q.Next()) {
        line.clear();
        for (int i = 0; i < q.FieldCount(); ++i) {
            TField* f = q.Fields()[i];
            if (i) line += '\t';
            line += f->IsNull() ? std::string("NULL") : f->AsString();
        }
        std::cout << line << '\n';
    }
}

int Run(const TOptions& o) {
    if (o.Verbose)
        TMySQLAPIDirect::SetQueryObserver([](std::string_view text) {
            std::cerr.write(text.data(), std::streamsize(text.size()));
            std::cerr << '\n';
            std::cerr.flush();
        });

    TComponent owner;
    // The provider component, as the service module holds one.
    owner.Create<TMySQLUniProvider>();
    TUniConnection* c = owner.Create<TUniConnection>();
    c->SetName("C");
    c->SetProviderName("MySQL");
    c->SetLoginPrompt(false);
    c->SetServer(o.Host);
    c->SetPort(o.Port);
    c->SetUsername(o.User);
    c->SetPassword(o.Password);
    c->SetDatabase(o.Database);
    for (const std::string& line : o.OptionLines) c->SpecificOptions().Add(line);
    c->SetConnected(true);

    TUniQuery* q = owner.Create<TUniQuery>();
    q->SetName("Q");
    q->SetConnection(c);

    if (o.Edit) {
        q->SetSQLText(o.EditSelect);
        q->Open();
        q->Edit();
        for (const auto& [field, text] : o.Sets) q->FieldNamed(AnsiToUnicode(field))->SetAsString(text);
        q->SetRowsAffected(0);
        q->Post();
        std::cout << q->RowsAffected() << " rows affected\n";
        return 0;
    }

    for (const std::string& sql : o.Statements) {
        q->Close();
        q->SetSQLText(sql);
        if (ReturnsRows(sql)) {
            q->Open();
            PrintRows(*q);
            q->Close();
        } else {
            q->Execute();
            std::cout << q->RowsAffected() << " rows affected\n";
        }
        std::cout.flush();
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    TOptions options;
    try {
        bool help = false;
        options = ParseArgs(argc, argv, help);
        if (help) {
            std::cout << HelpText;
            return 0;
        }
    } catch (const TUsageError& e) {
        std::cerr << "orvane-sql: " << e.what() << "\nTry 'orvane-sql --help'.\n";
        return 2;
    }
    try {
        return Run(options);
    } catch (const std::exception& e) {
        std::cout.flush();
        std::cerr << ClassOf(e) << ": " << e.what() << '\n';
        return 1;
    }
}
