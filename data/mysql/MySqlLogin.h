// The login conversation as a state machine without I/O: it is given the
// server's packets and answers with the next step (write these bytes, read
// a packet, switch to TLS, done, failed). The session's driver performs the
// steps over whichever transport is attached, so every path can be followed
// from byte vectors alone.
//
// Against a greeting that names the native method (or none) the login is
// the classic one, byte for byte: no CLIENT_PLUGIN_AUTH, the 4.1 token (or
// the 3.23 answer), and the old-password, two-step and native-switch
// requests answered as ever. A greeting naming another method makes the
// client announce CLIENT_PLUGIN_AUTH and follow the server's method; TLS is
// then used whenever the server offers it. A password never crosses a plain
// connection in clear: where a method would send it so, RSA-OAEP with the
// server's public key is used, or the login fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "data/mysql/MyErrors.h"
#include "data/mysql/MySqlProtocol.h"

namespace orvane {

struct TMySqlLoginSettings {
    std::string User, Password, Database;
    std::string CharsetName;       // "utf8" exactly gives the byte 33, anything else 8
    uint32_t SessionFlags = 0;     // the session's flags before the login
    uint32_t ClientFlags = 0;      // the caller's flags
    bool RequireTls = false;       // the TLS protocol was chosen: TLS or no login
    // PEM text of the server's RSA public key (the key file option); empty
    // when none was given.
    std::string ServerPublicKey;
    // Whether the key may be asked from the server over a plain connection.
    bool GetServerPublicKey = true;
};

enum class TLoginStepKind : uint8_t { Write, Read, StartTls, Done, Failed };

struct TLoginStep {
    TLoginStepKind Kind = TLoginStepKind::Read;
    std::vector<uint8_t> Payload;          // Write: one packet's payload
    std::optional<EMySqlException> Error;  // Failed: what to raise
};

// The method names this client knows.
extern const char* const NativePasswordPlugin;     // mysql_native_password
extern const char* const OldPasswordPlugin;        // mysql_old_password
extern const char* const CachingSha2Plugin;        // caching_sha2_password
extern const char* const Sha256Plugin;             // sha256_password
extern const char* const ClearPasswordPlugin;      // mysql_clear_password

class TMySqlLogin {
public:
    explicit TMySqlLogin(TMySqlLoginSettings settings);

    // The greeting's payload (an ERR packet fails the login here).
    TLoginStep Start(TByteSpan greeting);
    // The driver wrote the payload of the last Write step.
    TLoginStep Written();
    // The driver switched the transport to TLS.
    TLoginStep TlsStarted();
    // The next packet the server sent.
    TLoginStep Received(TByteSpan packet);

    const TMySqlGreeting& Greeting() const { return FGreeting; }
    // The flags announced in the login request.
    uint32_t ClientFlags() const { return FFlags; }
    bool UsesTls() const { return FTls; }
    // The method the login ended with (empty on the classic path).
    const std::string& Plugin() const { return FPlugin; }
    // The OK packet that ended the login.
    const TMySqlOkPacket& Ok() const { return FOk; }
    // The scramble in force at the end (a switch or two-step replaces it).
    const TScramble& Scramble() const { return FScramble; }

private:
    enum class TState : uint8_t {
        Greeting, SslRequestSent, TlsStarting, RequestSent, AnswerDue, ReplySent, Finished
    };

    TLoginStep Run(TByteSpan packet);
    TLoginStep Begin(TByteSpan greeting);
    TLoginStep LoginRequest();
    TLoginStep ClassicAnswer(TByteSpan answer);
    TLoginStep PluginAnswer(TByteSpan answer);
    TLoginStep MoreData(TByteSpan answer);
    TLoginStep Switch(TByteSpan answer);
    // The method's first answer (login request or switch answer); fails
    // for a method this client cannot follow or may not follow here.
    std::vector<uint8_t> FirstAnswer(const std::string& plugin);
    std::vector<uint8_t> FullPassword(uint8_t keyRequest);
    std::vector<uint8_t> EncryptedPassword(const std::string& pem);
    TMySqlLoginRequest RequestHead() const;
    uint32_t ChooseFlags() const;
    bool Modern() const { return (FFlags & CLIENT_PLUGIN_AUTH) != 0; }
    TLoginStep Write(std::vector<uint8_t> payload, TState next);
    TLoginStep Finish();
    TLoginStep Fail(const EMySqlException& error);
    [[noreturn]] void PluginError(const std::string& reason) const;

    TMySqlLoginSettings FSettings;
    TState FState = TState::Greeting;
    TMySqlGreeting FGreeting;
    TScramble FScramble{};
    uint32_t FFlags = 0;
    bool FTls = false;
    std::string FPlugin;
    TMySqlOkPacket FOk;
    int FRounds = 0;            // answers to requests of the server so far
    bool FSwitched = false;     // one switch of method is followed, no more
    bool FKeyRequested = false; // the last thing sent asked for the public key
};

}  // namespace orvane
