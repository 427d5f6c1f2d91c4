#include "data/mysql/MySqlSession.h"

#include <cstring>

#include <fstream>
#include <sstream>

#include "data/common/CRVioTcp.h"
#include "data/common/CRVioTls.h"
#include "data/mysql/MyErrors.h"
#include "runtime/SysUtils.h"

namespace orvane {

namespace {

constexpr int DefaultPort = 3306;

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
    case MYSQL_PROTOCOL_SSL:  // TCP first; the login switches it to TLS
        FNet->AttachTransport(std::make_unique<TCRVioTcp>(h, p));
        HostInfo = h + " via TCP/IP";
        break;
    case MYSQL_PROTOCOL_PIPE:
        throw EMySqlException(CR_WRONG_PROTOCOL, "Named pipes are not available in this client");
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

    std::string publicKey;
    if (!ServerPublicKeyPath.empty()) {
        std::ifstream file(ServerPublicKeyPath, std::ios::binary);
        std::ostringstream text;
        if (file) text << file.rdbuf();
        if (!file || text.str().empty())
            throw EMySqlException(CR_UNKNOWN_ERROR, Format("Cannot read the server's public key file '%s'",
                                                           {Arg(ServerPublicKeyPath)}));
        publicKey = text.str();
    }

    TMySqlLoginSettings settings;
    settings.User = u;
    settings.Password = pw;
    settings.Database = db;
    settings.CharsetName = CharsetName;
    settings.SessionFlags = ClientFlags;
    settings.ClientFlags = clientFlags;
    settings.RequireTls = Protocol == MYSQL_PROTOCOL_SSL;
    settings.ServerPublicKey = std::move(publicKey);
    settings.GetServerPublicKey = GetServerPublicKey;
    TMySqlLogin login(std::move(settings));

    // The driver: the login decides, this loop moves the bytes.
    FNet->ReceivePacket();
    TLoginStep step = login.Start(FNet->Packet());
    if (step.Kind != TLoginStepKind::Failed) {
        TakeGreeting(login.Greeting());
        Host = h;
        Port = p;
        ClientFlags = login.ClientFlags();
        if (ServerCapabilities & CLIENT_CONNECT_WITH_DB) Database = db;
    }
    for (;;) {
        switch (step.Kind) {
        case TLoginStepKind::Write:
            SendPayload(step.Payload);
            step = login.Written();
            continue;
        case TLoginStepKind::Read:
            FNet->ReceivePacket();
            step = login.Received(FNet->Packet());
            continue;
        case TLoginStepKind::StartTls:
            StartTls(h);
            step = login.TlsStarted();
            continue;
        case TLoginStepKind::Failed:
            throw *step.Error;
        case TLoginStepKind::Done:
            break;
        }
        break;
    }
    Scramble = login.Scramble();
    TakeOk(login.Ok());
    FNet->SetCompress((ClientFlags & CLIENT_COMPRESS) != 0);
}

// The plain transport goes under TLS; every later byte of the session,
// the rest of the login included, is encrypted. Any failure is 2026 with
// the reason.
void TMySqlSession::StartTls(const std::string& host) {
    TTlsSettings tls;
    tls.CACert = SslCA;
    tls.Cert = SslCert;
    tls.Key = SslKey;
    tls.CipherList = SslCipher;
    tls.VerifyServerCert = SslVerifyServerCert || !SslCA.empty();
    tls.HostName = host;
    std::unique_ptr<TCRVio> plain = FNet->DetachTransport();
    try {
        std::unique_ptr<TCRVio> secure = orvane::StartTls(std::move(plain), tls);
        secure->SetTimeout(ConnectTimeout);
        FNet->AttachTransport(std::move(secure));
    } catch (const ETlsError& e) {
        throw EMySqlException(CR_SSL_CONNECTION_ERROR, e.Message());
    }
    SslCipherInUse = TlsCipherName(*FNet->Transport());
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

void TMySqlSession::RaiseIfError(TByteSpan answer) {
    if (IsErrPacket(answer)) RaiseServerError(answer);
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
    if (!readAnswer) return;
    net.ReceivePacket();
    RaiseIfError(net.Packet());
}

void TMySqlSession::ReadQueryResult() {
    TMySqlNet& net = *FNet;
    ServerStatus = SERVER_STATUS_AUTOCOMMIT;
    FieldInfos.clear();
    HasFieldInfos = false;
    net.ReceivePacket();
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
        RaiseIfError(packet);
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
    RaiseIfError(answer);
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
        // An ERR packet is short: when its first byte says so, the piece
        // holds all of it.
        if (check && n > 0 && n <= int(piece.size()) && piece[0] == 0xFF)
            RaiseServerError(TByteSpan(piece.data(), size_t(n)));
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
        RaiseIfError(next);
        if (!next.empty() && next[0] != 0) {
            SkipToEndOfRows(piece);  // column definitions
            SkipToEndOfRows(piece);  // rows
        }
    }
}

}  // namespace orvane
