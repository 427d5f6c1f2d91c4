// Compares our protocol client with MariaDB Connector/C on the same server:
//   fetch: a 1,000,000-row result read with use_result + fetch_row, every
//          value touched;
//   cycle: 1000 x (connect and login, "SET NAMES utf8", one-row SELECT,
//          one-row UPDATE, COM_QUIT);
//   store: the same result opened into our record store by the MySQL record
//          set (UseUnicode, fetch all: every value converted) against
//          mysql_store_result with every value walked;
//   fleet: 8 threads in one process, each running 250 cycles as above on
//          connections of its own (its own row to update): the total wall
//          and CPU time, so that anything the sessions of a process share
//          shows;
//   tls_fetch, tls_cycle: fetch and cycle over TLS, against a second server
//          that offers TLS (ORVANE_BENCH_TLS_PORT, its CA in
//          ORVANE_BENCH_TLS_DIR/ca.pem; bench/run starts one), both clients
//          checking the server's certificate against the CA and asking for
//          the same cipher (--tls-cipher, ECDHE-RSA-AES256-GCM-SHA384 by
//          default); the run stops when the two sessions' ciphers differ.
// Every measurement runs in a child process of its own, so CPU time and peak
// memory belong to one client only; the sides alternate (the cycles in ten
// pieces each, a fetch in four) and the median of the repeats is reported as
//   NAME ratio=R ours=X peer=Y unit=U      (ratio = ours / peer)
// for NAME_cpu, _user_cpu, _system_cpu, _wall, _peak_memory and _waits (the
// times the client slept waiting, mostly for the server's next write).
//
// Usage: bench_MySqlClient [--rows N] [--cycles N] [--fleet-cycles N (250 per thread)] [--repeat N (15)]
//                          [--only fetch|cycle|store|fleet|tls] [--verbose 1] [--tls-cipher NAME]
//                          [--profile ours|peer]  (one side of --only, once, alone: for perf)
// The server comes from the test database environment (ORVANE_TEST_DB_*).

// Our headers first: Connector/C defines macros with the same names as our
// constants (CLIENT_FOUND_ROWS, NOT_NULL_FLAG, ...).
#include "data/mysql/MyClasses.h"
#include "data/mysql/MyClassesRecordset.h"
#include "data/mysql/MySqlApiDirect.h"

#include <mysql.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

struct TConfig {
    std::string Host = "127.0.0.1", User = "root", Password, Database = "vavurozovudu";
    unsigned Port = 3306;
    long Rows = 1000000;
    int Cycles = 1000;
    int FleetCycles = 250;  // per thread
    int Repeat = 15;
    std::string Only;
    bool Verbose = false;  // every measurement on stderr
    std::string Profile;   // ours|peer: run that side of --only once, alone
    unsigned TlsPort = 0;  // the server that offers TLS; 0: no TLS figures
    std::string TlsCA;
    std::string TlsCipher = "ECDHE-RSA-AES256-GCM-SHA384";
};

// Set while the TLS figures run: both clients connect to Config.TlsPort
// with the CA and the cipher.
bool UseTls = false;

TConfig Config;
// Cycles run by one child: the cycle figure is the sum of Pieces children
// per side, taken in alternation, so a load swing on the machine hits both
// sides alike.
int CyclesPerChild = 0;
const int Pieces = 10;
// One read of the fetch result costs the client well under a tenth of a
// second of CPU, most of it waiting for the server's next write; a single
// child per side left the figure swinging between 0.4 and 0.9 from run to
// run. Four alternating children per side keep it within about a tenth.
const int FetchPieces = 4;
const int FleetThreads = 8;

// Runs cycle(thread) FleetCycles times on each of FleetThreads threads.
template <class Cycle>
long long InThreads(Cycle cycle) {
    std::atomic<long long> check{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < FleetThreads; ++t)
        threads.emplace_back([&check, cycle, t] {
            long long own = 0;
            for (int k = 0; k < Config.FleetCycles; ++k) own += cycle(t + 1);
            check += own;
        });
    for (auto& t : threads) t.join();
    return check;
}

struct TMeasure {
    double Cpu = 0;   // seconds, user + system
    double User = 0;  // seconds
    double System = 0;
    double Wall = 0;  // seconds
    long PeakKB = 0;
    double Waits = 0;  // voluntary context switches: the times the client slept
    long long Check = 0;  // what the work computed, to compare both sides
};

const unsigned long Flags = CLIENT_FOUND_ROWS | CLIENT_MULTI_STATEMENTS;

[[noreturn]] void Die(const std::string& what) {
    std::fprintf(stderr, "bench: %s\n", what.c_str());
    std::exit(2);
}

// ------------------------------------------------------------------ peer

MYSQL* PeerConnect() {
    MYSQL* m = mysql_init(nullptr);
    unsigned timeout = 15;
    mysql_options(m, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    mysql_options(m, MYSQL_SET_CHARSET_NAME, "utf8");
    if (UseTls) {
        mysql_ssl_set(m, nullptr, nullptr, Config.TlsCA.c_str(), nullptr, Config.TlsCipher.c_str());
        my_bool verify = 1;
        mysql_options(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify);
        // Connector/C applies a TLS 1.2 cipher name to TLS 1.2 only and
        // would still choose TLS 1.3 with its own suite; ours leaves 1.3 out
        // for such a list. Both then use the named cipher.
        if (Config.TlsCipher.rfind("TLS_", 0) != 0) mysql_options(m, MYSQL_OPT_TLS_VERSION, "TLSv1.2");
    }
    if (!mysql_real_connect(m, Config.Host.c_str(), Config.User.c_str(), Config.Password.c_str(),
                            Config.Database.c_str(), UseTls ? Config.TlsPort : Config.Port, nullptr, Flags))
        Die(std::string("peer connect: ") + mysql_error(m));
    return m;
}

void PeerQuery(MYSQL* m, const std::string& sql) {
    if (mysql_real_query(m, sql.data(), sql.size()) != 0) Die(std::string("peer query: ") + mysql_error(m));
}

long long PeerFetch() {
    MYSQL* m = PeerConnect();
    PeerQuery(m, "SELECT id, name, amount, created FROM orvane_bench_fetch");
    MYSQL_RES* res = mysql_use_result(m);
    unsigned n = mysql_num_fields(res);
    long long check = 0;
    while (MYSQL_ROW row = mysql_fetch_row(res)) {
        unsigned long* lengths = mysql_fetch_lengths(res);
        for (unsigned i = 0; i < n; ++i)
            if (row[i] && lengths[i]) check += (long long)lengths[i] + (unsigned char)row[i][0] + (unsigned char)row[i][lengths[i] - 1];
    }
    if (mysql_errno(m)) Die(std::string("peer fetch: ") + mysql_error(m));
    mysql_free_result(res);
    mysql_close(m);
    return check;
}

// The check both store sides compute: rows + sum of id + characters of the
// names (ASCII) + sum of the amounts' whole parts + sum of the seconds.
long long PeerStore() {
    MYSQL* m = PeerConnect();
    PeerQuery(m, "SELECT id, name, amount, created FROM orvane_bench_fetch");
    MYSQL_RES* res = mysql_store_result(m);
    if (!res) Die(std::string("peer store: ") + mysql_error(m));
    long long check = 0;
    while (MYSQL_ROW row = mysql_fetch_row(res)) {
        unsigned long* lengths = mysql_fetch_lengths(res);
        check += 1 + std::atoll(row[0]);
        if (row[1]) check += (long long)lengths[1];
        if (row[2]) check += (long long)std::atof(row[2]);
        if (row[3]) check += std::atoi(row[3] + 17);
    }
    mysql_free_result(res);
    mysql_close(m);
    return check;
}

// One cycle on the row `id`.
long long PeerCycle(int id) {
    long long check = 0;
    std::string row = std::to_string(id);
    MYSQL* m = PeerConnect();
    PeerQuery(m, "SET NAMES utf8");
    PeerQuery(m, "SELECT id, v FROM orvane_bench_cycle WHERE id = " + row);
    MYSQL_RES* res = mysql_use_result(m);
    while (MYSQL_ROW row = mysql_fetch_row(res)) check += row[1] ? row[1][0] : 0;
    mysql_free_result(res);
    PeerQuery(m, "UPDATE orvane_bench_cycle SET v = '1' WHERE id = " + row);
    check += (long long)mysql_affected_rows(m);
    mysql_close(m);
    return check;
}

long long PeerCycles() {
    long long check = 0;
    for (int c = 0; c < CyclesPerChild; ++c) check += PeerCycle(1);
    return check;
}

long long PeerFleet() {
    return InThreads([](int id) {
        mysql_thread_init();
        long long check = PeerCycle(id);
        mysql_thread_end();
        return check;
    });
}

// ------------------------------------------------------------------ ours

orvane::TMySQLAPIDirect& Api() { return *orvane::MyAPIDirect(); }

std::unique_ptr<orvane::TMySqlSession> OurConnect() {
    auto m = Api().mysql_init();
    Api().mysql_options(m.get(), orvane::MYSQL_OPT_CONNECT_TIMEOUT, 15);
    Api().mysql_options(m.get(), orvane::MYSQL_SET_CHARSET_NAME, "utf8");
    if (UseTls) Api().mysql_ssl_set(m.get(), "", "", Config.TlsCA, "", Config.TlsCipher);
    if (!Api().mysql_real_connect(m.get(), Config.Host, Config.User, Config.Password, Config.Database,
                                  UseTls ? Config.TlsPort : Config.Port, "", uint32_t(Flags)))
        Die("our connect: " + Api().mysql_error(m.get()));
    return m;
}

void OurQuery(orvane::TMySqlSession* m, const std::string& sql) {
    if (Api().mysql_real_query(m, sql.data(), (unsigned long)sql.size()) != 0) Die("our query: " + Api().mysql_error(m));
}

long long OurFetch() {
    orvane::TMySQLAPI& api = Api();  // the provider keeps this pointer too
    auto m = OurConnect();
    OurQuery(m.get(), "SELECT id, name, amount, created FROM orvane_bench_fetch");
    auto res = api.mysql_use_result(m.get());
    long long check = 0;
    while (orvane::TMySqlBinds* row = api.mysql_fetch_row(res.get())) {
        const uint8_t* buffer = row->Buffer();
        for (int i = 0; i < row->Count(); ++i) {
            const orvane::TMySqlBind& b = (*row)[i];
            if (!b.IsNull && b.Length)
                check += b.Length + buffer[b.Offset] + buffer[b.Offset + b.Length - 1];
        }
    }
    if (Api().mysql_errno(m.get())) Die("our fetch: " + Api().mysql_error(m.get()));
    Api().mysql_free_result(std::move(res));
    Api().mysql_close(std::move(m));
    return check;
}

long long OurStore() {
    using namespace orvane;
    TMySQLConnection c;
    c.SetNumberedValue(TMySQLConnection::prDecimalMapping, true);
    c.SetNumberedValue(TMySQLConnection::prUseUnicode, true);
    c.SetNumberedValue(TCRConnection::prPort, int(Config.Port));
    c.SetNumberedValue(TCRConnection::prDatabase, Config.Database);
    c.SetServer(Config.Host);
    c.SetUsername(Config.User);
    c.SetPassword(Config.Password);
    c.Connect("");
    TMySQLRecordset rs;
    rs.SetConnection(&c);
    rs.GetCommand()->AssignSQL("SELECT id, name, amount, created FROM orvane_bench_fetch");
    rs.Open();
    const TFieldDesc &id = *rs.Field(1), &name = *rs.Field(2), &amount = *rs.Field(3), &created = *rs.Field(4);
    long long check = 0;
    for (TItemHeader* item = rs.FirstItem(); item; item = item->next) {
        const uint8_t* rec = TBlockManager::ItemRecord(item);
        int32_t i;
        std::memcpy(&i, rec + id.offset, 4);
        check += 1 + i;
        if (!rs.GetNull(2, rec)) {
            auto* w = reinterpret_cast<const char16_t*>(rs.GetHeapData(name, rec));
            check += (long long)std::char_traits<char16_t>::length(w);
        }
        double a, t;
        std::memcpy(&a, rec + amount.offset, 8);
        std::memcpy(&t, rec + created.offset, 8);
        if (!rs.GetNull(3, rec)) check += (long long)a;
        if (!rs.GetNull(4, rec)) check += std::llround((t - std::floor(t)) * 86400.0) % 60;
    }
    rs.Close();
    c.Disconnect();
    return check;
}

long long OurCycle(int id) {
    long long check = 0;
    std::string row = std::to_string(id);
    auto m = OurConnect();
    OurQuery(m.get(), "SET NAMES utf8");
    OurQuery(m.get(), "SELECT id, v FROM orvane_bench_cycle WHERE id = " + row);
    auto res = Api().mysql_use_result(m.get());
    while (orvane::TMySqlBinds* row = Api().mysql_fetch_row(res.get()))
        check += (*row)[1].IsNull ? 0 : row->Buffer()[(*row)[1].Offset];
    Api().mysql_free_result(std::move(res));
    OurQuery(m.get(), "UPDATE orvane_bench_cycle SET v = '1' WHERE id = " + row);
    check += Api().mysql_affected_rows(m.get());
    Api().mysql_close(std::move(m));
    return check;
}

long long OurCycles() {
    long long check = 0;
    for (int c = 0; c < CyclesPerChild; ++c) check += OurCycle(1);
    return check;
}

long long OurFleet() { return InThreads(OurCycle); }

// ------------------------------------------------------------ measuring

double Seconds(const timeval& tv) { return double(tv.tv_sec) + double(tv.tv_usec) / 1e6; }

// Runs the work in a child process and returns what it measured.
TMeasure InChild(long long (*work)()) {
    int fds[2];
    if (pipe(fds) != 0) Die("pipe");
    pid_t pid = fork();
    if (pid < 0) Die("fork");
    if (pid == 0) {
        close(fds[0]);
        rusage before{}, after{};
        getrusage(RUSAGE_SELF, &before);
        auto start = std::chrono::steady_clock::now();
        TMeasure m;
        m.Check = work();
        m.Wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        getrusage(RUSAGE_SELF, &after);
        m.User = Seconds(after.ru_utime) - Seconds(before.ru_utime);
        m.System = Seconds(after.ru_stime) - Seconds(before.ru_stime);
        m.Cpu = m.User + m.System;
        m.PeakKB = after.ru_maxrss;
        m.Waits = double(after.ru_nvcsw - before.ru_nvcsw);
        if (write(fds[1], &m, sizeof m) != ssize_t(sizeof m)) _exit(3);
        _exit(0);
    }
    close(fds[1]);
    TMeasure m;
    ssize_t n = read(fds[0], &m, sizeof m);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (n != ssize_t(sizeof m) || !WIFEXITED(status) || WEXITSTATUS(status) != 0) Die("child failed");
    return m;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void Print(const char* name, double ours, double peer, const char* unit) {
    std::printf("%s ratio=%.3f ours=%.4f peer=%.4f unit=%s\n", name, peer > 0 ? ours / peer : 0.0, ours, peer, unit);
    std::fflush(stdout);
}

// Runs the work in pieces children per side, alternating, and adds them up.
void InPieces(long long (*ours)(), long long (*peer)(), int pieces, bool oursFirst, TMeasure& a, TMeasure& b) {
    a = TMeasure{};
    b = TMeasure{};
    for (int k = 0; k < pieces; ++k) {
        TMeasure x, y;
        if ((k % 2 == 0) == oursFirst) {
            x = InChild(ours);
            y = InChild(peer);
        } else {
            y = InChild(peer);
            x = InChild(ours);
        }
        for (auto [sum, m] : {std::pair<TMeasure*, TMeasure*>{&a, &x}, {&b, &y}}) {
            sum->Cpu += m->Cpu;
            sum->User += m->User;
            sum->System += m->System;
            sum->Wall += m->Wall;
            sum->PeakKB = std::max(sum->PeakKB, m->PeakKB);
            sum->Waits += m->Waits;
            sum->Check += m->Check;
        }
    }
}

void Compare(const char* name, long long (*ours)(), long long (*peer)(), int pieces) {
    std::vector<double> oc, pc, ou, pu, os, ps, ow, pw, om, pm, oz, pz;
    long long ourCheck = 0, peerCheck = 0;
    for (int r = 0; r < Config.Repeat; ++r) {
        // Alternate which side goes first so neither profits from a warm
        // server more than the other.
        TMeasure a, b;
        InPieces(ours, peer, pieces, r % 2 == 0, a, b);
        if (Config.Verbose)
            std::fprintf(stderr, "%s #%d ours cpu=%.4f wall=%.4f  peer cpu=%.4f wall=%.4f\n", name, r, a.Cpu, a.Wall,
                         b.Cpu, b.Wall);
        oc.push_back(a.Cpu);
        pc.push_back(b.Cpu);
        ou.push_back(a.User);
        pu.push_back(b.User);
        os.push_back(a.System);
        ps.push_back(b.System);
        ow.push_back(a.Wall);
        pw.push_back(b.Wall);
        om.push_back(double(a.PeakKB));
        pm.push_back(double(b.PeakKB));
        oz.push_back(a.Waits);
        pz.push_back(b.Waits);
        ourCheck = a.Check;
        peerCheck = b.Check;
    }
    if (ourCheck != peerCheck)
        Die(std::string(name) + ": the two clients read different data (" + std::to_string(ourCheck) +
            " vs " + std::to_string(peerCheck) + ")");
    std::string n = name;
    Print((n + "_cpu").c_str(), Median(oc), Median(pc), "s");
    Print((n + "_user_cpu").c_str(), Median(ou), Median(pu), "s");
    Print((n + "_system_cpu").c_str(), Median(os), Median(ps), "s");
    Print((n + "_wall").c_str(), Median(ow), Median(pw), "s");
    Print((n + "_peak_memory").c_str(), Median(om), Median(pm), "KB");
    Print((n + "_waits").c_str(), Median(oz), Median(pz), "sleeps");
}

// Creates the tables the work reads, with the peer client (independent of
// the code under test).
void Prepare() {
    MYSQL* m = PeerConnect();
    PeerQuery(m, "CREATE TABLE IF NOT EXISTS orvane_bench_fetch (id INT PRIMARY KEY, name VARCHAR(40), "
                 "amount DECIMAL(12,2), created DATETIME)");
    PeerQuery(m, "SELECT COUNT(*) FROM orvane_bench_fetch");
    MYSQL_RES* res = mysql_store_result(m);
    long count = std::atol(mysql_fetch_row(res)[0]);
    mysql_free_result(res);
    if (count != Config.Rows) {
        PeerQuery(m, "TRUNCATE orvane_bench_fetch");
        PeerQuery(m, "INSERT INTO orvane_bench_fetch SELECT seq, CONCAT('name of row ', seq, IF(seq % 7 = 0, "
                     "' with a longer tail', '')), (seq % 100000) / 100 + 0.25, "
                     "'2024-01-01 00:00:00' + INTERVAL seq SECOND FROM seq_1_to_" + std::to_string(Config.Rows));
        PeerQuery(m, "UPDATE orvane_bench_fetch SET name = NULL WHERE id % 13 = 0");
    }
    PeerQuery(m, "CREATE TABLE IF NOT EXISTS orvane_bench_cycle (id INT PRIMARY KEY, v VARCHAR(10))");
    PeerQuery(m, "INSERT IGNORE INTO orvane_bench_cycle VALUES (1, '1'), (2, '1'), (3, '1'), (4, '1'), (5, '1'), "
                 "(6, '1'), (7, '1'), (8, '1')");
    mysql_close(m);
}

// The cipher of each client's session on the TLS server; the figures are
// only comparable when they agree.
void CheckTlsCiphers() {
    MYSQL* m = PeerConnect();
    PeerQuery(m, "SHOW SESSION STATUS LIKE 'Ssl_cipher'");
    MYSQL_RES* res = mysql_store_result(m);
    MYSQL_ROW row = mysql_fetch_row(res);
    std::string peer = row && row[1] ? row[1] : "";
    mysql_free_result(res);
    mysql_close(m);
    auto ours = OurConnect();
    OurQuery(ours.get(), "SHOW SESSION STATUS LIKE 'Ssl_cipher'");
    auto ourRes = Api().mysql_use_result(ours.get());
    std::string cipher;
    while (orvane::TMySqlBinds* r = Api().mysql_fetch_row(ourRes.get())) cipher = Api().ValueAsString(r, 1);
    Api().mysql_free_result(std::move(ourRes));
    Api().mysql_close(std::move(ours));
    if (peer.empty() || cipher != peer) Die("TLS ciphers differ: ours '" + cipher + "', peer '" + peer + "'");
    std::printf("tls_cipher %s (both clients)\n", cipher.c_str());
    std::fflush(stdout);
}

// Runs one side of one figure once, in one child, so that a profiler run on
// this program sees that side alone.
int Profile() {
    struct TWork {
        const char* name;
        long long (*ours)();
        long long (*peer)();
    };
    static const TWork works[] = {{"fetch", OurFetch, PeerFetch},
                                  {"store", OurStore, PeerStore},
                                  {"cycle", OurCycles, PeerCycles},
                                  {"fleet", OurFleet, PeerFleet}};
    CyclesPerChild = Config.Cycles;
    for (const TWork& w : works)
        if (Config.Only == w.name && (Config.Profile == "ours" || Config.Profile == "peer")) {
            TMeasure m = InChild(Config.Profile == "ours" ? w.ours : w.peer);
            std::printf("%s %s cpu=%.4f user=%.4f system=%.4f wall=%.4f peak=%ldKB waits=%.0f check=%lld\n", w.name,
                        Config.Profile.c_str(), m.Cpu, m.User, m.System, m.Wall, m.PeakKB, m.Waits, m.Check);
            return 0;
        }
    Die("--profile needs ours or peer and one --only figure");
}

}  // namespace

int main(int argc, char** argv) {
    auto env = [](const char* name, const std::string& fallback) {
        const char* v = std::getenv(name);
        return v && *v ? std::string(v) : fallback;
    };
    Config.Host = env("ORVANE_TEST_DB_HOST", Config.Host);
    Config.Port = unsigned(std::atoi(env("ORVANE_TEST_DB_PORT", "3306").c_str()));
    Config.User = env("ORVANE_TEST_DB_USER", Config.User);
    Config.Password = env("ORVANE_TEST_DB_PASSWORD", "");
    Config.Database = env("ORVANE_TEST_DB_NAME", Config.Database);
    Config.TlsPort = unsigned(std::atoi(env("ORVANE_BENCH_TLS_PORT", "0").c_str()));
    Config.TlsCA = env("ORVANE_BENCH_TLS_DIR", "") + "/ca.pem";
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--rows") Config.Rows = std::atol(argv[i + 1]);
        else if (a == "--cycles") Config.Cycles = std::atoi(argv[i + 1]);
        else if (a == "--repeat") Config.Repeat = std::atoi(argv[i + 1]);
        else if (a == "--fleet-cycles") Config.FleetCycles = std::atoi(argv[i + 1]);
        else if (a == "--only") Config.Only = argv[i + 1];
        else if (a == "--verbose") Config.Verbose = std::atoi(argv[i + 1]) != 0;
        else if (a == "--profile") Config.Profile = argv[i + 1];
        else if (a == "--tls-cipher") Config.TlsCipher = argv[i + 1];
        else Die("unknown option " + a);
    }
    mysql_library_init(0, nullptr, nullptr);  // before any thread connects
    if (Config.Only == "tls") {
        if (Config.TlsPort == 0) Die("--only tls needs ORVANE_BENCH_TLS_PORT and ORVANE_BENCH_TLS_DIR (bench/run)");
    } else {
        Prepare();
    }
    if (!Config.Profile.empty()) return Profile();
    if (Config.Only.empty() || Config.Only == "fetch") Compare("fetch", OurFetch, PeerFetch, 4);
    if (Config.Only.empty() || Config.Only == "store") Compare("store", OurStore, PeerStore, 1);
    if (Config.Only.empty() || Config.Only == "cycle") {
        int pieces = Config.Cycles % Pieces == 0 ? Pieces : 1;
        CyclesPerChild = Config.Cycles / pieces;
        Compare("cycle", OurCycles, PeerCycles, pieces);
    }
    if (Config.Only.empty() || Config.Only == "fleet") Compare("fleet", OurFleet, PeerFleet, 1);
    if ((Config.Only.empty() || Config.Only == "tls") && Config.TlsPort != 0) {
        UseTls = true;
        Prepare();
        CheckTlsCiphers();
        Compare("tls_fetch", OurFetch, PeerFetch, FetchPieces);
        int pieces = Config.Cycles % Pieces == 0 ? Pieces : 1;
        CyclesPerChild = Config.Cycles / pieces;
        Compare("tls_cycle", OurCycles, PeerCycles, pieces);
    }
    return 0;
}
