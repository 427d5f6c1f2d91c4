// orvane-sql: a command-line client over the connection component and the
// MySQL provider, for looking at and fixing the settings table by hand and
// for checking the data-access road from a shell. It keeps the mariadb
// client's habits: batch or table output, statements from standard input,
// the same escapes, values exactly as the server sends them.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "data/common/CRAccessRecordSet.h"
#include "data/common/CRVioTls.h"
#include "data/components/Uni.h"
#include "data/components/UniErrors.h"
#include "data/components/UniQuery.h"
#include "data/mysql/MyClasses.h"
#include "data/mysql/MyClassesCommand.h"
#include "data/mysql/MySQLUniProvider.h"
#include "data/mysql/MySqlApiDirect.h"
#include "platform/AnsiStrings.h"
#include "platform/CodePage.h"
#include "platform/Console.h"
#include "platform/Crypto.h"
#include "platform/ProcessInfo.h"
#include "runtime/SysUtils.h"
#include "runtime/TypInfo.h"
#include "service/SqlToolOutput.h"
#include "service/SqlToolScript.h"
#include "service/Version.h"

using namespace orvane;

namespace {

const char* const HelpText =
    "Usage:\n"
    "  orvane-sql [CONNECTION] [OUTPUT] [-v] [-e SQL]... [DATABASE]\n"
    "                   (statements from standard input without -e)\n"
    "  orvane-sql [CONNECTION] [-v] --edit SELECT --set FIELD=TEXT [--set FIELD=TEXT]...\n"
    "\n"
    "Runs SQL on a MySQL or MariaDB server through the same connection and provider\n"
    "the service uses, and prints results the way the mariadb client does.\n"
    "\n"
    "Connection:\n"
    "  -h HOST, --host=HOST          server host name or address (default: localhost)\n"
    "  -P PORT, --port=PORT          TCP port (default: 3306)\n"
    "  -u USER, --user=USER          user name (default: root)\n"
    "  -p PASSWORD, --password=PASSWORD\n"
    "                                password (default: none)\n"
    "  -D DATABASE, --database=DATABASE, or DATABASE alone\n"
    "                                database to use after login (default: none)\n"
    "  --connect-timeout=S           give up connecting after S seconds\n"
    "  --ssl                         encrypt the connection with TLS, or fail\n"
    "  --ssl-ca=FILE                 CA certificate (PEM) the server's certificate\n"
    "                                must chain to; implies --ssl\n"
    "  --ssl-cert=FILE, --ssl-key=FILE\n"
    "                                client certificate and key (PEM); imply --ssl\n"
    "  --ssl-cipher=LIST             TLS ciphers to offer; implies --ssl\n"
    "  --ssl-verify-server-cert      check the server's certificate and host name;\n"
    "                                implies --ssl\n"
    "  --server-public-key-path=FILE the server's RSA public key (PEM) for sending\n"
    "                                the password over a plain connection\n"
    "  --get-server-public-key       ask the server for that key when no file is\n"
    "                                given (the default)\n"
    "  -o NAME=VALUE    a provider option line, as in the service's settings;\n"
    "                   repeatable. It goes to the connection and to every\n"
    "                   statement, as far as each takes it. Examples:\n"
    "                     -o MySQL.UseUnicode=True   -o Charset=latin5\n"
    "                   (a name without \"MySQL.\" gets it). A name that neither\n"
    "                   the connection nor a statement knows is reported on\n"
    "                   standard error and left out. Without Charset or\n"
    "                   UseUnicode the session is UTF-8 (utf8mb4).\n"
    "\n"
    "Statements:\n"
    "  -e SQL, --execute=SQL\n"
    "                   run the statements of SQL (split at \";\" outside strings\n"
    "                   and comments); repeatable, run in order on the same\n"
    "                   session. Without -e the statements are read from\n"
    "                   standard input the same way.\n"
    "  --timeout=S      end any statement whose server has not answered for S\n"
    "                   seconds with an error (default: wait for ever)\n"
    "  --edit SELECT    open the SELECT, edit its current (first) row -- or insert\n"
    "                   a new row when the result is empty -- set the fields given\n"
    "                   with --set and post; the generated UPDATE or INSERT is\n"
    "                   sent as the service would send it. Prints \"N rows\n"
    "                   affected\" (0 when no value changed, and nothing is sent).\n"
    "  --set FIELD=TEXT set a field of the edited row from text (field names are\n"
    "                   matched without regard to letter case); repeatable.\n"
    "\n"
    "Output (values are printed exactly as the server sends them, NULL as NULL;\n"
    "a statement without a result set prints \"N rows affected\"):\n"
    "  -B, --batch      tab-separated, one row per line, with the names line\n"
    "                   first; a tab, newline, backslash or NUL byte in a value\n"
    "                   is written \\t, \\n, \\\\ or \\0. The default when standard\n"
    "                   output is not a terminal.\n"
    "  -t, --table      a boxed table; the default on a terminal\n"
    "  -N, --skip-column-names\n"
    "                   no names line (no header in a table)\n"
    "  -r, --raw        batch values without escapes\n"
    "  -q, --quick      print rows as they arrive instead of reading the whole\n"
    "                   result first (-o FetchAll=False does the same); memory\n"
    "                   stays flat, table columns take their declared widths\n"
    "\n"
    "Other:\n"
    "  -v               print every statement text sent to the server on standard\n"
    "                   error, exactly as sent (one per line)\n"
    "  --help           show this text\n"
    "  --version        show the program and client version\n"
    "\n"
    "Errors print as the mariadb client's do, \"ERROR 1045 (28000): Access denied\n"
    "...\", on standard error (control characters escaped); other failures print\n"
    "the exception class and message. The exit status is then 1 (2 for a wrong\n"
    "command line).\n"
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
    std::vector<std::string> Scripts;  // -e texts
    std::string EditSelect;
    bool Edit = false;
    std::vector<std::pair<std::string, std::string>> Sets;
    bool Verbose = false;
    int Layout = -1;  // TSqlToolLayout, -1: by the terminal
    bool ColumnNames = true;
    bool Raw = false;
    bool Quick = false;
    // Provider options from the TLS and public-key arguments.
    std::vector<std::pair<std::string, std::string>> SecurityOptions;
    int ConnectTimeout = -1;  // seconds, -1: the option's
    int Timeout = -1;         // seconds, -1: the option's
};

class TUsageError : public std::exception {
public:
    explicit TUsageError(std::string text) : FText(std::move(text)) {}
    const char* what() const noexcept override { return FText.c_str(); }

private:
    std::string FText;
};

int ParseSeconds(const std::string& name, const std::string& text) {
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end || v < 0 || v > 31536000) throw TUsageError("invalid " + name + ": " + text);
    return int(v);
}

// What a command line asks for. Options take their value as the next
// argument, attached (-uroot) or after "=" (--user=root); flags can be
// grouped (-BN).
TOptions ParseArgs(int argc, char** argv, bool& help, bool& version) {
    TOptions o;
    help = version = false;
    // Short options with a value, and their long names.
    struct TValued {
        char Short;
        const char* Long;
    };
    static const TValued valued[] = {{'h', "host"},     {'P', "port"},    {'u', "user"}, {'p', "password"},
                                     {'D', "database"}, {'e', "execute"}, {'o', nullptr}};
    auto take = [&](char key, const std::string& value) {
        switch (key) {
        case 'h': o.Host = value; break;
        case 'P': {
            char* end = nullptr;
            long port = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end || port < 0 || port > 65535) throw TUsageError("invalid port: " + value);
            o.Port = int(port);
            break;
        }
        case 'u': o.User = value; break;
        case 'p': o.Password = value; break;
        case 'D': o.Database = value; break;
        case 'e': o.Scripts.push_back(value); break;
        case 'o':
            if (value.find('=') == std::string::npos) throw TUsageError("option line without '=': " + value);
            o.OptionLines.push_back(value);
            break;
        }
    };
    auto flag = [&](char c) {
        switch (c) {
        case 'B': o.Layout = slBatch; return true;
        case 't': o.Layout = slTable; return true;
        case 'N': o.ColumnNames = false; return true;
        case 'r': o.Raw = true; return true;
        case 'q': o.Quick = true; return true;
        case 'v': o.Verbose = true; return true;
        }
        return false;
    };
    auto next = [&](int& i) -> std::string {
        if (i + 1 >= argc) throw TUsageError(std::string("option ") + argv[i] + " needs a value");
        return argv[++i];
    };
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a.rfind("--", 0) == 0) {
            size_t eq = a.find('=');
            std::string name = a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
            auto value = [&]() { return eq == std::string::npos ? next(i) : a.substr(eq + 1); };
            const TValued* v = nullptr;
            for (const TValued& x : valued)
                if (x.Long && name == x.Long) v = &x;
            // The mariadb client's TLS and public-key arguments, as provider
            // options; every TLS setting asks for TLS.
            struct TSecurityArgument {
                const char* Name;
                const char* Option;
                const char* Flag;  // the value of an argument without one; nullptr: a value follows
                bool Tls;
            };
            static const TSecurityArgument security[] = {
                {"ssl", nullptr, "", true},
                {"ssl-ca", "MySQL.SSLCACert", nullptr, true},
                {"ssl-cert", "MySQL.SSLCert", nullptr, true},
                {"ssl-key", "MySQL.SSLKey", nullptr, true},
                {"ssl-cipher", "MySQL.SSLChipherList", nullptr, true},
                {"ssl-verify-server-cert", "MySQL.SSLVerifyServerCert", "True", true},
                {"server-public-key-path", "MySQL.ServerPublicKeyFile", nullptr, false},
                {"get-server-public-key", "MySQL.GetServerPublicKey", "True", false},
            };
            const TSecurityArgument* sec = nullptr;
            for (const TSecurityArgument& x : security)
                if (name == x.Name) sec = &x;
            if (v) take(v->Short, value());
            else if (sec) {
                std::string given = sec->Flag ? std::string(sec->Flag) : value();
                if (sec->Option) o.SecurityOptions.emplace_back(sec->Option, given);
                if (sec->Tls) o.SecurityOptions.emplace_back("MySQL.Protocol", "mpSSL");
            } else if (name == "help") help = true;
            else if (name == "version") version = true;
            else if (name == "batch") o.Layout = slBatch;
            else if (name == "table") o.Layout = slTable;
            else if (name == "skip-column-names") o.ColumnNames = false;
            else if (name == "column-names") o.ColumnNames = true;
            else if (name == "raw") o.Raw = true;
            else if (name == "quick") o.Quick = true;
            else if (name == "connect-timeout") o.ConnectTimeout = ParseSeconds("connect timeout", value());
            else if (name == "timeout") o.Timeout = ParseSeconds("timeout", value());
            else if (name == "edit") {
                o.Edit = true;
                o.EditSelect = value();
            } else if (name == "set") {
                std::string s = value();
                size_t at = s.find('=');
                if (at == std::string::npos || at == 0) throw TUsageError("--set needs FIELD=TEXT: " + s);
                o.Sets.emplace_back(s.substr(0, at), s.substr(at + 1));
            } else {
                throw TUsageError("unknown argument: " + a);
            }
            continue;
        }
        if (!a.empty() && a[0] != '-') {
            // As with the mariadb client, a plain word is the database.
            o.Database = a;
            continue;
        }
        if (a.size() < 2) throw TUsageError("unknown argument: " + a);
        const TValued* v = nullptr;
        for (const TValued& x : valued)
            if (a[1] == x.Short) v = &x;
        if (v) {
            take(v->Short, a.size() > 2 ? a.substr(2) : next(i));
            continue;
        }
        for (size_t k = 1; k < a.size(); ++k)
            if (!flag(a[k])) throw TUsageError("unknown argument: " + a);
    }
    if (help || version) return o;
    if (o.Edit && !o.Scripts.empty()) throw TUsageError("--edit and -e cannot be combined");
    if (o.Edit && o.Sets.empty()) throw TUsageError("--edit needs at least one --set FIELD=TEXT");
    if (!o.Edit && !o.Sets.empty()) throw TUsageError("--set belongs to --edit");
    return o;
}

// The class of an exception as the system names it.
std::string ClassOf(const std::exception& e) { return ClassNameOf(typeid(e)); }

// The error number of a data-access error (of the provider's error inside
// a component's), 0 for other exceptions.
int ErrorNumberOf(const std::exception& e) {
    const auto* da = dynamic_cast<const EDAError*>(&e);
    if (const auto* uni = dynamic_cast<const EUniError*>(&e))
        if (uni->InnerError()) da = uni->InnerError();
    return da ? da->ErrorCode() : 0;
}

// A text from the server made safe for a terminal: control characters
// (ESC, CR, ...) and DEL are written as \xNN, never raw.
std::string Escaped(const std::string& text) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 15];
        } else {
            out += char(c);
        }
    }
    return out;
}

// The failure as the mariadb client prints it: "ERROR 1045 (28000): text"
// for a numbered error (the SQL state from a server's "#XXXXX" text, HY000
// otherwise), the class and message for anything else; one line.
std::string ErrorLine(const std::exception& e) {
    int number = ErrorNumberOf(e);
    std::string text = e.what();
    if (number == 0) return ClassOf(e) + ": " + Escaped(text) + "\n";
    // A server error's text starts with a line break; a client error's
    // second line is the reason.
    if (text.rfind("\r\n", 0) == 0) text.erase(0, 2);
    std::string state = "HY000";
    if (text.size() >= 6 && text[0] == '#') {
        state = text.substr(1, 5);
        text.erase(0, 6);
    }
    for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.replace(at, 2, ": ");
    unsigned shown = number < 0 ? unsigned(number) & 0xFFFF : unsigned(number);  // the 16 bits as sent
    return "ERROR " + std::to_string(shown) + " (" + Escaped(state) + "): " + Escaped(text) + "\n";
}

// ------------------------------------------------------------ options

// Where the -o lines go: every line whose name the connection, the command
// or the dataset of the provider knows; the others are reported.
struct TOptionPlan {
    std::vector<std::string> Lines;  // the known lines, in order
    bool NamesCharset = false;       // Charset or UseUnicode given
    bool FetchAllOff = false;        // FetchAll=False given
};

TOptionPlan PlanOptions(TUniProvider& provider, const std::vector<std::string>& lines) {
    TOptionPlan plan;
    const TOptionsList* lists[] = {&provider.GetConnectionOptions(), &provider.GetCommandOptions(),
                                   &provider.GetDataSetOptions()};
    for (const std::string& line : lines) {
        TOptionLine parts;
        bool known = false;
        if (SplitOptionLine(line, parts) && (parts.Prefix.empty() || SameText(parts.Prefix, provider.GetProviderName())))
            for (const TOptionsList* list : lists) known = known || list->Find(parts.Name) != nullptr;
        if (!known) {
            std::cerr << "orvane-sql: warning: no connection or statement option is named '"
                      << line.substr(0, line.find('=')) << "'; the line is ignored\n";
            continue;
        }
        plan.Lines.push_back(line);
        if (SameText(parts.Name, "Charset") || SameText(parts.Name, "UseUnicode")) plan.NamesCharset = true;
        if (SameText(parts.Name, "FetchAll") && (SameText(Trim(parts.Value), "False") || Trim(parts.Value) == "0"))
            plan.FetchAllOff = true;
    }
    return plan;
}

// ------------------------------------------------------------ statements

// Runs statements on the provider connection of a connection component and
// prints their results. The provider's record set carries the statement
// options (CommandTimeout, FetchAll, ...) and its command sends the text as
// it is; the rows are read from the client interface and printed from the
// bytes the server sent, so that no value passes through a conversion.
class TStatementRunner {
public:
    TStatementRunner(TUniConnection& connection, const TOptions& options, const TOptionPlan& plan,
                     TSqlToolSink& out)
        : FConnection(connection), FOptions(options), FOut(out) {
        TUniProvider& provider = *connection.Provider();
        FRecordSet = provider.CreateRecordSet();
        FRecordSet->SetConnection(connection.IConnection());
        // A lost connection ends the run: the component must not try to
        // connect again behind the statement's back (the error would come
        // only after the reconnect had timed out too).
        connection.IConnection()->SetErrorHook(nullptr);
        TSpecificOptionsList lines;
        lines.GetProviderName = [&provider] { return provider.GetProviderName(); };
        lines.Assign(plan.Lines);
        if (options.Timeout >= 0) lines.SetValues("MySQL.CommandTimeout", std::to_string(options.Timeout));
        provider.SetObjectProps(*FRecordSet, lines);
        FQuick = options.Quick || plan.FetchAllOff;
        FLayout = options.Layout >= 0 ? TSqlToolLayout(options.Layout) : StdOutIsConsole() ? slTable : slBatch;
    }

    void Run(const std::string& sql) {
        try {
            RunStatement(sql);
        } catch (const EUniError&) {
            throw;
        } catch (const EDAError& e) {
            // As the components present it.
            throw EUniError(e);
        }
    }

private:
    TMySQLConnection& Connection() const { return static_cast<TMySQLConnection&>(*FConnection.IConnection()); }

    void RunStatement(const std::string& sql) {
        TMySQLConnection& conn = Connection();
        auto* cmd = static_cast<TMySQLCommand*>(FRecordSet->GetCommand());
        cmd->SetConnection(&conn);
        // The text goes as it is: no parameter markers are looked for.
        cmd->AssignParsedSQL(sql, {});
        cmd->SetRequestResultSet(true);
        cmd->Execute();
        struct TDone {
            TMySQLCommand* cmd;
            ~TDone() { cmd->SetCursorState(csInactive); }
        } done{cmd};
        TMySQLAPI& api = conn.MySQLAPI();
        MYSQL* session = conn.GetMySQL();
        std::unique_ptr<MYSQL_RES> result = cmd->TakeSQLResult();
        int64_t affected = cmd->RowsAffected();
        for (;;) {
            if (result)
                PrintResult(api, conn, std::move(result));
            else
                FOut.Write(std::to_string(affected) + " rows affected\n");
            FOut.Flush();
            if (!api.mysql_more_results(session)) break;
            int r = api.mysql_next_result(session);
            if (r > 0) conn.RaiseSessionError(nullptr);
            if (r != 0) break;
            result = api.mysql_use_result(session);
            conn.RequireNoErrno(nullptr);
            affected = api.mysql_affected_rows(session);
        }
    }

    void PrintResult(TMySQLAPI& api, TMySQLConnection& conn, std::unique_ptr<MYSQL_RES> result) {
        std::vector<TSqlToolColumn> columns;
        for (const TMySqlFieldInfo& f : result->FieldInfos())
            columns.push_back({f.Name, f.MyType, f.Flags, f.Length});
        const size_t n = columns.size();
        std::vector<TSqlToolValue> values(n);
        MYSQL* session = conn.GetMySQL();

        // Reads the next row into values; false at the end. A failed read
        // raises the session's error after the result is freed.
        auto fetch = [&]() -> bool {
            MYSQL_ROW row = api.mysql_fetch_row(result.get());
            if (!row) {
                bool failed = api.mysql_errno(session) != 0;
                if (failed) {
                    try {
                        conn.RaiseSessionError(nullptr);
                    } catch (...) {
                        try {
                            api.mysql_free_result(std::move(result));
                        } catch (...) {
                        }
                        throw;
                    }
                }
                api.mysql_free_result(std::move(result));
                return false;
            }
            const TMySqlBinds& binds = *row;
            const char* buffer = reinterpret_cast<const char*>(binds.Buffer());
            for (size_t i = 0; i < n; ++i) {
                const TMySqlBind& b = binds[int(i)];
                values[i] = {buffer + b.Offset, size_t(b.Length), b.IsNull};
            }
            return true;
        };

        const bool batch = FLayout == slBatch;
        if (FQuick) {
            // Rows go out as they come; the sink hands them on in blocks.
            if (batch) {
                if (FOptions.ColumnNames) WriteBatchHeader(FOut, columns);
                while (fetch()) WriteBatchRow(FOut, values.data(), n, FOptions.Raw);
            } else {
                TSqlToolTable table(FOut, columns, FOptions.ColumnNames);
                table.UseDeclaredLengths();
                table.Begin();
                while (fetch()) table.Row(values.data());
                table.End();
            }
            return;
        }
        // The whole result first, as the mariadb client reads it; an empty
        // one prints nothing.
        TSqlToolRowStore rows(n);
        while (fetch()) rows.Add(values.data());
        if (rows.RowCount() == 0) return;
        if (batch) {
            if (FOptions.ColumnNames) WriteBatchHeader(FOut, columns);
            rows.ForEach([&](const TSqlToolValue* v) { WriteBatchRow(FOut, v, n, FOptions.Raw); });
        } else {
            TSqlToolTable table(FOut, columns, FOptions.ColumnNames);
            rows.ForEach([&](const TSqlToolValue* v) { table.Measure(v); });
            table.Begin();
            rows.ForEach([&](const TSqlToolValue* v) { table.Row(v); });
            table.End();
        }
    }

    TUniConnection& FConnection;
    const TOptions& FOptions;
    TSqlToolSink& FOut;
    std::unique_ptr<TCRRecordSet> FRecordSet;
    bool FQuick = false;
    TSqlToolLayout FLayout = slBatch;
};

// The MySQL error of a character set the server does not know.
constexpr int kUnknownCharacterSet = 1115;

void Connect(TUniConnection& c, const TOptions& o, const TOptionPlan& plan) {
    c.SetProviderName("MySQL");
    c.SetLoginPrompt(false);
    c.SetServer(o.Host);
    c.SetPort(o.Port);
    c.SetUsername(o.User);
    c.SetPassword(o.Password);
    c.SetDatabase(o.Database);
    c.SpecificOptions().Assign(plan.Lines);
    if (o.ConnectTimeout >= 0)
        c.SpecificOptions().SetValues("MySQL.ConnectionTimeout", std::to_string(o.ConnectTimeout));
    for (const auto& [name, value] : o.SecurityOptions) c.SpecificOptions().SetValues(name, value);
    // A terminal reads UTF-8: the session talks it unless the lines choose.
    if (!plan.NamesCharset) c.SpecificOptions().SetValues("MySQL.Charset", "utf8mb4");
    try {
        c.SetConnected(true);
    } catch (const std::exception& e) {
        // A server older than utf8mb4 has utf8.
        if (plan.NamesCharset || ErrorNumberOf(e) != kUnknownCharacterSet) throw;
        c.SpecificOptions().SetValues("MySQL.Charset", "utf8");
        c.SetConnected(true);
    }
}

std::vector<std::string> Statements(const TOptions& o, const std::string& input) {
    std::vector<std::string> all;
    if (o.Scripts.empty()) return SplitStatements(input);
    for (const std::string& script : o.Scripts) {
        std::vector<std::string> part = SplitStatements(script);
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

int Run(const TOptions& o, const std::vector<std::string>& statements) {
    if (o.Verbose)
        TMySQLAPIDirect::SetQueryObserver([](std::string_view text) {
            std::cerr.write(text.data(), std::streamsize(text.size()));
            std::cerr << '\n';
            std::cerr.flush();
        });

    TComponent owner;
    // The provider component, as the service module holds one.
    TMySQLUniProvider* provider = owner.Create<TMySQLUniProvider>();
    TOptionPlan plan = PlanOptions(*provider, o.OptionLines);
    TUniConnection* c = owner.Create<TUniConnection>();
    c->SetName("C");
    Connect(*c, o, plan);

    if (o.Edit) {
        TUniQuery* q = owner.Create<TUniQuery>();
        q->SetName("Q");
        q->SetConnection(c);
        q->SpecificOptions().Assign(plan.Lines);
        if (o.Timeout >= 0) q->SpecificOptions().SetValues("MySQL.CommandTimeout", std::to_string(o.Timeout));
        q->SetSQLText(o.EditSelect);
        q->Open();
        q->Edit();
        for (const auto& [field, text] : o.Sets) q->FieldNamed(AnsiToUnicode(field))->SetAsString(text);
        q->SetRowsAffected(0);
        q->Post();
        std::cout << q->RowsAffected() << " rows affected\n";
        return 0;
    }

    TSqlToolSink out(stdout);
    TStatementRunner runner(*c, o, plan, out);
    for (const std::string& sql : statements) runner.Run(sql);
    return 0;
}

// The arguments are UTF-8 text: a UTF-8 session (the default) takes them as
// they are. Option lines that choose the character set (Charset,
// UseUnicode) make the 8-bit texts ANSI text, as the connection then reads
// them, and field names are looked up as ANSI text in every case.
void ArgumentsToSessionText(TOptions& o) {
    bool namesCharset = false;
    for (const std::string& line : o.OptionLines) {
        TOptionLine parts;
        if (SplitOptionLine(line, parts) && (SameText(parts.Name, "Charset") || SameText(parts.Name, "UseUnicode")))
            namesCharset = true;
    }
    for (auto& [field, text] : o.Sets) {
        field = Utf8ArgumentToAnsi(field);
        if (namesCharset) text = Utf8ArgumentToAnsi(text);
    }
    if (!namesCharset) return;
    for (std::string* text : {&o.Host, &o.User, &o.Password, &o.Database, &o.EditSelect}) *text = Utf8ArgumentToAnsi(*text);
    for (std::string& line : o.OptionLines) line = Utf8ArgumentToAnsi(line);
    for (std::string& script : o.Scripts) script = Utf8ArgumentToAnsi(script);
}

std::string ReadAll(std::FILE* stream) {
    std::string text;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, stream)) > 0) text.append(buffer, n);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    TOptions options;
    std::vector<std::string> statements;
    try {
        bool help = false, version = false;
        // The arguments as the system has them (on Windows: wide text, so
        // that no letter is lost to the ANSI code page), converted once to
        // what the session takes.
        std::vector<std::string> arguments = Utf8Arguments(argc, argv);
        std::vector<char*> utf8Argv;
        for (std::string& a : arguments) utf8Argv.push_back(a.data());
        options = ParseArgs(int(utf8Argv.size()), utf8Argv.data(), help, version);
        ArgumentsToSessionText(options);
        if (help) {
            std::cout << HelpText;
            return 0;
        }
        if (version) {
            std::cout << "orvane-sql " ORVANE_VERSION_TEXT ", MySQL client " << TMySQLAPIDirect::DirectClientVersion
                      << ", TLS " << TlsLibraryName() << ", crypto " << CryptoLibraryName() << '\n';
            return 0;
        }
        if (!options.Edit) {
            std::string input = options.Scripts.empty() && !StdInIsConsole() ? ReadAll(stdin) : std::string();
            statements = Statements(options, input);
            if (statements.empty())
                throw TUsageError("nothing to do: give -e SQL, statements on standard input, or --edit SELECT");
        }
    } catch (const TUsageError& e) {
        std::cerr << "orvane-sql: " << e.what() << "\nTry 'orvane-sql --help'.\n";
        return 2;
    }
    try {
        return Run(options, statements);
    } catch (const std::exception& e) {
        std::cout.flush();
        std::fflush(stdout);
        std::string line = ErrorLine(e);
        std::cerr.write(line.data(), std::streamsize(line.size()));
        return 1;
    }
}
