/*
 * Encodes and decodes the payloads that TMySqlNet frames: greetings, login requests,
 * authentication exchanges, OK/ERR/EOF answers, column definitions and text rows. Decoding goes
 * through TPacketReader, which checks every fixed or length-prefixed field against the bytes still
 * left before it advances. Encoding appends to a caller's byte vector through the Put helpers, and
 * Parse functions are paired with Write functions that lay out the same fields in the same order.
 * The scramble functions turn a password and a server nonce into the bytes a login or an
 * authentication answer carries. Bad input ends in EMySqlException, either directly or through the
 * reader's Malformed.
 */
#include "data/mysql/MySqlProtocol.h"

#include <cmath>
#include <cstring>

#include "data/common/SHA1Managed.h"
#include "platform/Crypto.h"
#include "data/mysql/MyErrors.h"
#include "runtime/SysUtils.h"

namespace orvane {

// Every malformed-packet error carries CR_MALFORMED_PACKET and a text of the form "packet: what",
// so one code covers all shapes of bad input.
void RaiseMalformedPacket(const char* packet, const char* what) {
    throw EMySqlException(CR_MALFORMED_PACKET, std::string(packet) + ": " + what);
}

namespace {

// Reads n bytes little-endian by folding from the last byte down; for example {0x34, 0x12} with n
// = 2 gives 0x1234. n must be 8 or less, or the high bytes are shifted out.
uint64_t Little(const uint8_t* p, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

void PutString(std::vector<uint8_t>& out, const std::string& s) { out.insert(out.end(), s.begin(), s.end()); }

// The bytes up to the first NUL, then one NUL.
void PutNulString(std::vector<uint8_t>& out, const std::string& s) {
    // strlen on c_str stops at the first embedded NUL, so "ab\0c" is written as "ab" followed by a
    // single NUL.
    out.insert(out.end(), s.begin(), s.begin() + std::ptrdiff_t(std::strlen(s.c_str())));
    out.push_back(0);
}

void PutLengthString(std::vector<uint8_t>& out, const std::string& s) {
    // The length prefix counts bytes, not characters, because size() is the byte count of the
    // string.
    PutFieldLength(out, s.size());
    PutString(out, s);
}

void PutBytes(std::vector<uint8_t>& out, TByteSpan bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

std::string Text(TByteSpan bytes) { return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()); }

}  // namespace

void PutLittle(std::vector<uint8_t>& out, uint64_t v, int bytes) {
    // Writes the low `bytes` bytes of v, least significant first; any higher bytes of v are
    // dropped.
    for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// Length-encoded integer: 0..250 fits in one byte, because 251..255 are reserved as the NULL and
// prefix markers. For example 300 becomes 252, 0x2C, 0x01; 70000 (0x11170) becomes 253, 0x70,
// 0x11, 0x01; and anything above 0xFFFFFF takes 254 plus eight bytes.
void PutFieldLength(std::vector<uint8_t>& out, uint64_t v) {
    if (v <= 250) {
        out.push_back(uint8_t(v));
    } else if (v <= 0xFFFF) {
        out.push_back(252);
        PutLittle(out, v, 2);
    } else if (v > 0xFFFFFF) {
        out.push_back(254);
        PutLittle(out, v, 8);
    } else {
        out.push_back(253);
        PutLittle(out, v, 3);
    }
}

// ---------------------------------------------------------------- reader

const uint8_t* TPacketReader::Need(size_t count, const char* field) {
    // The check runs before the position moves, so a field cut short never advances the reader
    // past the data it holds.
    if (count > Remaining()) {
        std::string what = std::string(field) + " runs past the end of the packet";
        Malformed(what.c_str());
    }
    const uint8_t* p = FData.data() + FPos;
    FPos += count;
    return p;
}

uint8_t TPacketReader::Byte(const char* field) { return *Need(1, field); }
uint16_t TPacketReader::Word(const char* field) { return uint16_t(Little(Need(2, field), 2)); }
uint32_t TPacketReader::Int24(const char* field) { return uint32_t(Little(Need(3, field), 3)); }
uint32_t TPacketReader::Int32(const char* field) { return uint32_t(Little(Need(4, field), 4)); }
uint64_t TPacketReader::Int64(const char* field) { return Little(Need(8, field), 8); }

TByteSpan TPacketReader::Bytes(size_t count, const char* field) { return TByteSpan(Need(count, field), count); }

// This is the reverse of PutFieldLength: 251 stands for NULL and returns nothing, and 252, 253 and
// 254 announce a 2-, 3- or 8-byte length that follows. The byte 255 never begins a length.
std::optional<uint64_t> TPacketReader::FieldLength(const char* field) {
    uint8_t b = Byte(field);
    switch (b) {
    case 251: return std::nullopt;
    case 252: return Word(field);
    case 253: return Int24(field);
    case 254: return Int64(field);
    case 255: {
        std::string what = std::string(field) + " starts with 0xFF";
        Malformed(what.c_str());
    }
    default: return b;
    }
}

uint64_t TPacketReader::Length(const char* field) {
    std::optional<uint64_t> n = FieldLength(field);
    // Length is for fields where NULL has no meaning, so a 251 marker counts as malformed here
    // rather than being handed to the caller.
    if (!n) {
        std::string what = std::string(field) + " is NULL";
        Malformed(what.c_str());
    }
    return *n;
}

std::string TPacketReader::LengthString(const char* field) {
    uint64_t n = Length(field);
    // The 64-bit length is compared with Remaining before it is cast to size_t, so a huge length
    // cannot be truncated into a small, wrongly accepted one.
    if (n > Remaining()) {
        std::string what = std::string(field) + " runs past the end of the packet";
        Malformed(what.c_str());
    }
    return Text(Bytes(size_t(n), field));
}

std::string TPacketReader::NulString(const char* field) {
    const uint8_t* p = FData.data() + FPos;
    // The search is limited to Remaining, so a string without its terminator is caught instead of
    // being read past the end of the payload.
    const void* nul = std::memchr(p, 0, Remaining());
    if (!nul) {
        std::string what = std::string(field) + " has no terminating NUL";
        Malformed(what.c_str());
    }
    size_t n = size_t(static_cast<const uint8_t*>(nul) - p);
    // The position moves past the NUL as well, but the NUL is not part of the returned text.
    FPos += n + 1;
    return std::string(reinterpret_cast<const char*>(p), n);
}

// This works like NulString, but a missing terminator is accepted and the rest of the payload is
// taken. The Remaining() test avoids calling memchr on an empty tail.
std::string TPacketReader::StringToNulOrEnd() {
    const uint8_t* p = FData.data() + FPos;
    const void* nul = Remaining() ? std::memchr(p, 0, Remaining()) : nullptr;
    size_t n = nul ? size_t(static_cast<const uint8_t*>(nul) - p) : Remaining();
    FPos += n + (nul ? 1 : 0);
    return std::string(reinterpret_cast<const char*>(p), n);
}

std::string TPacketReader::Rest() {
    // Rest consumes everything that is left, so AtEnd is true afterwards even when the tail is
    // empty.
    std::string s = Text(FData.subspan(FPos));
    FPos = FData.size();
    return s;
}

void TPacketReader::ExpectEnd(const char* what) {
    if (!AtEnd()) Malformed(what);
}

// ------------------------------------------------------------- scrambles

namespace {

// The 3.23 password hash: two 31-bit numbers; spaces and tabs do not count.
void HashPassword323(const uint8_t* bytes, size_t size, uint32_t result[2]) {
    // The three seeds are fixed starting values of the hash. Each byte that is not blank then
    // stirs them, and both results are masked to 31 bits.
    uint32_t nr = 1345345333u, add = 7, nr2 = 0x12345671u;
    for (size_t i = 0; i < size; ++i) {
        uint32_t c = bytes[i];
        if (c == ' ' || c == '\t') continue;
        nr ^= (((nr & 63) + add) * c) + (nr << 8);
        nr2 += (nr2 << 8) ^ nr;
        add += c;
    }
    result[0] = nr & 0x7FFFFFFFu;
    result[1] = nr2 & 0x7FFFFFFFu;
}

// The pseudo-random sequence the 3.23 scramble draws from.
struct TRandom323 {
    static constexpr uint32_t Max = 0x3FFFFFFF;
    uint64_t Seed1, Seed2;
    // Both seeds are first reduced modulo Max. Each step stays far below 2^64 because both seeds
    // stay below Max, and Next returns a value in [0, 1).
    TRandom323(uint32_t s1, uint32_t s2) : Seed1(s1 % Max), Seed2(s2 % Max) {}
    double Next() {
        Seed1 = (Seed1 * 3 + Seed2) % Max;
        Seed2 = (Seed1 + Seed2 + 33) % Max;
        return double(Seed1) / double(Max);
    }
};

// Drops spaces and tabs, the same blanks that HashPassword323 skips, before the two-step hash is
// taken.
std::string WithoutBlanks(const std::string& s) {
    std::string out;
    for (char c : s)
        if (c != ' ' && c != '\t') out += c;
    return out;
}

}  // namespace

// token = SHA1(password) XOR SHA1(scramble20 + SHA1(SHA1(password))). The sha object is reused, so
// Initialize has to come before the second digest, which is built in two updates.
TScramble ScramblePassword41(const std::string& password, const uint8_t* scramble20) {
    TSHA1Managed sha;
    TScramble stage1 = sha.HashBytes(password);
    TScramble stage2 = sha.HashBytes(stage1.data(), stage1.size());
    sha.Initialize();
    sha.Update(scramble20, 20);
    sha.Update(stage2.data(), stage2.size());
    TScramble mix = sha.Final();
    TScramble token;
    for (size_t i = 0; i < token.size(); ++i) token[i] = stage1[i] ^ mix[i];
    return token;
}

// The password hash and the scramble hash are XORed word by word to seed the generator. Each of
// the eight bytes is then floor(r*31)+64, a value in 64..94, and one more draw in 0..30 is XORed
// into all of them.
std::array<uint8_t, 8> ScramblePassword323(const std::string& password, const uint8_t* scramble8) {
    uint32_t hp[2], hm[2];
    HashPassword323(reinterpret_cast<const uint8_t*>(password.data()), password.size(), hp);
    HashPassword323(scramble8, 8, hm);
    TRandom323 rnd(hp[0] ^ hm[0], hp[1] ^ hm[1]);
    std::array<uint8_t, 8> out;
    for (auto& b : out) b = uint8_t(std::floor(rnd.Next() * 31) + 64);
    uint8_t extra = uint8_t(std::floor(rnd.Next() * 31));
    for (auto& b : out) b ^= extra;
    return out;
}

// answer24 holds a 4-byte salt followed by 20 masked bytes. The mask is SHA1(salt + s1), where s1
// is the SHA-1 of the password without blanks. Removing the mask gives scramble, and reply is
// scramble XOR s1.
void ScramblePasswordTwoStep(const std::string& password, const uint8_t* answer24, TScramble& scramble,
                             TScramble& reply) {
    TSHA1Managed sha;
    TScramble s1 = sha.HashBytes(WithoutBlanks(password));
    sha.Initialize();
    sha.Update(answer24, 4);
    sha.Update(s1.data(), s1.size());
    TScramble t = sha.Final();
    for (size_t i = 0; i < 20; ++i) {
        scramble[i] = answer24[4 + i] ^ t[i];
        reply[i] = scramble[i] ^ s1[i];
    }
}

std::vector<uint8_t> ScrambleCachingSha2(const std::string& password, TByteSpan nonce) {
    // An empty password yields an empty answer rather than a digest.
    if (password.empty()) return {};
    // The answer is SHA256(password) XOR SHA256(SHA256(SHA256(password)) + nonce), 32 bytes long.
    TSha256Digest stage1 = Sha256(password);
    TSha256Digest stage2 = Sha256(stage1.data(), stage1.size());
    std::vector<uint8_t> buffer(stage2.begin(), stage2.end());
    buffer.insert(buffer.end(), nonce.begin(), nonce.end());
    TSha256Digest stage3 = Sha256(buffer.data(), buffer.size());
    std::vector<uint8_t> out(stage1.size());
    for (size_t i = 0; i < out.size(); ++i) out[i] = stage1[i] ^ stage3[i];
    return out;
}

std::vector<uint8_t> XorPasswordWithNonce(const std::string& password, TByteSpan nonce) {
    // The password is sent with a trailing NUL, and that NUL is XORed too. With a 20-byte nonce,
    // "ab" becomes three bytes XORed with nonce[0..2], and the index wraps modulo the nonce length
    // for longer passwords. An empty nonce leaves the bytes unchanged.
    std::vector<uint8_t> out(password.begin(), password.end());
    out.push_back(0);
    if (nonce.empty()) return out;
    for (size_t i = 0; i < out.size(); ++i) out[i] ^= nonce[i % nonce.size()];
    return out;
}

// ---------------------------------------------------------------- login

// After the 8 scramble bytes a greeting may end (with or without the
// filler: a server of the oldest kind), or go on with the capabilities, or
// with the capabilities, language, status and 13 reserved bytes, or with
// all of them and the other 12 scramble bytes. A greeting that ends inside
// any of these parts is malformed.
TMySqlGreeting ParseGreeting(TByteSpan payload) {
    TPacketReader r(payload, "greeting");
    TMySqlGreeting g;
    g.ProtocolVersion = r.Byte("protocol version");
    // Only protocol version 10 is parsed. The received and expected versions travel as arguments
    // of the error.
    if (g.ProtocolVersion != 10) throw EMySqlException(CR_VERSION_ERROR, "", {Arg(int(g.ProtocolVersion)), Arg(10)});
    g.ServerVersion = r.NulString("server version");
    g.ThreadId = r.Int32("thread id");
    TByteSpan first = r.Bytes(8, "scramble");
    std::memcpy(g.Scramble.data(), first.data(), 8);
    // With nothing left, or only the filler byte left, the greeting stops after the first 8
    // scramble bytes, and the capability and status fields keep their defaults.
    if (r.Remaining() <= 1) return g;
    r.Skip(1, "filler");
    g.Capabilities = r.Word("server capabilities");
    if (r.AtEnd()) return g;
    g.Language = r.Byte("server language");
    g.Status = int16_t(r.Word("server status"));
    // HasStatus is set only after the whole block (language, status, upper capabilities and 11
    // reserved bytes) has been read.
    g.CapabilitiesHigh = r.Word("upper server capabilities");
    r.Skip(11, "reserved bytes");
    g.HasStatus = true;
    if (r.AtEnd()) return g;
    TByteSpan rest = r.Bytes(12, "second part of the scramble");
    std::memcpy(g.Scramble.data() + 8, rest.data(), 12);
    g.FullScramble = true;
    // The scramble's terminator, then the default method's name (some
    // servers leave out its own terminator).
    if ((uint32_t(g.CapabilitiesHigh) << 16) & CLIENT_PLUGIN_AUTH) {
        if (!r.AtEnd()) r.Skip(1, "scramble terminator");
        g.AuthPlugin = r.StringToNulOrEnd();
    }
    return g;
}

// Unlike ParseGreeting, this always writes the filler, capabilities, language, status and reserved
// bytes. Only the second scramble part and the method name depend on FullScramble.
void WriteGreeting(const TMySqlGreeting& g, std::vector<uint8_t>& out) {
    out.push_back(g.ProtocolVersion);
    PutNulString(out, g.ServerVersion);
    PutLittle(out, g.ThreadId, 4);
    out.insert(out.end(), g.Scramble.begin(), g.Scramble.begin() + 8);
    out.push_back(0);
    PutLittle(out, g.Capabilities, 2);
    out.push_back(g.Language);
    PutLittle(out, uint16_t(g.Status), 2);
    PutLittle(out, g.CapabilitiesHigh, 2);
    out.insert(out.end(), 11, 0);
    if (g.FullScramble) {
        out.insert(out.end(), g.Scramble.begin() + 8, g.Scramble.end());
        out.push_back(0);
        if (!g.AuthPlugin.empty()) PutNulString(out, g.AuthPlugin);
    }
}

void WriteLoginRequest(const TMySqlLoginRequest& q, std::vector<uint8_t>& out) {
    // The 4.1 layout has 4-byte flags, a 4-byte maximum size, the charset and 23 zero bytes, 32
    // bytes in all. The older layout has 2-byte flags and a 3-byte maximum size.
    if (q.ClientFlags & CLIENT_PROTOCOL_41) {
        PutLittle(out, q.ClientFlags, 4);
        PutLittle(out, q.MaxPacketSize, 4);
        out.push_back(q.CharsetByte);
        out.insert(out.end(), 23, 0);
    } else {
        PutLittle(out, q.ClientFlags, 2);
        PutLittle(out, q.MaxPacketSize & 0xFFFF, 3);
    }
    PutNulString(out, q.User);
    // AuthResponse is written as it stands. ParseLoginRequest stores it with its length byte or
    // NUL included, so a parsed request is written back unchanged.
    out.insert(out.end(), q.AuthResponse.begin(), q.AuthResponse.end());
    if (q.WithDatabase) PutNulString(out, q.Database);
    if (q.ClientFlags & CLIENT_PLUGIN_AUTH) PutNulString(out, q.AuthPlugin);
}

TMySqlLoginRequest ParseLoginRequest(TByteSpan payload, uint32_t serverCapabilities) {
    TPacketReader r(payload, "login request");
    TMySqlLoginRequest q;
    q.ClientFlags = r.Word("client flags");
    if (q.ClientFlags & CLIENT_PROTOCOL_41) {
        q.ClientFlags |= uint32_t(r.Word("client flags")) << 16;
        q.MaxPacketSize = r.Int32("maximum packet size");
        q.CharsetByte = r.Byte("character set");
        r.Skip(23, "reserved bytes");
    } else {
        q.MaxPacketSize = r.Int24("maximum packet size");
    }
    q.User = r.NulString("user");
    // The position of the first password byte is remembered so that the raw response, prefix
    // included, can be copied out whichever of the three shapes below it has.
    size_t start = r.Position();
    uint8_t first = r.Byte("password");
    // The shape depends on both sides. Under plugin authentication the first byte is a length.
    // With secure connection a first byte of 20 means a 20-byte token. Otherwise the bytes form a
    // NUL-terminated password whose first byte is the one already read, and a first byte of 0 is
    // the empty password.
    if ((serverCapabilities & CLIENT_SECURE_CONNECTION) && (q.ClientFlags & CLIENT_PLUGIN_AUTH)) {
        r.Skip(first, "method data");  // length-prefixed, whatever the method
    } else if ((serverCapabilities & CLIENT_SECURE_CONNECTION) && first == 20) {
        r.Skip(20, "token");
    } else if (first != 0) {
        r.NulString("password");
    }
    TByteSpan auth = payload.subspan(start, r.Position() - start);
    q.AuthResponse.assign(auth.begin(), auth.end());
    // Whether a database name follows is decided by the server's capabilities passed in, not by
    // the client flags.
    if (serverCapabilities & CLIENT_CONNECT_WITH_DB) {
        q.WithDatabase = true;
        q.Database = r.NulString("database");
    }
    if (q.ClientFlags & CLIENT_PLUGIN_AUTH) q.AuthPlugin = r.NulString("method name");
    r.ExpectEnd("bytes after the login request");
    return q;
}

void WriteOldPasswordAnswer(const TMySqlOldPasswordAnswer& a, std::vector<uint8_t>& out) {
    out.insert(out.end(), a.Scramble.begin(), a.Scramble.end());
    out.push_back(0);
}

TMySqlOldPasswordAnswer ParseOldPasswordAnswer(TByteSpan payload) {
    TPacketReader r(payload, "old password answer");
    TMySqlOldPasswordAnswer a;
    TByteSpan s = r.Bytes(8, "scramble");
    std::memcpy(a.Scramble.data(), s.data(), 8);
    // An old password answer is exactly 8 scramble bytes and one NUL, and anything else is
    // refused.
    if (r.Byte("terminator") != 0) r.Malformed("terminator is not NUL");
    r.ExpectEnd("bytes after the terminator");
    return a;
}

TMySqlAuthSwitchRequest ParseAuthSwitchRequest(TByteSpan payload) {
    TPacketReader r(payload, "authentication switch request");
    if (r.Byte("marker") != 0xFE) r.Malformed("marker is not 0xFE");
    TMySqlAuthSwitchRequest q;
    q.Plugin = r.NulString("method name");
    TByteSpan data = payload.subspan(r.Position());
    // One trailing NUL is removed from the method data. WriteAuthSwitchRequest appends it again,
    // so the two round-trip.
    if (!data.empty() && data.back() == 0) data = data.first(data.size() - 1);
    q.Data.assign(data.begin(), data.end());
    return q;
}

void WriteAuthSwitchRequest(const TMySqlAuthSwitchRequest& q, std::vector<uint8_t>& out) {
    out.push_back(0xFE);
    PutNulString(out, q.Plugin);
    PutBytes(out, q.Data);
    out.push_back(0);
}

void WriteAuthSwitchAnswer(const TMySqlAuthSwitchAnswer& a, std::vector<uint8_t>& out) { PutBytes(out, a.Data); }

TMySqlAuthSwitchAnswer ParseAuthSwitchAnswer(TByteSpan payload) {
    return TMySqlAuthSwitchAnswer{std::vector<uint8_t>(payload.begin(), payload.end())};
}

TMySqlAuthMoreData ParseAuthMoreData(TByteSpan payload) {
    TPacketReader r(payload, "authentication data");
    // Method data continues after the 0x01 marker and is kept as raw bytes, without a terminator.
    if (r.Byte("marker") != 0x01) r.Malformed("marker is not 0x01");
    TByteSpan data = payload.subspan(r.Position());
    return TMySqlAuthMoreData{std::vector<uint8_t>(data.begin(), data.end())};
}

void WriteAuthMoreData(const TMySqlAuthMoreData& more, std::vector<uint8_t>& out) {
    out.push_back(0x01);
    PutBytes(out, more.Data);
}

// PEM is printable text: a key with control bytes other than line ends, or
// without its armour, is no key, and is refused before any library parses it.
TMySqlPublicKeyAnswer ParsePublicKeyAnswer(TByteSpan payload) {
    // ParseAuthMoreData checks the marker and extracts the key bytes. The second reader exists
    // only to report errors under the name "public key".
    TMySqlAuthMoreData more = ParseAuthMoreData(payload);
    TPacketReader r(payload, "public key");
    static constexpr size_t MaxPemLength = 16384;  // an 8192-bit key is 1.5 KB
    if (more.Data.size() > MaxPemLength) r.Malformed("the key is longer than any RSA key");
    std::string pem(more.Data.begin(), more.Data.end());
    for (unsigned char c : pem)
        if ((c < 0x20 && c != '\n' && c != '\r' && c != '\t') || c >= 0x7F) r.Malformed("the key is not PEM text");
    if (pem.find("-----BEGIN ") == std::string::npos || pem.find("-----END ") == std::string::npos)
        r.Malformed("the key has no PEM armour");
    return TMySqlPublicKeyAnswer{std::move(pem)};
}

TLoginAnswerKind ClassifyLoginAnswer(TByteSpan payload, uint32_t serverCapabilities) {
    // The order of the tests matters. 0xFF is always an error. 0xFE followed by more bytes is an
    // authentication switch. A lone 0xFE is an old-password request only under secure connection.
    // A 24-byte packet with a non-zero first byte is the two-step answer, and only 0x00 is left
    // for OK.
    if (payload.empty()) RaiseMalformedPacket("login answer", "the packet is empty");
    uint8_t first = payload[0];
    if (first == 0xFF) return TLoginAnswerKind::Error;
    if (first == 0xFE && payload.size() > 1) return TLoginAnswerKind::AuthSwitch;
    if (serverCapabilities & CLIENT_SECURE_CONNECTION) {
        if (first == 0xFE) return TLoginAnswerKind::OldPasswordRequest;
        if (payload.size() == 24 && first != 0) return TLoginAnswerKind::TwoStep;
    }
    if (first != 0) RaiseMalformedPacket("login answer", "neither OK, ERR nor a request");
    return TLoginAnswerKind::Ok;
}

// ------------------------------------------------------------- answers

TMySqlOkPacket ParseOk(TByteSpan payload, bool withStatus, bool with41) {
    TPacketReader r(payload, "OK packet");
    // The two length-encoded counts always follow the marker. Status and warnings are read only
    // when the caller says the connection carries them.
    if (r.Byte("marker") != 0) r.Malformed("marker is not 0");
    TMySqlOkPacket ok;
    ok.AffectedRows = r.Length("affected rows");
    ok.InsertId = r.Length("insert id");
    if (!withStatus) return ok;
    ok.HasStatus = true;
    ok.Status = int16_t(r.Word("server status"));
    if (with41) {
        ok.HasWarnings = true;
        ok.Warnings = r.Word("warning count");
    }
    // The message carries a length prefix; session-state data the client
    // did not ask for may follow it and is not read.
    if (!r.AtEnd()) ok.Info = r.LengthString("message");
    return ok;
}

void WriteOk(const TMySqlOkPacket& ok, std::vector<uint8_t>& out) {
    out.push_back(0);
    PutFieldLength(out, ok.AffectedRows);
    PutFieldLength(out, ok.InsertId);
    if (!ok.HasStatus) return;
    PutLittle(out, uint16_t(ok.Status), 2);
    if (ok.HasWarnings) PutLittle(out, ok.Warnings, 2);
    // The message is written only when it is non-empty, which matches ParseOk reading it only when
    // bytes remain.
    if (!ok.Info.empty()) PutLengthString(out, ok.Info);
}

TMySqlErrPacket ParseErr(TByteSpan payload) {
    TPacketReader r(payload, "ERR packet");
    if (r.Byte("marker") != 0xFF) r.Malformed("marker is not 0xFF");
    TMySqlErrPacket e;
    // The message is everything after the 2-byte code, taken without a length or a terminator,
    // which is why WriteErr appends it plainly.
    e.Code = int16_t(r.Word("error code"));
    e.Message = r.Rest();
    return e;
}

void WriteErr(const TMySqlErrPacket& e, std::vector<uint8_t>& out) {
    out.push_back(0xFF);
    PutLittle(out, uint16_t(e.Code), 2);
    PutString(out, e.Message);
}

void RaiseServerError(TByteSpan payload) {
    TMySqlErrPacket e = ParseErr(payload);
    // The caller always gets a text, even from a server that sent none.
    if (e.Message.empty()) e.Message = "The server reported error " + std::to_string(e.Code) + " without a message";
    throw EMySqlException(e.Code, e.Message);
}

TMySqlEofPacket ParseEof(TByteSpan payload) {
    TPacketReader r(payload, "EOF packet");
    if (!IsEndOfRows(payload)) r.Malformed("not an EOF packet");
    r.Skip(1, "marker");
    TMySqlEofPacket eof;
    if (r.AtEnd()) return eof;  // an EOF of one byte carries no status
    // Warnings come before status here, the reverse of their order in an OK packet.
    eof.Warnings = r.Word("warning count");
    eof.Status = int16_t(r.Word("server status"));
    eof.HasStatus = true;
    return eof;
}

void WriteEof(const TMySqlEofPacket& eof, std::vector<uint8_t>& out) {
    out.push_back(0xFE);
    if (!eof.HasStatus) return;
    PutLittle(out, eof.Warnings, 2);
    PutLittle(out, uint16_t(eof.Status), 2);
}

TAnswerKind ClassifyAnswer(TByteSpan payload) {
    if (payload.empty()) RaiseMalformedPacket("answer", "the packet is empty");
    // Only the first byte decides. Any byte other than 0x00, 0xFF and 0xFB, such as a column
    // count, is taken as the start of a result set.
    switch (payload[0]) {
    case 0x00: return TAnswerKind::Ok;
    case 0xFF: return TAnswerKind::Error;
    case 0xFB: return TAnswerKind::LocalInfile;
    default: return TAnswerKind::ResultSet;
    }
}

TMySqlColumnCount ParseColumnCount(TByteSpan payload) {
    TPacketReader r(payload, "result set header");
    TMySqlColumnCount c;
    c.Count = r.Length("column count");
    // A count of zero or above MySqlMaxColumns is refused, so callers can size per-column arrays
    // from it.
    if (c.Count == 0 || c.Count > MySqlMaxColumns) r.Malformed("column count out of range");
    if (!r.AtEnd()) {
        c.HasExtra = true;
        c.Extra = r.Length("extra info");
    }
    r.ExpectEnd("bytes after the column count");
    return c;
}

void WriteColumnCount(const TMySqlColumnCount& c, std::vector<uint8_t>& out) {
    PutFieldLength(out, c.Count);
    if (c.HasExtra) PutFieldLength(out, c.Extra);
}

namespace {

// Numeric types: up to INT24 except TIMESTAMP, a TIMESTAMP shown as a number
// (length 14 or 8), and YEAR.
bool IsNumericType(uint8_t type, uint32_t length) {
    // A TIMESTAMP counts as numeric only at display length 14 or 8. Other types count if their
    // code is at most MYSQL_TYPE_INT24 or is YEAR.
    if (type == MYSQL_TYPE_TIMESTAMP) return length == 14 || length == 8;
    return type <= MYSQL_TYPE_INT24 || type == MYSQL_TYPE_YEAR;
}

// A length-encoded part of a column definition that holds a fixed block of
// at least `need` bytes.
TByteSpan Block(TPacketReader& r, size_t need, const char* field) {
    // The length is checked against the bytes left and then against the minimum `need`. The whole
    // block is consumed, so bytes beyond `need` are skipped.
    uint64_t n = r.Length(field);
    if (n > r.Remaining()) {
        std::string what = std::string(field) + " runs past the end of the packet";
        r.Malformed(what.c_str());
    }
    if (n < need) {
        std::string what = std::string(field) + " is too short";
        r.Malformed(what.c_str());
    }
    return r.Bytes(size_t(n), field);
}

}  // namespace

TMySqlFieldInfo ParseColumnDefinition(TByteSpan payload, bool protocol41, bool longFlag) {
    TPacketReader r(payload, "column definition");
    TMySqlFieldInfo f;
    if (protocol41) {
        // The catalog is read only to move past it. WriteColumnDefinition always writes "def" in
        // its place.
        r.LengthString("catalog");
        f.Database = r.LengthString("database");
        f.Table = r.LengthString("table");
        f.OrgTable = r.LengthString("underlying table");
        f.Name = r.LengthString("name");
        f.OrgName = r.LengthString("underlying name");
        // Fixed block layout: charset at 0..1, length at 2..5, type at 6, flags at 7..8 and scale
        // at 9..10. The writer puts scale in one byte and a zero after it, so a scale below 256
        // reads back unchanged.
        TByteSpan fixed = Block(r, 11, "fixed block");
        f.CharsetNr = uint32_t(Little(&fixed[0], 2));
        f.Length = uint32_t(Little(&fixed[2], 4));
        f.MyType = fixed[6];
        f.Flags = uint32_t(Little(&fixed[7], 2));
        f.Scale = uint32_t(Little(&fixed[9], 2));
    } else {
        f.Table = r.LengthString("table");
        f.OrgTable = f.Table;
        f.Name = r.LengthString("name");
        // In the old layout each value has its own length-prefixed block: a 3-byte length, a
        // 1-byte type, then 3 bytes (2-byte flags plus scale) under longFlag or 2 bytes (1-byte
        // flags plus scale) without it.
        f.Length = uint32_t(Little(Block(r, 3, "length").data(), 3));
        f.MyType = Block(r, 1, "type")[0];
        if (longFlag) {
            TByteSpan b = Block(r, 3, "flags and decimals");
            f.Flags = uint32_t(Little(b.data(), 2));
            f.Scale = b[2];
        } else {
            TByteSpan b = Block(r, 2, "flags and decimals");
            f.Flags = b[0];
            f.Scale = b[1];
        }
    }
    // NUM_FLAG is derived on every parse, and WriteColumnDefinition strips it, so the flag never
    // travels over the wire from this code.
    if (IsNumericType(f.MyType, f.Length)) f.Flags |= NUM_FLAG;
    return f;
}

void WriteColumnDefinition(const TMySqlFieldInfo& f, bool protocol41, bool longFlag, std::vector<uint8_t>& out) {
    uint32_t flags = f.Flags & ~uint32_t(NUM_FLAG);
    if (protocol41) {
        PutLengthString(out, "def");
        PutLengthString(out, f.Database);
        PutLengthString(out, f.Table);
        PutLengthString(out, f.OrgTable);
        PutLengthString(out, f.Name);
        PutLengthString(out, f.OrgName);
        // 0x0C is the length of the fixed block that follows: 2+4+1+2+1+2 bytes.
        out.push_back(0x0C);
        PutLittle(out, f.CharsetNr, 2);
        PutLittle(out, f.Length, 4);
        out.push_back(f.MyType);
        PutLittle(out, flags, 2);
        out.push_back(uint8_t(f.Scale));
        out.insert(out.end(), 2, 0);
    } else {
        PutLengthString(out, f.Table);
        PutLengthString(out, f.Name);
        out.push_back(3);
        PutLittle(out, f.Length, 3);
        out.push_back(1);
        out.push_back(f.MyType);
        if (longFlag) {
            out.push_back(3);
            PutLittle(out, flags, 2);
        } else {
            out.push_back(2);
            out.push_back(uint8_t(flags));
        }
        out.push_back(uint8_t(f.Scale));
    }
}

namespace {

// Kept out of line and marked cold so that the throw paths stay out of SplitTextRow's loop.
[[noreturn]] [[gnu::noinline, gnu::cold]] void RaiseBadRow(const char* what) { RaiseMalformedPacket("row", what); }

}  // namespace

// The hot path of every fetch: no allocation, no copy, every length checked
// against the end of the row.
void SplitTextRow(TByteSpan row, TMySqlBind* binds, size_t count) {
    // Each bind receives an offset and a length into row, not a copy, so the binds are only valid
    // while the row's bytes are. For example, bytes 02 'a' 'b' FB 01 'x' with count 3 give (offset
    // 1, length 2), NULL, and (offset 5, length 1).
    const uint8_t* base = row.data();
    const uint8_t* p = base;
    const uint8_t* end = base + row.size();
    for (size_t i = 0; i < count; ++i) {
        TMySqlBind& bind = binds[i];
        if (p >= end) RaiseBadRow("fewer values than columns");
        uint64_t n = *p++;
        // The same markers as FieldLength: 251 is NULL and consumes no value bytes, and 252, 253
        // and 254 are followed by a 2-, 3- or 8-byte length.
        if (n >= 251) {
            int extra;
            switch (n) {
            case 251:
                bind.IsNull = true;
                bind.Offset = 0;
                bind.Length = 0;
                continue;
            case 252: extra = 2; break;
            case 253: extra = 3; break;
            case 254: extra = 8; break;
            // Only 255 can reach this branch, because n came from a single byte and is already at
            // least 251.
            default: RaiseBadRow("a value starts with 0xFF");
            }
            // The length bytes themselves are bounds-checked before Little reads them.
            if (end - p < extra) RaiseBadRow("a value's length runs past the end of the packet");
            n = Little(p, extra);
            p += extra;
        }
        // The comparison is done in 64 bits before anything is narrowed, so the int casts below
        // only ever see values no larger than the row.
        if (n > uint64_t(end - p)) RaiseBadRow("a value runs past the end of the packet");
        bind.IsNull = false;
        bind.Offset = int(p - base);
        bind.Length = int(n);
        p += n;
    }
    // Leftover bytes are refused as firmly as missing ones, so the row must hold exactly count
    // values.
    if (p != end) RaiseBadRow("more values than columns");
}

void WriteTextRow(const std::vector<std::optional<std::string>>& values, std::vector<uint8_t>& out) {
    for (const auto& v : values) {
        if (v)
            PutLengthString(out, *v);
        else
            out.push_back(0xFB);
    }
}

TMySqlLocalInfileRequest ParseLocalInfileRequest(TByteSpan payload) {
    TPacketReader r(payload, "LOCAL INFILE request");
    if (r.Byte("marker") != 0xFB) r.Malformed("marker is not 0xFB");
    // The file name is the rest of the payload, with no terminator. WriteLocalInfileRequest writes
    // it the same way.
    return TMySqlLocalInfileRequest{r.Rest()};
}

void WriteLocalInfileRequest(const TMySqlLocalInfileRequest& q, std::vector<uint8_t>& out) {
    out.push_back(0xFB);
    PutString(out, q.FileName);
}

}  // namespace orvane
