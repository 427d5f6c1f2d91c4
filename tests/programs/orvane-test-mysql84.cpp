// A MySQL 8.4-style server for the login tests: it greets with
// caching_sha2_password, offers TLS, knows accounts of the three current
// methods (caching_sha2_password with a cache that starts empty,
// sha256_password, mysql_native_password), hands out its RSA public key,
// refuses a login without CLIENT_PLUGIN_AUTH (1251), a wrong password
// (1045) and, under --require-secure-transport, a plain connection (3159).
// After a login it logs in to a real server (--relay-port, with the native
// method) and relays the command phase to it byte for byte.
//
//   orvane-test-mysql84 --cert FILE --key FILE --relay-port N --relay-user U
//       --relay-password P --account NAME:METHOD:PASSWORD ...
//       [--require-secure-transport] [--no-tls] [--public-key-out FILE]
//       [--address A.B.C.D] [--port N]
//
// It listens on 127.0.0.1 (or the loopback address given) on a free port
// (or the one given) and prints "port N" on a line of
// its own, and ends when its standard input closes; SIGUSR1 empties the caching_sha2_password cache (as a restart
// of the server would). Linux only; it uses OpenSSL directly.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>

#include <atomic>
#include <cstdint>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using TBytes = std::vector<uint8_t>;

// An account's authentication method name and its clear password, split out of --account
// NAME:METHOD:PASSWORD by main.
struct TAccount {
    std::string Plugin, Password;
};

// Filled in by main before the listener opens or any connection thread starts, and only read
// afterwards.
struct TConfig {
    std::string Cert, Key, RelayUser, RelayPassword, PublicKeyOut;
    int RelayPort = 0;
    std::string Address = "127.0.0.1";
    int Port = 0;
    bool RequireSecure = false;
    bool Tls = true;
    std::map<std::string, TAccount> Accounts;
};

TConfig Config;
SSL_CTX* TlsContext = nullptr;
EVP_PKEY* RsaKey = nullptr;
std::string PublicPem;
std::mutex CacheLock;
std::set<std::string> Cache;  // users whose password the server has seen (guarded by CacheLock)
// Set by the SIGUSR1 handler, which does nothing else; the next caching_sha2_password login takes
// it with exchange and clears Cache under CacheLock.
std::atomic<bool> FlushCache{false};
// Connection ids for the greeting start at 100; the atomic increment gives each concurrent
// connection its own id.
std::atomic<uint32_t> NextThreadId{100};

// Capability bits of the client/server protocol; the greeting sends the low 16 bits and the high
// 16 bits in two separate fields.
constexpr uint32_t LONG_PASSWORD = 0x1, FOUND_ROWS = 0x2, LONG_FLAG = 0x4, CONNECT_WITH_DB = 0x8,
                   LOCAL_FILES = 0x80, PROTOCOL_41 = 0x200, INTERACTIVE = 0x400, SSL_FLAG = 0x800,
                   TRANSACTIONS = 0x2000, SECURE_CONNECTION = 0x8000, MULTI_STATEMENTS = 0x10000,
                   MULTI_RESULTS = 0x20000, PS_MULTI_RESULTS = 0x40000, PLUGIN_AUTH = 0x80000,
                   CONNECT_ATTRS = 0x100000, PLUGIN_AUTH_LENENC = 0x200000;

// One side of a conversation: a socket, with TLS once started.
struct TConn {
    int Fd = -1;
    SSL* Tls = nullptr;
    // Sequence id: ReadPacket sets it to the received id plus one, so the next WritePacket answers
    // in order; WritePacket then increments it for each further packet.
    uint8_t Seq = 0;

    // Loops because recv and SSL_read may return fewer bytes than asked; end of stream or an error
    // gives false.
    bool ReadExact(uint8_t* p, size_t n) {
        while (n > 0) {
            long got = Tls ? SSL_read(Tls, p, int(n)) : ::recv(Fd, p, n, 0);
            if (got <= 0) return false;
            p += got;
            n -= size_t(got);
        }
        return true;
    }
    bool WriteAll(const uint8_t* p, size_t n) {
        while (n > 0) {
            // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE; the TLS path
            // relies on main ignoring SIGPIPE.
            long put = Tls ? SSL_write(Tls, p, int(n)) : ::send(Fd, p, n, MSG_NOSIGNAL);
            if (put <= 0) return false;
            p += put;
            n -= size_t(put);
        }
        return true;
    }
    bool ReadPacket(TBytes& payload) {
        uint8_t h[4];
        if (!ReadExact(h, 4)) return false;
        // Header is a 3-byte little-endian length and a sequence byte, e.g. 05 00 00 03 means a
        // 5-byte payload, and Seq becomes 4.
        size_t n = h[0] | h[1] << 8 | h[2] << 16;
        Seq = uint8_t(h[3] + 1);
        payload.resize(n);
        return ReadExact(payload.data(), n);
    }
    bool WritePacket(const TBytes& payload) {
        TBytes b = {uint8_t(payload.size()), uint8_t(payload.size() >> 8), uint8_t(payload.size() >> 16), Seq++};
        b.insert(b.end(), payload.begin(), payload.end());
        return WriteAll(b.data(), b.size());
    }
    // Resets both members, so a second call does nothing.
    void Close() {
        if (Tls) {
            SSL_shutdown(Tls);
            SSL_free(Tls);
            Tls = nullptr;
        }
        if (Fd >= 0) ::close(Fd);
        Fd = -1;
    }
};

void Put(TBytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }
// Appends the n low bytes of v, least significant first, e.g. PutLe(b, 0x1234, 2) appends 34 12.
void PutLe(TBytes& b, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// OK packet: header 0, zero affected rows, zero insert id, status word 2 little-endian, zero
// warnings.
TBytes Ok() { return {0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00}; }
// 4.1-style ERR packet: 0xFF, code little-endian, '#', SQL state, message; Err(1045, "28000", ...)
// starts FF 15 04 23 32.
TBytes Err(uint16_t code, const std::string& state, const std::string& text) {
    TBytes b = {0xFF};
    PutLe(b, code, 2);
    Put(b, "#" + state + text);
    return b;
}

// Hashes the concatenation a||b; b defaults to empty so a single argument hashes a alone.
TBytes Sha1(const TBytes& a, const TBytes& b = {}) {
    TBytes in = a;
    in.insert(in.end(), b.begin(), b.end());
    TBytes out(20);
    SHA1(in.data(), in.size(), out.data());
    return out;
}
TBytes Sha256(const TBytes& a, const TBytes& b = {}) {
    TBytes in = a;
    in.insert(in.end(), b.begin(), b.end());
    TBytes out(32);
    SHA256(in.data(), in.size(), out.data());
    return out;
}
TBytes Text(const std::string& s) { return TBytes(s.begin(), s.end()); }

// Native token is SHA1(pw) XOR SHA1(nonce || SHA1(SHA1(pw))); an empty password gives an empty
// token.
TBytes NativeToken(const std::string& password, const TBytes& nonce) {
    if (password.empty()) return {};
    TBytes s1 = Sha1(Text(password)), s2 = Sha1(s1), t = Sha1(nonce, s2);
    for (size_t i = 0; i < 20; ++i) t[i] ^= s1[i];
    return t;
}
// Fast-auth scramble is SHA256(pw) XOR SHA256(SHA256(SHA256(pw)) || nonce); here the nonce comes
// after the hash, the reverse of the native token.
TBytes Sha2Scramble(const std::string& password, const TBytes& nonce) {
    if (password.empty()) return {};
    TBytes s1 = Sha256(Text(password)), s2 = Sha256(s1), s3 = Sha256(s2, nonce);
    for (size_t i = 0; i < 32; ++i) s3[i] ^= s1[i];
    return s3;
}

// RSA-OAEP decryption of what the client sent, XORed back with the nonce;
// false when it does not decrypt.
bool RsaPassword(const TBytes& cipher, const TBytes& nonce, std::string& password) {
    // Two decrypt calls: the first, with a null output, yields the maximum length in n; the second
    // fills plain and sets the actual length.
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(RsaKey, nullptr);
    size_t n = 0;
    bool ok = ctx && EVP_PKEY_decrypt_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) == 1 &&
              EVP_PKEY_decrypt(ctx, nullptr, &n, cipher.data(), cipher.size()) == 1;
    TBytes plain(n);
    ok = ok && EVP_PKEY_decrypt(ctx, plain.data(), &n, cipher.data(), cipher.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    if (!ok) {
        ERR_clear_error();
        return false;
    }
    plain.resize(n);
    // Undoes the client's XOR of password-plus-NUL with the repeated nonce; with a 20-byte nonce,
    // byte 25 is XORed with nonce[5].
    for (size_t i = 0; i < plain.size(); ++i) plain[i] ^= nonce[i % nonce.size()];
    // The decrypted text must end in the NUL the client appended, which is then dropped.
    if (plain.empty() || plain.back() != 0) return false;
    password.assign(plain.begin(), plain.end() - 1);
    return true;
}

TBytes Nonce() {
    TBytes n(20);
    RAND_bytes(n.data(), int(n.size()));
    // 0x21 + b % 94 lands in 0x21..0x7E.
    for (auto& b : n) b = uint8_t(0x21 + b % 0x5E);  // printable, never NUL, as servers send it
    return n;
}

// The fields of the client's handshake response that the checks and the relay need.
struct TLogin {
    uint32_t Flags = 0;
    uint8_t Charset = 0;
    std::string User, Database, Plugin;
    TBytes Auth;
};

// Layout: 4 flag bytes, 4 max-packet bytes, charset, 23 filler bytes (32 in all), then the
// NUL-terminated user, the auth data, and the optional database and plugin name; connection
// attributes are not read.
bool ParseLogin(const TBytes& p, TLogin& q) {
    size_t at = 0;
    auto need = [&](size_t n) { return at + n <= p.size(); };
    if (!need(32)) return false;
    // The cast keeps the top byte's shift out of int's sign bit.
    q.Flags = p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
    q.Charset = p[8];
    at = 32;
    auto nulString = [&](std::string& s) {
        size_t end = at;
        while (end < p.size() && p[end] != 0) ++end;
        if (end >= p.size()) return false;
        s.assign(p.begin() + long(at), p.begin() + long(end));
        at = end + 1;
        return true;
    };
    if (!nulString(q.User)) return false;
    size_t n = 0;
    if (q.Flags & PLUGIN_AUTH_LENENC) {
        // Only the one-byte length-encoded form (below 0xFB) is accepted, so auth data over 250
        // bytes fails the parse.
        if (!need(1) || p[at] >= 0xFB) return false;
        n = p[at++];
    } else if (q.Flags & SECURE_CONNECTION) {
        if (!need(1)) return false;
        n = p[at++];
    } else {
        std::string s;
        if (!nulString(s)) return false;
        q.Auth = Text(s);
        // Old-style NUL-terminated auth is already stored and consumed; n = 0 skips the copy
        // below.
        n = 0;
    }
    if (!need(n)) return false;
    if (n) q.Auth.assign(p.begin() + long(at), p.begin() + long(at + n));
    at += n;
    // Database and plugin may be absent when the packet ends early; an unterminated plugin name
    // leaves Plugin empty, which Authenticate treats as a method mismatch.
    if ((q.Flags & CONNECT_WITH_DB) && at < p.size() && !nulString(q.Database)) return false;
    if ((q.Flags & PLUGIN_AUTH) && at < p.size()) nulString(q.Plugin);
    return true;
}

bool ConnectRelay(TConn& db, const TLogin& login) {
    db.Fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(Config.RelayPort));
    a.sin_addr.s_addr = htonl(0x7F000001);
    if (::connect(db.Fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
    TBytes g;
    // Greeting must be protocol 10; the loop skips the server version string, then its NUL and the
    // 4-byte thread id are skipped.
    if (!db.ReadPacket(g) || g.empty() || g[0] != 10) return false;
    size_t at = 1;
    while (at < g.size() && g[at]) ++at;
    at += 1 + 4;
    if (at + 8 > g.size()) return false;
    TBytes nonce(g.begin() + long(at), g.begin() + long(at + 8));
    // Skips nonce part one (8), filler (1), low capabilities (2), charset (1), status (2), high
    // capabilities (2), auth data length (1) and reserved (10): 27 bytes to the 12-byte second
    // nonce part.
    at += 8 + 1 + 2 + 1 + 2 + 2 + 1 + 10;
    if (at + 12 > g.size()) return false;
    nonce.insert(nonce.end(), g.begin() + long(at), g.begin() + long(at + 12));
    // The relay link is plain and sends a one-byte auth length, so TLS, attributes and the
    // length-encoded flag are dropped.
    uint32_t flags = (login.Flags & ~(SSL_FLAG | CONNECT_ATTRS | PLUGIN_AUTH_LENENC)) | PLUGIN_AUTH | SECURE_CONNECTION |
                     PROTOCOL_41 | (login.Database.empty() ? 0 : CONNECT_WITH_DB);
    TBytes r;
    PutLe(r, flags, 4);
    // Maximum packet size 0x40000000, i.e. 1 GiB.
    PutLe(r, 0x40000000, 4);
    r.push_back(login.Charset);
    r.insert(r.end(), 23, 0);
    Put(r, Config.RelayUser);
    r.push_back(0);
    TBytes token = NativeToken(Config.RelayPassword, nonce);
    r.push_back(uint8_t(token.size()));
    r.insert(r.end(), token.begin(), token.end());
    if (!login.Database.empty()) {
        Put(r, login.Database);
        r.push_back(0);
    }
    Put(r, "mysql_native_password");
    r.push_back(0);
    if (!db.WritePacket(r)) return false;
    TBytes answer;
    for (;;) {
        if (!db.ReadPacket(answer) || answer.empty()) return false;
        if (answer[0] == 0x00) return true;
        // Only OK or an auth switch continues the loop; an ERR or anything else fails. 22 bytes is
        // 0xFE, an empty name's NUL and 20 nonce bytes.
        if (answer[0] != 0xFE || answer.size() < 22) return false;
        // A switch to the native method with a fresh nonce.
        size_t name = 1;
        while (name < answer.size() && answer[name]) ++name;
        TBytes fresh(answer.begin() + long(name + 1), answer.begin() + long(name + 21));
        if (!db.WritePacket(NativeToken(Config.RelayPassword, fresh))) return false;
    }
}

// Copies raw bytes both ways until either side closes or fails; packets and Seq are no longer
// tracked.
void Relay(TConn& client, TConn& db) {
    uint8_t buffer[65536];
    for (;;) {
        // TLS may already hold decrypted bytes that poll on the socket cannot see; reading them
        // first keeps them from waiting behind a blocking poll.
        bool clientReady = client.Tls && SSL_pending(client.Tls) > 0;
        if (!clientReady) {
            pollfd fds[2] = {{client.Fd, POLLIN, 0}, {db.Fd, POLLIN, 0}};
            if (::poll(fds, 2, -1) <= 0) return;
            // Any revents, hangup or error included, counts as ready; the read that follows then
            // returns 0 or less and ends the relay.
            clientReady = fds[0].revents != 0;
            if (fds[1].revents) {
                // The relay side never uses TLS, so a plain recv suffices.
                long n = ::recv(db.Fd, buffer, sizeof buffer, 0);
                if (n <= 0 || !client.WriteAll(buffer, size_t(n))) return;
            }
        }
        if (clientReady) {
            long n = client.Tls ? SSL_read(client.Tls, buffer, sizeof buffer) : ::recv(client.Fd, buffer, sizeof buffer, 0);
            if (n <= 0 || !db.WriteAll(buffer, size_t(n))) return;
        }
    }
}

// The password the client proves or sends, by method; false ends the login
// (the ERR is already sent).
bool Authenticate(TConn& c, const TLogin& login, const TAccount* account, const TBytes& nonce) {
    // plugin and response start as the client's first attempt and are replaced by an auth switch.
    std::string plugin = login.Plugin;
    TBytes response = login.Auth;
    auto denied = [&] {
        // "using password: YES" when either the first or the switched response carried data.
        c.WritePacket(Err(1045, "28000", "Access denied for user '" + login.User + "'@'localhost' (using password: " +
                                             (response.empty() && login.Auth.empty() ? "NO" : "YES") + ")"));
        return false;
    };
    if (!account) return denied();
    // When the client's method differs from the account's, an AuthSwitchRequest names the
    // account's method and resends the same nonce plus NUL; the reply becomes the response.
    if (plugin != account->Plugin) {
        TBytes sw = {0xFE};
        Put(sw, account->Plugin);
        sw.push_back(0);
        sw.insert(sw.end(), nonce.begin(), nonce.end());
        sw.push_back(0);
        if (!c.WritePacket(sw) || !c.ReadPacket(response)) return false;
        plugin = account->Plugin;
    }
    const std::string& pw = account->Password;
    // A failed comparison sends the ERR through denied(), which returns false.
    if (plugin == "mysql_native_password") return response == NativeToken(pw, nonce) || denied();
    // The password itself: in clear inside TLS, else RSA-encrypted, the key
    // sent first when the client asks (keyRequest is its request byte).
    auto fullPassword = [&](TBytes packet, uint8_t keyRequest) {
        std::string sent;
        if (c.Tls) {
            if (packet.empty() || packet.back() != 0) return denied();
            sent.assign(packet.begin(), packet.end() - 1);
        } else {
            // A packet holding just the request byte (1 for sha256_password, 2 for
            // caching_sha2_password) asks for the key; 0x01 plus the PEM answers it, and the next
            // packet must be the ciphertext.
            if (packet == TBytes{keyRequest}) {
                TBytes key = {0x01};
                Put(key, PublicPem);
                if (!c.WritePacket(key) || !c.ReadPacket(packet)) return false;
            }
            if (!RsaPassword(packet, nonce, sent)) return denied();
        }
        if (sent != pw) return denied();
        return true;
    };
    if (plugin == "sha256_password") {
        // For an empty password, sha256_password clients send a single NUL or nothing.
        if (pw.empty()) return response == TBytes{0} || response.empty() || denied();
        return fullPassword(response, 0x01);
    }
    if (plugin == "caching_sha2_password") {
        if (pw.empty()) return response.empty() || denied();
        // The flush is applied before the lookup so a SIGUSR1 affects this very login.
        if (FlushCache.exchange(false)) {
            std::lock_guard<std::mutex> g(CacheLock);
            Cache.clear();
        }
        bool cached;
        {
            std::lock_guard<std::mutex> g(CacheLock);
            cached = Cache.count(login.User) != 0;
        }
        // Cached user: fast path, scramble check, then 01 03 (fast auth success); Serve sends the
        // OK after the relay login.
        if (cached) {
            if (response != Sha2Scramble(pw, nonce)) return denied();
            return c.WritePacket({0x01, 0x03});
        }
        TBytes packet;
        // 01 04 asks for full authentication; on success the user is cached, so the next login
        // takes the fast path until SIGUSR1.
        if (!c.WritePacket({0x01, 0x04}) || !c.ReadPacket(packet)) return false;
        if (!fullPassword(packet, 0x02)) return false;
        std::lock_guard<std::mutex> g(CacheLock);
        Cache.insert(login.User);
        return true;
    }
    // An account configured with any other method name is always refused.
    return denied();
}

// One thread per connection: greeting, optional TLS upgrade, parse, secure-transport check, the
// 1251 check, authentication, relay login, OK, then relaying, each failure closing the connection.
void Serve(int fd) {
    TConn c;
    c.Fd = fd;
    TBytes nonce = Nonce();
    uint32_t caps = LONG_PASSWORD | FOUND_ROWS | LONG_FLAG | CONNECT_WITH_DB | LOCAL_FILES | PROTOCOL_41 | INTERACTIVE |
                    TRANSACTIONS | SECURE_CONNECTION | MULTI_STATEMENTS | MULTI_RESULTS | PS_MULTI_RESULTS |
                    PLUGIN_AUTH | CONNECT_ATTRS | PLUGIN_AUTH_LENENC | (Config.Tls ? SSL_FLAG : 0);
    TBytes g = {10};
    Put(g, "8.4.3-orvane-scripted");
    g.push_back(0);
    PutLe(g, NextThreadId++, 4);
    // First 8 nonce bytes, then a filler byte.
    g.insert(g.end(), nonce.begin(), nonce.begin() + 8);
    g.push_back(0);
    PutLe(g, caps & 0xFFFF, 2);
    // Charset byte, followed by the 2-byte status flags.
    g.push_back(45);
    PutLe(g, 2, 2);
    PutLe(g, caps >> 16, 2);
    // Auth data length 21: the 20 nonce bytes plus the NUL after the last 12.
    g.push_back(21);
    g.insert(g.end(), 10, 0);
    g.insert(g.end(), nonce.begin() + 8, nonce.end());
    g.push_back(0);
    Put(g, "caching_sha2_password");
    g.push_back(0);
    TBytes p;
    if (!c.WritePacket(g) || !c.ReadPacket(p)) return c.Close();
    TLogin login;
    // An SSLRequest is a short response carrying SSL_FLAG; after the TLS handshake the client
    // resends the full response inside TLS, its sequence continuing.
    if (p.size() >= 4 && (p[0] | p[1] << 8) & SSL_FLAG && Config.Tls) {
        c.Tls = SSL_new(TlsContext);
        SSL_set_fd(c.Tls, fd);
        if (SSL_accept(c.Tls) != 1) {
            ERR_clear_error();
            SSL_free(c.Tls);
            c.Tls = nullptr;
            return c.Close();
        }
        if (!c.ReadPacket(p)) return c.Close();
    }
    if (!ParseLogin(p, login)) {
        c.WritePacket(Err(1043, "08S01", "Bad handshake"));
        return c.Close();
    }
    // Checked only after the parse, so the 3159 error goes to a client that sent a readable
    // response.
    if (Config.RequireSecure && !c.Tls) {
        c.WritePacket(Err(3159, "HY000", "Connections using insecure transport are prohibited while "
                                         "--require_secure_transport=ON."));
        return c.Close();
    }
    auto it = Config.Accounts.find(login.User);
    const TAccount* account = it == Config.Accounts.end() ? nullptr : &it->second;
    // A client without plugin support can only do the native method; an unknown user is also
    // refused here, before any password check.
    if (!(login.Flags & PLUGIN_AUTH) && (!account || account->Plugin != "mysql_native_password")) {
        c.WritePacket(Err(1251, "08004", "Client does not support authentication protocol requested by server; "
                                         "consider upgrading MySQL client"));
        return c.Close();
    }
    if (!(login.Flags & PLUGIN_AUTH)) login.Plugin = "mysql_native_password";
    if (!Authenticate(c, login, account, nonce)) return c.Close();
    TConn db;
    // The client gets 2013 when the relay's connect, greeting or login fails.
    if (!ConnectRelay(db, login)) {
        c.WritePacket(Err(2013, "HY000", "The relay to the real server failed"));
        db.Close();
        return c.Close();
    }
    // The OK carries the sequence following the client's last packet.
    if (c.WritePacket(Ok())) Relay(c, db);
    db.Close();
    c.Close();
}

// PEM public key written to a memory BIO; data points into the BIO, so it is copied before
// BIO_free.
std::string WritePublicPem() {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, RsaKey);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    std::string pem(data, size_t(n));
    BIO_free(bio);
    return pem;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // A switch at the end of argv gets an empty value; i advances only when a value exists.
        auto next = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
        if (a == "--cert") Config.Cert = next();
        else if (a == "--key") Config.Key = next();
        else if (a == "--relay-port") Config.RelayPort = std::atoi(next().c_str());
        else if (a == "--relay-user") Config.RelayUser = next();
        else if (a == "--relay-password") Config.RelayPassword = next();
        else if (a == "--public-key-out") Config.PublicKeyOut = next();
        else if (a == "--require-secure-transport") Config.RequireSecure = true;
        else if (a == "--no-tls") Config.Tls = false;
        else if (a == "--address") Config.Address = next();
        else if (a == "--port") Config.Port = std::atoi(next().c_str());
        else if (a == "--account") {
            std::string v = next();
            // Splits at the first two colons only, so "bob:sha256_password:a:b" gives user bob and
            // password "a:b"; fewer than two colons ends with 2.
            size_t c1 = v.find(':'), c2 = v.find(':', c1 + 1);
            if (c1 == std::string::npos || c2 == std::string::npos) return 2;
            Config.Accounts[v.substr(0, c1)] = {v.substr(c1 + 1, c2 - c1 - 1), v.substr(c2 + 1)};
        } else {
            std::fprintf(stderr, "unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    // Ignored so that writing to a closed peer, TLS writes included, fails with an error instead
    // of ending the process.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGUSR1, [](int) { FlushCache = true; });
    // A fresh 2048-bit key each run; --public-key-out hands it to the tests.
    RsaKey = EVP_RSA_gen(2048);
    if (!RsaKey) return 1;
    PublicPem = WritePublicPem();
    if (!Config.PublicKeyOut.empty()) {
        FILE* f = std::fopen(Config.PublicKeyOut.c_str(), "w");
        if (!f) return 1;
        std::fputs(PublicPem.c_str(), f);
        std::fclose(f);
    }
    // Certificate and key are only loaded when TLS is on; with --no-tls the greeting leaves
    // SSL_FLAG out.
    if (Config.Tls) {
        TlsContext = SSL_CTX_new(TLS_server_method());
        if (!TlsContext || SSL_CTX_use_certificate_chain_file(TlsContext, Config.Cert.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(TlsContext, Config.Key.c_str(), SSL_FILETYPE_PEM) != 1) {
            ERR_print_errors_fp(stderr);
            return 1;
        }
    }
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(Config.Port));
    // Loopback only: anything else is refused.
    if (inet_pton(AF_INET, Config.Address.c_str(), &a.sin_addr) != 1 || (ntohl(a.sin_addr.s_addr) >> 24) != 127) {
        std::fprintf(stderr, "not a loopback address: %s\n", Config.Address.c_str());
        return 2;
    }
    socklen_t len = sizeof a;
    // With port 0 the kernel picks one; getsockname reads it back for the "port N" line.
    if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 16) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return 1;
    std::printf("port %d\n", ntohs(a.sin_port));
    std::fflush(stdout);
    // Ends the whole process when stdin closes; _Exit does not wait for the detached Serve
    // threads.
    std::thread([] {
        char c;
        while (::read(0, &c, 1) > 0) {
        }
        std::_Exit(0);
    }).detach();
    for (;;) {
        int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0) {
            // accept is retried when SIGUSR1 interrupts it.
            if (errno == EINTR) continue;
            return 1;
        }
        std::thread(Serve, fd).detach();
    }
}
