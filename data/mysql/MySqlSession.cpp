#include "data/mysql/MySqlSession.h"

#include <cmath>
#include <cstring>

#include "data/common/CRVioTcp.h"
#include "data/common/SHA1Managed.h"
#include "data/mysql/MyErrors.h"
#include "platform/SysUtils.h"

namespace orvane {

namespace {

constexpr int DefaultPort = 3306;

// The 3.23 password hash: two 31-bit numbers; spaces and tabs do not count.
void HashPassword323(const uint8_t* bytes, size_t size, uint32_t result[2]) {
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
    TRandom323(uint32_t s1, uint32_t s2) : Seed1(s1 % Max), Seed2(s2 % Max) {}
    double Next() {
        Seed1 = (Seed1 * 3 + Seed2) % Max;
        Seed2 = (Seed1 + Seed2 + 33) % Max;
        return double(Seed1) / double(Max);
    }
};

std::string WithoutBlanks(const std::string& s) {
    std::string out;
    for (char c : s)
        if (c != ' ' && c != '\t') out += c;
    return out;
}

}  // namespace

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

TMySqlSession::TMySqlSession() : FNet(std::make_unique<TMySqlNet>()) {}

TMySqlSession::~TMySqlSession() {
    if (CurrentResult) CurrentResult->Detach();
}

// ------------------------------------------------------------------ login

void TMySqlSession::Connect(const std::string& host, const std::string& user, const std::string& password,
                            const std::string& database, int port, const std::string& socketName,
                            uint32_t clientFlags) {
    (void)socketName;  // named pipes only
    std::string h = host.empty() ? Host : host;
    std::string u = user.empty() ? User : user;
    std::string pw = password.empty() ? Password : password;
    std::string db = database.empty() ? Database : database;
    int p = port == 0 ? Port : port;
    if (p == 0) p = DefaultPort;
    if (h.empty()) h = "localhost";
    SetServerStatus(SERVER_STATUS_AUTOCOMMIT);

    switch (Protocol) {
    case MYSQL_PROTOCOL_DEFAULT:
    case MYSQL_PROTOCOL_TCP:
        FNet->AttachTransport(std::make_unique<TCRVioTcp>(h, p));
        HostInfo = h + " via TCP/IP";
        break;
    case MYSQL_PROTOCOL_PIPE:
        throw EMySqlException(CR_WRONG_PROTOCOL, "Named pipes are not available in this client");
    case MYSQL_PROTOCOL_SSL:
        throw EMySqlException(CR_WRONG_PROTOCOL, "TLS connections are not available in this client");
    default:
        // A transport attached beforehand (tests) is used as it is.
        if (!FNet->Transport()) throw EMySqlException(CR_WRONG_PROTOCOL);
        HostInfo = h + " via TCP/IP";
        break;
    }
    TCRVio* vio = FNet->Transport();
    vio->SetTimeout(ConnectTimeout);
    try {
        vio->Connect();
    } catch (const Exception&) {
        throw EMySqlException(CR_CONN_HOST_ERROR, vio->LastError(), {Arg(h), Arg(10061)});
    }

    bool fullScramble = false;
    ReadGreeting(fullScramble);
    Host = h;
    Port = p;
    FNet->ResetWrite();
    ClientFlags = ChooseClientFlags(clientFlags);
    WriteLogin(u, pw, db, fullScramble);
    FNet->SendPacket();
    ReadLoginResult(pw);
    FNet->SetCompress((ClientFlags & CLIENT_COMPRESS) != 0);
}

void TMySqlSession::ReadGreeting(bool& fullScramble) {
    TMySqlNet& net = *FNet;
    net.ReceivePacket();
    int version = net.ReadByte();
    if (version != 10) throw EMySqlException(CR_VERSION_ERROR, "", {Arg(version), Arg(10)});
    ServerVersion = net.ReadString();
    ThreadId = net.ReadInt32();
    Scramble.fill(0);
    net.ReadBytes(Scramble.data(), 0, 8);
    int p = net.Position();  // the filler byte
    int length = net.Length();
    ServerCapabilities = 0;
    if (length > p + 2) {
        net.SetPosition(p + 1);
        ServerCapabilities = net.ReadWord();
    }
    if (length >= p + 18) {
        net.SetPosition(p + 3);
        ServerLanguage = net.ReadByte();
        SetServerStatus(int16_t(net.ReadWord()));
        net.SetPosition(p + 19);
    }
    fullScramble = false;
    if (length >= p + 30) {
        net.ReadBytes(Scramble.data(), 8, 12);
        fullScramble = true;
    }
}

uint32_t TMySqlSession::ChooseClientFlags(uint32_t clientFlags) {
    uint32_t flags = ClientFlags | clientFlags | BaseClientFlags | CLIENT_CONNECT_WITH_DB;
    if (clientFlags & CLIENT_MULTI_STATEMENTS) flags |= CLIENT_MULTI_RESULTS;
    if (Protocol == MYSQL_PROTOCOL_SSL) flags |= CLIENT_SSL;
    for (uint32_t f : {CLIENT_COMPRESS, CLIENT_PROTOCOL_41, CLIENT_SSL})
        if (!(ServerCapabilities & f)) flags &= ~f;
    if ((ServerCapabilities & CLIENT_SSL) && (Protocol == MYSQL_PROTOCOL_SSL || (flags & CLIENT_SSL)))
        flags |= CLIENT_SSL;
    else
        flags &= ~uint32_t(CLIENT_SSL);
    return flags;
}

void TMySqlSession::WriteLogin(const std::string& user, const std::string& password, const std::string& database,
                               bool fullScramble) {
    TMySqlNet& net = *FNet;
    if (ClientFlags & CLIENT_PROTOCOL_41) {
        net.WriteInt32(ClientFlags);
        net.WriteInt32(MaxPacketSize);
        net.WriteByte(CharsetName == "utf8" ? 33 : 8);
        net.WriteFill(0, 23);
    } else {
        net.WriteWord(uint16_t(ClientFlags));
        net.WriteInt24(MaxPacketSize & 0xFFFF);
    }
    if (ClientFlags & CLIENT_SSL)
        throw EMySqlException(2026, "TLS connections are not available in this client");
    net.WriteString(user);
    if (ServerCapabilities & CLIENT_SECURE_CONNECTION) {
        if (password.empty()) {
            net.WriteByte(0);
        } else if (fullScramble) {
            TScramble token = ScramblePassword41(password, Scramble.data());
            net.WriteByte(20);
            net.WriteBytes(token.data(), 0, 20);
        } else {
            // Only 8 bytes of scramble: a placeholder; the server asks for
            // the real answer next.
            net.WriteFill('x', 8);
            net.WriteByte(0);
        }
    } else {
        if (!password.empty()) {
            auto answer = ScramblePassword323(password, Scramble.data());
            net.WriteBytes(answer.data(), 0, 8);
        }
        net.WriteByte(0);
    }
    if (ServerCapabilities & CLIENT_CONNECT_WITH_DB) {
        net.WriteString(database);
        Database = database;
    }
}

void TMySqlSession::ReadLoginResult(const std::string& password) {
    TMySqlNet& net = *FNet;
    net.ReceivePacket();
    int length = net.Length();
    const uint8_t* answer = net.Data();
    // An authentication-method switch (0xFE followed by a plugin name) is a
    // request, not a success. Only the native method can be answered: the
    // 4.1 token over the 20 bytes of scramble the request carries.
    if (length > 1 && answer[0] == 0xFE) {
        net.SetPosition(1);
        std::string plugin = net.ReadString();
        if (plugin != "mysql_native_password")
            throw EMySqlException(CR_SERVER_HANDSHAKE_ERR,
                                  Format("The server asks for the authentication method '%s', which this client does not support",
                                         {Arg(plugin)}));
        if (net.Remaining() < 20)
            throw EMySqlException(CR_SERVER_HANDSHAKE_ERR, "The server's authentication switch request carries no scramble");
        net.ReadBytes(Scramble.data(), 0, 20);
        net.ResetWrite();
        if (!password.empty()) {
            TScramble token = ScramblePassword41(password, Scramble.data());
            net.WriteBytes(token.data(), 0, 20);
            net.SendPacket();
        } else {
            net.SendEmptyPacket();
        }
        net.ReceivePacket();
        if (net.Length() > 0 && net.Data()[0] == 0xFE)
            throw EMySqlException(CR_SERVER_HANDSHAKE_ERR, "The server asked to switch the authentication method twice");
        return;
    }
    if (!(ServerCapabilities & CLIENT_SECURE_CONNECTION)) return;
    if (length == 1 && answer[0] == 0xFE) {
        // The account has an old (3.23) password: answer over the first 8
        // scramble bytes.
        net.ResetWrite();
        auto reply = ScramblePassword323(password, Scramble.data());
        net.WriteBytes(reply.data(), 0, 8);
        net.WriteByte(0);
        net.SendPacket();
        net.ReceivePacket();
        return;
    }
    if (length == 24 && answer[0] != 0) {
        // The two-step exchange of early 4.1 servers (a 0xFE-led answer was
        // taken as a switch request above).
        uint8_t packet[24];
        std::memcpy(packet, answer, 24);
        net.ResetWrite();
        if (packet[0] == '*') {
            std::memcpy(Scramble.data(), packet + 4, 20);
            auto reply = ScramblePassword323(password, Scramble.data());
            net.WriteBytes(reply.data(), 0, 8);
            net.WriteByte(0);
        } else {
            TSHA1Managed sha;
            TScramble s1 = sha.HashBytes(WithoutBlanks(password));
            sha.Initialize();
            sha.Update(packet, 4);
            sha.Update(s1.data(), s1.size());
            TScramble t = sha.Final();
            uint8_t reply[20];
            for (int i = 0; i < 20; ++i) {
                Scramble[size_t(i)] = packet[4 + i] ^ t[size_t(i)];
                reply[i] = Scramble[size_t(i)] ^ s1[size_t(i)];
            }
            net.WriteBytes(reply, 0, 20);
        }
        net.SendPacket();
        net.ReceivePacket();
    }
}

void TMySqlSession::Close() {
    if (Closed) return;
    Closed = true;
    Status = MYSQL_STATUS_READY;
    try {
        if (FNet->Transport()) SendCommand(COM_QUIT, nullptr, 0, false);
    } catch (const Exception&) {
    }
    FNet->Close();
}

// --------------------------------------------------------------- commands

void TMySqlSession::SendCommand(uint8_t command, const uint8_t* argument, int length, bool readAnswer) {
    TMySqlNet& net = *FNet;
    if (TCRVio* vio = net.Transport()) vio->SetTimeout(CommandTimeout);
    if (Status != MYSQL_STATUS_READY) throw EMySqlException(CR_COMMANDS_OUT_OF_SYNC);
    Info.clear();
    AffectedRows = 0;
    net.ResetPacketNumbers();
    net.WriteByte(command);
    if (argument && length > 0) net.WriteSplit(argument, 0, length);
    net.SendPacket();
    if (readAnswer) net.ReceivePacket();
}

void TMySqlSession::ReadOk() {
    TMySqlNet& net = *FNet;
    AffectedRows = net.ReadFieldLength();
    InsertId = net.ReadFieldLength();
    bool both41 = (ServerCapabilities & CLIENT_PROTOCOL_41) && (ClientFlags & CLIENT_PROTOCOL_41);
    if (both41 || (ServerCapabilities & CLIENT_TRANSACTIONS)) {
        SetServerStatus(int16_t(net.ReadWord()));
        if (both41) WarningCount = net.ReadWord();
        // The message is sent with a length prefix; taking the rest of the
        // packet as it stands would put that prefix in front of the text.
        Info.clear();
        if (net.Remaining() > 0) {
            int64_t n = net.ReadFieldLength();
            if (n > net.Remaining()) throw EMySqlException(CR_MALFORMED_PACKET);
            if (n > 0) {
                Info.assign(reinterpret_cast<const char*>(net.Data()) + net.Position(), size_t(n));
                net.SetPosition(net.Position() + int(n));
            }
        }
    }
}

void TMySqlSession::ReadQueryResult() {
    TMySqlNet& net = *FNet;
    ServerStatus = SERVER_STATUS_AUTOCOMMIT;
    FieldInfos.clear();
    HasFieldInfos = false;
    net.ReceivePacket();
    int64_t count = net.ReadFieldLength();
    if (count == 0) {
        FieldCount = 0;
        ReadOk();
        return;
    }
    if (count == -1) return RefuseLocalInfile();
    FieldCount = uint64_t(count);
    if (net.Remaining() > 0) ExtraInfo = net.ReadFieldLength();
    TMySqlResultSet definitions(this);
    definitions.ReadAllRows();
    bool longFlag = (ServerCapabilities & CLIENT_LONG_FLAG) != 0;
    std::vector<TMySqlFieldInfo> infos;
    infos.reserve(definitions.Rows().size());
    for (const auto& row : definitions.Rows())
        infos.push_back(ParseFieldInfo(row.data(), int(row.size()), Is41(), longFlag));
    // Every column needs its definition, or a row could not be split.
    if (uint64_t(infos.size()) != FieldCount) throw EMySqlException(CR_MALFORMED_PACKET);
    FieldInfos = std::move(infos);
    HasFieldInfos = true;
    Status = MYSQL_STATUS_GET_RESULT;
    WarningCount = 0;
}

// A server may answer any statement with a request for a client file (LOAD
// DATA LOCAL). It must not be able to read our files that way: we end the
// transfer at once with an empty packet, take the server's answer, and fail
// with an error that names the file.
void TMySqlSession::RefuseLocalInfile() {
    TMySqlNet& net = *FNet;
    std::string file(reinterpret_cast<const char*>(net.Data()) + net.Position(), size_t(net.Remaining()));
    net.ResetWrite();
    net.SendEmptyPacket();
    net.ReceivePacket();
    if (net.Length() > 0 && net.Data()[0] == 0) {
        net.ReadByte();
        ReadOk();
    }
    FieldCount = 0;
    throw EMySqlException(CR_UNKNOWN_ERROR,
                          Format("The server asked for the local file '%s'; this client does not send local files",
                                 {Arg(file)}));
}

void TMySqlSession::DrainRows() {
    if (Status == MYSQL_STATUS_READY) return;
    TMySqlNet& net = *FNet;
    std::vector<uint8_t> piece;
    auto skipToEof = [&] {
        bool check = true;
        for (;;) {
            int n = net.SkipPacket(piece, 65536, check);
            if (check && n <= 8 && n > 0 && piece[0] == 0xFE) {
                if (n >= 5) {
                    WarningCount = piece[1] | piece[2] << 8;
                    SetServerStatus(int16_t(piece[3] | piece[4] << 8));
                }
                return;
            }
            // The bytes after a full-size packet continue it; they are never
            // an EOF or ERR marker.
            check = n != TMySqlNet::MaxPacketSize;
        }
    };
    try {
        skipToEof();
    } catch (...) {
        Status = MYSQL_STATUS_READY;
        throw;
    }
    Status = MYSQL_STATUS_READY;
    if (StoredProc) {
        StoredProc = false;
        std::vector<uint8_t> next;
        net.ReceiveBuffer(next);
        if (!next.empty() && next[0] != 0) {
            skipToEof();  // column definitions
            skipToEof();  // rows
        }
    }
}

}  // namespace orvane
