#include "data/mysql/MySqlSession.h"

#include <cstring>

#include "data/common/CRVioTcp.h"
#include "data/common/CRVioTls.h"
#include "data/mysql/MyErrors.h"
#include "runtime/SysUtils.h"

namespace orvane {

namespace {

constexpr int DefaultPort = 3306;
constexpr uint8_t CharsetUtf8GeneralCi = 33;
constexpr uint8_t CharsetLatin1SwedishCi = 8;

// Failures after which the bytes still on the wire cannot be trusted.
bool BreaksConnection(int code) {
    switch (code) {
    case CR_SERVER_LOST:
    case CR_MALFORMED_PACKET:
    case CR_NET_PACKET_TOO_LARGE:
    case ER_NET_PACKETS_OUT_OF_ORDER:
    case ER_NET_UNCOMPRESS_ERROR:
        return true;
    default:
        return false;
    }
}

}  // namespace

TMySqlSession::TMySqlSession() : FNet(std::make_unique<TMySqlNet>()) {}

TMySqlSession::~TMySqlSession() {
    if (CurrentResult) CurrentResult->Detach();
}

void TMySqlSession::SetError(const EMySqlException& e) {
    ErrorNumber = e.ErrorCode();
    ErrorText = e.Message();
    CloseIfBroken(e);
}

void TMySqlSession::CloseIfBroken(const EMySqlException& e) {
    if (BreaksConnection(e.ErrorCode())) {
        Status = MYSQL_STATUS_READY;
        try {
            FNet->Close();
        } catch (const Exception&) {
        }
    }
}

void TMySqlSession::TakeOk(const TMySqlOkPacket& ok) {
    AffectedRows = int64_t(ok.AffectedRows);
    InsertId = int64_t(ok.InsertId);
    if (ok.HasStatus) SetServerStatus(ok.Status);
    if (ok.HasWarnings) WarningCount = ok.Warnings;
    Info = ok.Info;
}

void TMySqlSession::TakeEof(const TMySqlEofPacket& eof) {
    if (!eof.HasStatus) return;  // an EOF of one byte carries none
    WarningCount = eof.Warnings;
    SetServerStatus(eof.Status);
}

void TMySqlSession::SendPayload(const std::vector<uint8_t>& payload) {
    TMySqlNet& net = *FNet;
    net.ResetWrite();
    if (payload.empty()) {
        net.SendEmptyPacket();
        return;
    }
    net.WriteBytes(payload.data(), 0, int(payload.size()));
    net.SendPacket();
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
        // TCP first; the switch to TLS comes after the greeting.
        FNet->AttachTransport(std::make_unique<TCRVioTcp>(h, p));
        HostInfo = h + " via TCP/IP";
        break;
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

    FNet->ReceivePacket();
    TMySqlGreeting greeting = ParseGreeting(FNet->Packet());
    TakeGreeting(greeting);
    Host = h;
    Port = p;
    ClientFlags = ChooseClientFlags(clientFlags);
    std::vector<uint8_t> request;
    WriteLoginRequest(LoginRequest(u, pw, db, greeting.FullScramble), request);
    if (Protocol == MYSQL_PROTOCOL_SSL || (ClientFlags & CLIENT_SSL)) SwitchToTls(h, request);
    if (ServerCapabilities & CLIENT_CONNECT_WITH_DB) Database = db;
    SendPayload(request);
    Authenticate(pw);
    FNet->SetCompress((ClientFlags & CLIENT_COMPRESS) != 0);
}

// Asked for TLS: the login request's fixed part alone (the SSLRequest) goes
// first, in clear; then the transport becomes TLS and the whole request
// follows encrypted. A server that offers no TLS is refused rather than
// talked to in clear.
void TMySqlSession::SwitchToTls(const std::string& host, const std::vector<uint8_t>& request) {
    if (!(ClientFlags & CLIENT_SSL))
        throw EMySqlException(CR_SSL_CONNECTION_ERROR, "The server does not offer TLS connections");
    size_t fixedPart = (ClientFlags & CLIENT_PROTOCOL_41) ? 32 : 5;
    SendPayload(std::vector<uint8_t>(request.begin(), request.begin() + std::ptrdiff_t(fixedPart)));
    TTlsSettings settings;
    settings.CACert = SslCA;
    settings.Cert = SslCert;
    settings.Key = SslKey;
    settings.CipherList = SslCipher;
    settings.HostName = host;
    try {
        FNet->AttachTransport(StartTls(FNet->DetachTransport(), settings));
    } catch (const ETlsError& e) {
        throw EMySqlException(CR_SSL_CONNECTION_ERROR, e.Message());
    }
    HostInfo = host + " via SSL";
}

void TMySqlSession::TakeGreeting(const TMySqlGreeting& g) {
    ServerVersion = g.ServerVersion;
    ThreadId = g.ThreadId;
    Scramble = g.Scramble;
    ServerCapabilities = g.Capabilities;
    if (g.HasStatus) {
        ServerLanguage = g.Language;
        SetServerStatus(g.Status);
    }
}

uint32_t TMySqlSession::ChooseClientFlags(uint32_t clientFlags) const {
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

TMySqlLoginRequest TMySqlSession::LoginRequest(const std::string& user, const std::string& password,
                                               const std::string& database, bool fullScramble) const {
    TMySqlLoginRequest q;
    q.ClientFlags = ClientFlags;
    q.MaxPacketSize = MaxPacketSize;
    q.CharsetByte = CharsetName == "utf8" ? CharsetUtf8GeneralCi : CharsetLatin1SwedishCi;
    q.User = user;
    std::vector<uint8_t>& auth = q.AuthResponse;
    if (ServerCapabilities & CLIENT_SECURE_CONNECTION) {
        if (password.empty()) {
            auth = {0};
        } else if (fullScramble) {
            TScramble token = ScramblePassword41(password, Scramble.data());
            auth.push_back(20);
            auth.insert(auth.end(), token.begin(), token.end());
        } else {
            // Only 8 bytes of scramble: a placeholder; the server asks for
            // the real answer next.
            auth.assign(8, 'x');
            auth.push_back(0);
        }
    } else {
        if (!password.empty()) {
            auto answer = ScramblePassword323(password, Scramble.data());
            auth.assign(answer.begin(), answer.end());
        }
        auth.push_back(0);
    }
    q.WithDatabase = (ServerCapabilities & CLIENT_CONNECT_WITH_DB) != 0;
    q.Database = database;
    return q;
}

// One parsed answer per round: the server accepts, refuses (ERR, raised by
// the packet layer), or asks for one more answer, after which it must
// accept or refuse.
void TMySqlSession::Authenticate(const std::string& password) {
    TMySqlNet& net = *FNet;
    for (int round = 0;; ++round) {
        net.ReceivePacket();
        TByteSpan answer = net.Packet();
        TLoginAnswerKind kind = ClassifyLoginAnswer(answer, ServerCapabilities);
        if (kind == TLoginAnswerKind::Ok) {
            bool both41 = (ServerCapabilities & CLIENT_PROTOCOL_41) && (ClientFlags & CLIENT_PROTOCOL_41);
            TakeOk(ParseOk(answer, both41 || (ServerCapabilities & CLIENT_TRANSACTIONS), both41));
            return;
        }
        if (kind == TLoginAnswerKind::Error) RaiseServerError(answer);
        if (round > 0)
            throw EMySqlException(CR_SERVER_HANDSHAKE_ERR, "The server asked for a second authentication step");
        std::vector<uint8_t> reply;
        switch (kind) {
        case TLoginAnswerKind::OldPasswordRequest: {
            // The account has an old (3.23) password.
            WriteOldPasswordAnswer({ScramblePassword323(password, Scramble.data())}, reply);
            break;
        }
        case TLoginAnswerKind::AuthSwitch: {
            // Only the native method can be answered: the 4.1 token over
            // the 20 bytes of scramble the request carries.
            TMySqlAuthSwitchRequest request = ParseAuthSwitchRequest(answer);
            if (request.Plugin != "mysql_native_password")
                throw EMySqlException(
                    CR_SERVER_HANDSHAKE_ERR,
                    Format("The server asks for the authentication method '%s', which this client does not support",
                           {Arg(request.Plugin)}));
            if (request.Data.size() < 20)
                throw EMySqlException(CR_SERVER_HANDSHAKE_ERR,
                                      "The server's authentication switch request carries no scramble");
            std::memcpy(Scramble.data(), request.Data.data(), 20);
            TMySqlAuthSwitchAnswer a;
            if (!password.empty()) {
                TScramble token = ScramblePassword41(password, Scramble.data());
                a.Data.assign(token.begin(), token.end());
            }
            WriteAuthSwitchAnswer(a, reply);
            break;
        }
        case TLoginAnswerKind::TwoStep: {
            // The two-step exchange of early 4.1 servers.
            if (answer[0] == '*') {
                std::memcpy(Scramble.data(), answer.data() + 4, 20);
                WriteOldPasswordAnswer({ScramblePassword323(password, Scramble.data())}, reply);
            } else {
                TScramble sent;
                ScramblePasswordTwoStep(password, answer.data(), Scramble, sent);
                reply.assign(sent.begin(), sent.end());
            }
            break;
        }
        default: break;
        }
        SendPayload(reply);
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

// Sends from the caller's memory: beyond the packet buffer's first 8192
// bytes nothing is copied, and nothing is shared with other sessions.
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

void TMySqlSession::ReadQueryResult() {
    TMySqlNet& net = *FNet;
    ServerStatus = SERVER_STATUS_AUTOCOMMIT;
    FieldInfos.clear();
    HasFieldInfos = false;
    net.ReceivePacket();  // an ERR packet raises here
    TByteSpan answer = net.Packet();
    switch (ClassifyAnswer(answer)) {
    case TAnswerKind::Ok: {
        bool both41 = (ServerCapabilities & CLIENT_PROTOCOL_41) && (ClientFlags & CLIENT_PROTOCOL_41);
        FieldCount = 0;
        TakeOk(ParseOk(answer, both41 || (ServerCapabilities & CLIENT_TRANSACTIONS), both41));
        return;
    }
    case TAnswerKind::Error: RaiseServerError(answer);
    case TAnswerKind::LocalInfile: return RefuseLocalInfile();
    case TAnswerKind::ResultSet: break;
    }
    TMySqlColumnCount header = ParseColumnCount(answer);
    FieldCount = header.Count;
    if (header.HasExtra) ExtraInfo = int64_t(header.Extra);
    // The definitions are parsed where they lie, one packet at a time.
    bool longFlag = (ServerCapabilities & CLIENT_LONG_FLAG) != 0;
    std::vector<TMySqlFieldInfo> infos;
    for (;;) {
        net.ReceivePacket();
        TByteSpan packet = net.Packet();
        if (IsEndOfRows(packet)) {
            TakeEof(ParseEof(packet));
            break;
        }
        // Every column needs exactly one definition, or rows could not be
        // split: more definitions than announced is as malformed as fewer.
        if (infos.size() == FieldCount)
            RaiseMalformedPacket("column definitions", "more definitions than the column count");
        infos.push_back(ParseColumnDefinition(packet, Is41(), longFlag));
    }
    if (infos.size() != FieldCount) RaiseMalformedPacket("column definitions", "fewer definitions than the column count");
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
    std::string file = ParseLocalInfileRequest(net.Packet()).FileName;
    net.ResetWrite();
    net.SendEmptyPacket();
    net.ReceivePacket();
    TByteSpan answer = net.Packet();
    if (ClassifyAnswer(answer) == TAnswerKind::Ok) {
        bool both41 = (ServerCapabilities & CLIENT_PROTOCOL_41) && (ClientFlags & CLIENT_PROTOCOL_41);
        TakeOk(ParseOk(answer, both41 || (ServerCapabilities & CLIENT_TRANSACTIONS), both41));
    }
    FieldCount = 0;
    throw EMySqlException(CR_UNKNOWN_ERROR,
                          Format("The server asked for the local file '%s'; this client does not send local files",
                                 {Arg(file)}));
}

// Skips packets up to the end of rows without keeping them; the bytes after
// a full-size packet continue it and are never an EOF or ERR marker.
void TMySqlSession::SkipToEndOfRows(std::vector<uint8_t>& piece) {
    TMySqlNet& net = *FNet;
    bool check = true;
    for (;;) {
        int n = net.SkipPacket(piece, 65536, check);
        if (check && n <= 8) {
            TByteSpan packet(piece.data(), size_t(n));
            if (IsEndOfRows(packet)) {
                TakeEof(ParseEof(packet));
                return;
            }
        }
        check = n != TMySqlNet::MaxPacketSize;
    }
}

void TMySqlSession::DrainRows() {
    if (Status == MYSQL_STATUS_READY) return;
    TMySqlNet& net = *FNet;
    std::vector<uint8_t> piece;
    try {
        SkipToEndOfRows(piece);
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
            SkipToEndOfRows(piece);  // column definitions
            SkipToEndOfRows(piece);  // rows
        }
    }
}

}  // namespace orvane
