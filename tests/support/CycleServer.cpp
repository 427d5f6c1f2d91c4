#include "tests/support/CycleServer.h"

#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "tests/support/ScriptedPeer.h"
#include "tests/support/TestSystem.h"

namespace orvane::test {

namespace {

constexpr uint8_t kComQuit = 0x01;
constexpr uint8_t kComQuery = 0x03;
constexpr uint16_t kCapabilities = 0xA20F;  // long password, found rows, long flag, with db, 4.1, transactions, secure
constexpr uint16_t kNotNull = 1, kPrimaryKey = 2;
constexpr uint8_t kTypeVarString = 253;

TBytes Greeting() {
    TBytes s(20);
    // Scramble bytes run from 0x21 (i = 0) to 0x5A (i = 19), so none is zero and none can end the
    // string early; 8 of them go before the capability bytes and the other 12 after.
    for (size_t i = 0; i < s.size(); ++i) s[i] = uint8_t(0x21 + i * 3);
    TBytes g = Join({{10}, Bytes("5.5.5-10.11.99-Cycle"), {0}, {0x2B, 0, 0, 0}, TBytes(s.begin(), s.begin() + 8), {0}});
    g.insert(g.end(), {uint8_t(kCapabilities), uint8_t(kCapabilities >> 8), 33, 2, 0, 0, 0, 21});
    g.insert(g.end(), 10, 0);
    g.insert(g.end(), s.begin() + 8, s.end());
    g.push_back(0);
    return g;
}

// The one-byte length prefix suits texts of at most 250 bytes.
TBytes LenEnc(const std::string& s) { return Join({{uint8_t(s.size())}, Bytes(s)}); }

TBytes Ok(uint8_t affected = 0) { return {0x00, affected, 0x00, 0x02, 0x00, 0x00, 0x00}; }

TBytes Eof() { return {0xFE, 0, 0, 2, 0}; }

// A dotted IPv4 address in host byte order; false when it is not one.
bool ParseAddress(const std::string& text, uint32_t& address) {
    unsigned a, b, c, d;
    char end;
    if (std::sscanf(text.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &end) != 4 || a > 255 || b > 255 || c > 255 ||
        d > 255)
        return false;
    address = a << 24 | b << 16 | c << 8 | d;
    return true;
}

TBytes ColumnDef(const std::string& name, uint16_t flags) {
    const uint32_t length = 30;  // VARCHAR(10) in utf8
    // Catalog, schema, table, original table, name and original name, then the fixed part: 0x0C is
    // its length, then the charset, the 4-byte little-endian column length, the type, the 2-byte
    // flags and the zero decimals and filler.
    return Join({LenEnc("def"), LenEnc("vavurozovudu"), LenEnc("AYAR"), LenEnc("AYAR"), LenEnc(name), LenEnc(name),
                 {0x0C, 33, 0, uint8_t(length), 0, 0, 0, kTypeVarString, uint8_t(flags), uint8_t(flags >> 8), 0, 0,
                  0}});
}

}  // namespace

TCycleServer::TCycleServer(std::string address) : FAddress(std::move(address)) {
    uint32_t ip = 0;
    int port = 3306;
    // An unparsable address leaves FListen at -1, so the check below throws.
    if (ParseAddress(FAddress, ip)) FListen = ListenLoopback(port, 8, ip);
    if (FListen < 0) throw std::runtime_error("cycle server: cannot listen on " + FAddress + ":3306");
    FAcceptor = std::thread([this] { AcceptLoop(); });
}

TCycleServer::~TCycleServer() {
    // The acceptor is joined first, so no session can be added after the list is taken. The joins
    // then run outside FLock, because each Serve takes FLock on its way out and would block
    // forever.
    FStop = true;
    if (FAcceptor.joinable()) FAcceptor.join();
    std::vector<std::thread> sessions;
    {
        std::lock_guard<std::mutex> lock(FLock);
        sessions.swap(FSessions);
    }
    for (std::thread& t : sessions) t.join();
    CloseSocket(FListen);
}

std::string TCycleServer::TestAddress(int salt) {
    // ctest starts test programs side by side with neighbouring process ids:
    // each process has four addresses of its own, so pid + salt never meets
    // another process's address.
    int n = ProcessId() * 4 + salt % 4;
    return "127." + std::to_string(20 + n % 200) + "." + std::to_string(n / 200 % 250) + ".1";
}

void TCycleServer::SetSilentOn(const std::string& statementStart) {
    std::lock_guard<std::mutex> lock(FLock);
    FSilentOn = statementStart;
}

void TCycleServer::SetFlag(const std::string& a40) {
    std::lock_guard<std::mutex> lock(FLock);
    FFlag = a40;
}

std::string TCycleServer::Flag() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FFlag;
}

int TCycleServer::Sessions() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FSessionCount;
}

int TCycleServer::Unanswered() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FUnanswered;
}

std::vector<std::string> TCycleServer::Statements() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FStatements;
}

bool TCycleServer::WaitFor(int timeoutMs, const std::function<bool()>& condition) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // The condition runs without FLock, since it usually calls the locked accessors and
        // std::mutex is not recursive. The 50 ms cap on each wait bounds the delay when a notify
        // falls between the check and the wait.
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::unique_lock<std::mutex> lock(FLock);
        FChanged.wait_for(lock, std::chrono::milliseconds(50));
    }
}

void TCycleServer::AcceptLoop() {
    while (!FStop) {
        // Polling in 50 ms steps lets the loop notice FStop without a connection arriving.
        if (WaitReadable(FListen, 50) <= 0) continue;
        int s = AcceptConnection(FListen);
        if (s < 0) continue;
        std::lock_guard<std::mutex> lock(FLock);
        ++FSessionCount;
        FSessions.emplace_back([this, s] { Serve(s); });
        FChanged.notify_all();
    }
}

void TCycleServer::Serve(int socket) {
    // Reads exactly n bytes; false when the client went away or the server stops.
    auto receive = [&](size_t n, TBytes& out) {
        out.resize(n);
        size_t done = 0;
        while (done < n) {
            if (FStop) return false;
            int r = WaitReadable(socket, 50);
            if (r < 0) return false;
            if (r == 0) continue;
            long got = ReceiveSome(socket, out.data() + done, n - done);
            if (got <= 0) return false;
            done += size_t(got);
        }
        return true;
    };
    auto receivePacket = [&](TBytes& payload) {
        TBytes header;
        if (!receive(4, header)) return false;
        // The header's first three bytes are the little-endian payload length, so 05 00 00 00
        // reads 5 bytes. The sequence byte is not checked.
        return receive(size_t(header[0]) | size_t(header[1]) << 8 | size_t(header[2]) << 16, payload);
    };
    auto send = [&](uint8_t seq, const TBytes& payload) {
        TBytes bytes = MySqlPacket(seq, payload);
        return SendAll(socket, bytes.data(), bytes.size());
    };

    TBytes login, packet;
    // The login packet is read but not checked, and any client is accepted with an OK whose
    // sequence is 2.
    bool alive = send(0, Greeting()) && receivePacket(login) && send(2, Ok());
    // The session ends on COM_QUIT, an empty packet, a failed send or a closed connection. Other
    // commands such as ping get a bare OK.
    while (alive && receivePacket(packet) && !packet.empty() && packet[0] != kComQuit) {
        if (packet[0] != kComQuery) {
            alive = send(1, Ok());
            continue;
        }
        std::string text(packet.begin() + 1, packet.end());
        bool silent;
        std::string flag;
        {
            std::lock_guard<std::mutex> lock(FLock);
            FStatements.push_back(text);
            // rfind(x, 0) == 0 tests whether text starts with x. The statement is recorded and
            // counted before any answer, so tests can wait for it.
            silent = !FSilentOn.empty() && text.rfind(FSilentOn, 0) == 0;
            if (silent) ++FUnanswered;
            flag = FFlag;
            FChanged.notify_all();
        }
        if (silent) {
            // Never answered: wait for the client to give up.
            TBytes rest;
            // Reading one byte at a time until the client closes or the server stops keeps the
            // session open and unanswered.
            while (receive(1, rest)) {
            }
            break;
        }
        if (text.rfind("Select ", 0) == 0) {
            uint8_t seq = 1;
            // One result set per SELECT, whatever its WHERE: column count 2, two column
            // definitions, EOF, the single row ("0", flag) and EOF, with sequence numbers 1 to 6.
            alive = send(seq++, {2}) && send(seq++, ColumnDef("ROWNO", kNotNull | kPrimaryKey)) &&
                    send(seq++, ColumnDef("A40", 0)) && send(seq++, Eof()) &&
                    send(seq++, Join({LenEnc("0"), LenEnc(flag)})) && send(seq++, Eof());
        } else {
            const std::string set = "A40 = '";
            size_t at = text.find(set);
            // Only an UPDATE containing A40 = '...' changes the flag. The new value is the text up
            // to the next quote.
            if (text.rfind("UPDATE", 0) == 0 && at != std::string::npos) {
                size_t end = text.find('\'', at + set.size());
                std::lock_guard<std::mutex> lock(FLock);
                FFlag = text.substr(at + set.size(), end - at - set.size());
            }
            // SET statements report no affected rows, and every other non-SELECT reports one.
            alive = send(1, text.rfind("SET ", 0) == 0 ? Ok() : Ok(1));
        }
    }
    CloseSocket(socket);
    std::lock_guard<std::mutex> lock(FLock);
    // A final notify lets WaitFor callers see that the session has ended.
    FChanged.notify_all();
}

}  // namespace orvane::test
