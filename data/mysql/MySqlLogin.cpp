#include "data/mysql/MySqlLogin.h"

#include <algorithm>
#include <cstring>

#include "platform/Crypto.h"
#include "runtime/SysUtils.h"

namespace orvane {

const char* const NativePasswordPlugin = "mysql_native_password";
const char* const OldPasswordPlugin = "mysql_old_password";
const char* const CachingSha2Plugin = "caching_sha2_password";
const char* const Sha256Plugin = "sha256_password";
const char* const ClearPasswordPlugin = "mysql_clear_password";

namespace {

constexpr uint8_t CharsetUtf8GeneralCi = 33;
constexpr uint8_t CharsetLatin1SwedishCi = 8;
constexpr uint32_t MaxPacketSize = 0x40000000;
// The most requests of the server one login answers (a switch, a key
// request, the password): a server that keeps asking is not followed.
constexpr int MaxRounds = 6;
// caching_sha2_password's more-data bytes.
constexpr uint8_t FastAuthSuccess = 0x03;
constexpr uint8_t PerformFullAuth = 0x04;
// Asking for the public key: caching_sha2_password sends 0x02 as more data,
// sha256_password 0x01 as its first answer.
constexpr uint8_t CachingSha2KeyRequest = 0x02;
constexpr uint8_t Sha256KeyRequest = 0x01;

bool IsKnownPlugin(const std::string& plugin) {
    for (const char* known : {NativePasswordPlugin, OldPasswordPlugin, CachingSha2Plugin, Sha256Plugin,
                              ClearPasswordPlugin})
        if (plugin == known) return true;
    return false;
}

std::vector<uint8_t> WithNul(const std::string& password) {
    std::vector<uint8_t> out(password.begin(), password.end());
    out.push_back(0);
    return out;
}

}  // namespace

TMySqlLogin::TMySqlLogin(TMySqlLoginSettings settings) : FSettings(std::move(settings)) {}

// Every entry ends in a step: a failure anywhere (a malformed packet, the
// server's ERR, a method that cannot be followed) becomes the Failed step.
TLoginStep TMySqlLogin::Run(TByteSpan packet) {
    try {
        switch (FState) {
        case TState::Greeting: return Begin(packet);
        case TState::AnswerDue: return Modern() ? PluginAnswer(packet) : ClassicAnswer(packet);
        default: break;
        }
        throw EMySqlException(CR_SERVER_HANDSHAKE_ERR, "The login received a packet out of turn");
    } catch (const EMySqlException& e) {
        return Fail(e);
    }
}

TLoginStep TMySqlLogin::Start(TByteSpan greeting) { return Run(greeting); }

TLoginStep TMySqlLogin::Received(TByteSpan packet) { return Run(packet); }

TLoginStep TMySqlLogin::Written() {
    TLoginStep step;
    switch (FState) {
    case TState::SslRequestSent:
        FState = TState::TlsStarting;
        step.Kind = TLoginStepKind::StartTls;
        return step;
    case TState::RequestSent:
    case TState::ReplySent:
        FState = TState::AnswerDue;
        step.Kind = TLoginStepKind::Read;
        return step;
    default:
        return Fail(EMySqlException(CR_SERVER_HANDSHAKE_ERR, "The login wrote a packet out of turn"));
    }
}

TLoginStep TMySqlLogin::TlsStarted() {
    if (FState != TState::TlsStarting)
        return Fail(EMySqlException(CR_SSL_CONNECTION_ERROR, "TLS started out of turn"));
    FTls = true;
    try {
        return LoginRequest();
    } catch (const EMySqlException& e) {
        return Fail(e);
    }
}

// Every failure ends the conversation: later calls find it finished.
TLoginStep TMySqlLogin::Fail(const EMySqlException& error) {
    FState = TState::Finished;
    TLoginStep step;
    step.Kind = TLoginStepKind::Failed;
    step.Error = error;
    return step;
}

TLoginStep TMySqlLogin::Write(std::vector<uint8_t> payload, TState next) {
    FState = next;
    TLoginStep step;
    step.Kind = TLoginStepKind::Write;
    step.Payload = std::move(payload);
    return step;
}

TLoginStep TMySqlLogin::Finish() {
    FState = TState::Finished;
    TLoginStep step;
    step.Kind = TLoginStepKind::Done;
    return step;
}

void TMySqlLogin::PluginError(const std::string& reason) const {
    throw EMySqlException(CR_AUTH_PLUGIN_ERR, "", {Arg(FPlugin), Arg(reason)});
}

// ------------------------------------------------------------- greeting

TLoginStep TMySqlLogin::Begin(TByteSpan greeting) {
    if (greeting.empty()) RaiseMalformedPacket("greeting", "the packet is empty");
    if (greeting[0] == 0xFF) RaiseServerError(greeting);  // too many connections, host not allowed, ...
    FGreeting = ParseGreeting(greeting);
    FScramble = FGreeting.Scramble;
    FFlags = ChooseFlags();
    if (FSettings.RequireTls && !(FFlags & CLIENT_SSL))
        throw EMySqlException(CR_SSL_CONNECTION_ERROR, "The server does not offer TLS connections");
    if (!(FFlags & CLIENT_SSL)) return LoginRequest();
    // The part of the login request up to the user name goes alone; the
    // whole request follows over TLS.
    std::vector<uint8_t> request;
    WriteLoginRequest(RequestHead(), request);
    request.resize((FFlags & CLIENT_PROTOCOL_41) ? 32 : 5);
    return Write(std::move(request), TState::SslRequestSent);
}

// The login request's fixed part, the same in the TLS request and the login.
TMySqlLoginRequest TMySqlLogin::RequestHead() const {
    TMySqlLoginRequest q;
    q.ClientFlags = FFlags;
    q.MaxPacketSize = MaxPacketSize;
    q.CharsetByte = FSettings.CharsetName == "utf8" ? CharsetUtf8GeneralCi : CharsetLatin1SwedishCi;
    return q;
}

uint32_t TMySqlLogin::ChooseFlags() const {
    uint32_t server = FGreeting.Capabilities;
    uint32_t flags = FSettings.SessionFlags | FSettings.ClientFlags | MySqlBaseCapabilities | CLIENT_CONNECT_WITH_DB;
    flags &= ~uint32_t(CLIENT_PLUGIN_AUTH);
    if (FSettings.ClientFlags & CLIENT_MULTI_STATEMENTS) flags |= CLIENT_MULTI_RESULTS;
    if (FSettings.RequireTls) flags |= CLIENT_SSL;
    for (uint32_t f : {CLIENT_COMPRESS, CLIENT_PROTOCOL_41, CLIENT_SSL})
        if (!(server & f)) flags &= ~f;
    // A server naming another method than the native one gets a login that
    // names its method, and is asked for TLS whenever it offers it.
    const std::string& plugin = FGreeting.AuthPlugin;
    bool modern = !plugin.empty() && plugin != NativePasswordPlugin && FGreeting.FullScramble &&
                  (server & CLIENT_SECURE_CONNECTION) && (flags & CLIENT_PROTOCOL_41);
    if (modern) {
        flags |= CLIENT_PLUGIN_AUTH;
        if (server & CLIENT_SSL) flags |= CLIENT_SSL;
    }
    return flags;
}

// --------------------------------------------------------- login request

TLoginStep TMySqlLogin::LoginRequest() {
    const std::string& password = FSettings.Password;
    uint32_t server = FGreeting.Capabilities;
    TMySqlLoginRequest q = RequestHead();
    q.User = FSettings.User;
    std::vector<uint8_t>& auth = q.AuthResponse;
    if (Modern()) {
        // A method this client does not know may still not be the
        // account's: the native answer goes, and the server switches.
        FPlugin = IsKnownPlugin(FGreeting.AuthPlugin) ? FGreeting.AuthPlugin : NativePasswordPlugin;
        std::vector<uint8_t> data = FirstAnswer(FPlugin);
        if (data.size() > 250) PluginError("the password is too long for the login request");
        auth.push_back(uint8_t(data.size()));
        auth.insert(auth.end(), data.begin(), data.end());
        q.AuthPlugin = FPlugin;
    } else if (server & CLIENT_SECURE_CONNECTION) {
        if (password.empty()) {
            auth = {0};
        } else if (FGreeting.FullScramble) {
            TScramble token = ScramblePassword41(password, FScramble.data());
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
            auto answer = ScramblePassword323(password, FScramble.data());
            auth.assign(answer.begin(), answer.end());
        }
        auth.push_back(0);
    }
    q.WithDatabase = (server & CLIENT_CONNECT_WITH_DB) != 0;
    q.Database = FSettings.Database;
    std::vector<uint8_t> request;
    WriteLoginRequest(q, request);
    return Write(std::move(request), TState::RequestSent);
}

std::vector<uint8_t> TMySqlLogin::FirstAnswer(const std::string& plugin) {
    const std::string& password = FSettings.Password;
    FKeyRequested = false;
    if (plugin == NativePasswordPlugin) {
        if (password.empty()) return {};
        TScramble token = ScramblePassword41(password, FScramble.data());
        return std::vector<uint8_t>(token.begin(), token.end());
    }
    if (plugin == OldPasswordPlugin) {
        if (password.empty()) return {};
        std::vector<uint8_t> out;
        WriteOldPasswordAnswer({ScramblePassword323(password, FScramble.data())}, out);
        return out;
    }
    if (plugin == CachingSha2Plugin) return ScrambleCachingSha2(password, TByteSpan(FScramble.data(), 20));
    if (plugin == Sha256Plugin) {
        if (password.empty()) return {0};
        return FullPassword(Sha256KeyRequest);
    }
    if (plugin == ClearPasswordPlugin) {
        if (!FTls) PluginError("the password would cross an unencrypted connection in clear");
        return WithNul(password);
    }
    throw EMySqlException(CR_AUTH_PLUGIN_CANNOT_LOAD, "", {Arg(plugin), Arg("not available in this client")});
}

// The password where the method's full exchange sends it: in clear only
// inside TLS, else encrypted with the server's key from the key file, else
// the key is asked for with the method's request byte (unless forbidden).
std::vector<uint8_t> TMySqlLogin::FullPassword(uint8_t keyRequest) {
    if (FTls) return WithNul(FSettings.Password);
    if (!FSettings.ServerPublicKey.empty()) return EncryptedPassword(FSettings.ServerPublicKey);
    if (!FSettings.GetServerPublicKey) PluginError("Authentication requires secure connection.");
    FKeyRequested = true;
    return {keyRequest};
}

std::vector<uint8_t> TMySqlLogin::EncryptedPassword(const std::string& pem) {
    std::vector<uint8_t> plain = XorPasswordWithNonce(FSettings.Password, TByteSpan(FScramble.data(), 20));
    try {
        return RsaOaepEncrypt(pem, plain.data(), plain.size());
    } catch (const ECryptoError& e) {
        PluginError(e.Message());
    }
}

// ------------------------------------------------------------- answers

// The classic login: one answer, at most one further step.
TLoginStep TMySqlLogin::ClassicAnswer(TByteSpan answer) {
    uint32_t server = FGreeting.Capabilities;
    TLoginAnswerKind kind = ClassifyLoginAnswer(answer, server);
    if (kind == TLoginAnswerKind::Ok) {
        bool both41 = (server & CLIENT_PROTOCOL_41) && (FFlags & CLIENT_PROTOCOL_41);
        FOk = ParseOk(answer, both41 || (server & CLIENT_TRANSACTIONS), both41);
        return Finish();
    }
    if (kind == TLoginAnswerKind::Error) RaiseServerError(answer);
    if (FRounds++ > 0)
        throw EMySqlException(CR_SERVER_HANDSHAKE_ERR, "The server asked for a second authentication step");
    std::vector<uint8_t> reply;
    switch (kind) {
    case TLoginAnswerKind::OldPasswordRequest:
        // The account has an old (3.23) password.
        WriteOldPasswordAnswer({ScramblePassword323(FSettings.Password, FScramble.data())}, reply);
        break;
    case TLoginAnswerKind::AuthSwitch: {
        // Without CLIENT_PLUGIN_AUTH announced only the native method can
        // be answered: the 4.1 token over the request's scramble.
        TMySqlAuthSwitchRequest request = ParseAuthSwitchRequest(answer);
        if (request.Plugin != NativePasswordPlugin)
            throw EMySqlException(
                CR_SERVER_HANDSHAKE_ERR,
                Format("The server asks for the authentication method '%s', which this client does not support",
                       {Arg(request.Plugin)}));
        if (request.Data.size() < 20)
            throw EMySqlException(CR_SERVER_HANDSHAKE_ERR,
                                  "The server's authentication switch request carries no scramble");
        std::memcpy(FScramble.data(), request.Data.data(), 20);
        TMySqlAuthSwitchAnswer a;
        if (!FSettings.Password.empty()) {
            TScramble token = ScramblePassword41(FSettings.Password, FScramble.data());
            a.Data.assign(token.begin(), token.end());
        }
        WriteAuthSwitchAnswer(a, reply);
        break;
    }
    case TLoginAnswerKind::TwoStep:
        // The two-step exchange of early 4.1 servers.
        if (answer[0] == '*') {
            std::memcpy(FScramble.data(), answer.data() + 4, 20);
            WriteOldPasswordAnswer({ScramblePassword323(FSettings.Password, FScramble.data())}, reply);
        } else {
            TScramble sent;
            ScramblePasswordTwoStep(FSettings.Password, answer.data(), FScramble, sent);
            reply.assign(sent.begin(), sent.end());
        }
        break;
    default: break;
    }
    return Write(std::move(reply), TState::ReplySent);
}

// The login that names its method: OK, ERR, a switch of method, or more
// data for the method in use.
TLoginStep TMySqlLogin::PluginAnswer(TByteSpan answer) {
    if (answer.empty()) RaiseMalformedPacket("login answer", "the packet is empty");
    switch (answer[0]) {
    case 0x00: {
        FOk = ParseOk(answer, true, true);
        return Finish();
    }
    case 0xFF: RaiseServerError(answer);
    default: break;
    }
    if (++FRounds > MaxRounds)
        throw EMySqlException(CR_SERVER_HANDSHAKE_ERR, "The server asked for too many authentication steps");
    if (answer[0] == 0xFE) {
        if (answer.size() == 1) {
            // The old form of a switch to the 3.23 method.
            FPlugin = OldPasswordPlugin;
            std::vector<uint8_t> reply;
            WriteOldPasswordAnswer({ScramblePassword323(FSettings.Password, FScramble.data())}, reply);
            return Write(std::move(reply), TState::ReplySent);
        }
        return Switch(answer);
    }
    if (answer[0] == 0x01) return MoreData(answer);
    RaiseMalformedPacket("login answer", "neither OK, ERR, a switch of method nor more data");
}

TLoginStep TMySqlLogin::Switch(TByteSpan answer) {
    TMySqlAuthSwitchRequest request = ParseAuthSwitchRequest(answer);
    if (FSwitched)
        throw EMySqlException(CR_SERVER_HANDSHAKE_ERR, "The server asked to switch the authentication method twice");
    FSwitched = true;
    if (!IsKnownPlugin(request.Plugin))
        throw EMySqlException(CR_AUTH_PLUGIN_CANNOT_LOAD, "",
                              {Arg(request.Plugin), Arg("not available in this client")});
    FPlugin = request.Plugin;
    size_t need = FPlugin == OldPasswordPlugin ? 8 : 20;
    if (FPlugin != ClearPasswordPlugin) {
        if (request.Data.size() < need)
            throw EMySqlException(CR_SERVER_HANDSHAKE_ERR,
                                  "The server's authentication switch request carries no scramble");
        std::memcpy(FScramble.data(), request.Data.data(), std::min<size_t>(20, request.Data.size()));
    }
    return Write(FirstAnswer(FPlugin), TState::ReplySent);
}

TLoginStep TMySqlLogin::MoreData(TByteSpan answer) {
    if (FKeyRequested) {
        FKeyRequested = false;
        TMySqlPublicKeyAnswer key = ParsePublicKeyAnswer(answer);
        return Write(EncryptedPassword(key.Pem), TState::ReplySent);
    }
    TMySqlAuthMoreData more = ParseAuthMoreData(answer);
    if (FPlugin == CachingSha2Plugin && more.Data.size() == 1) {
        if (more.Data[0] == FastAuthSuccess) {
            // The server knew the password from its cache; its OK follows.
            FState = TState::AnswerDue;
            TLoginStep step;
            step.Kind = TLoginStepKind::Read;
            return step;
        }
        if (more.Data[0] == PerformFullAuth) {
            return Write(FullPassword(CachingSha2KeyRequest), TState::ReplySent);
        }
    }
    RaiseMalformedPacket("authentication data", "data the method in use does not expect");
}

}  // namespace orvane
