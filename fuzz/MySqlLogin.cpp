// Fuzzes the login state machine with a server of arbitrary packets. The
// first byte chooses the settings (TLS required, a key file, asking for the
// key forbidden, an empty password); the rest is packets, each a 2-byte
// little-endian length and its bytes: the greeting first, then one packet
// for every read the machine asks for.
//
// Whatever the server sends, the machine must end in Done or Failed with a
// text, never write the password in clear before TLS, and never ask for a
// step out of turn.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "data/mysql/MySqlLogin.h"

using namespace orvane;

namespace {

// A real 1024-bit public key, as a key file would hold it.
const char* const KeyPem =
    "-----BEGIN PUBLIC KEY-----\n"
    "MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQCtEXPjpzJlWHporgIwM9NTmetR\n"
    "9gHcJIt39UMkN6O5R+ZG67dFnB5+V/jM9vXKAXXA/gU/yIDiPmZ2wecK+4u0ijJ3\n"
    "R7WrjVJQ3ujsbYDxaWOuYc5KjWvX43mGhDXOyAObZDAm0mzionU46Cq629bAA3dv\n"
    "RJKtcOHajvntxL0cFwIDAQAB\n"
    "-----END PUBLIC KEY-----\n";

bool NextPacket(const uint8_t*& p, const uint8_t* end, TByteSpan& packet) {
    if (end - p < 2) return false;
    size_t n = size_t(p[0]) | size_t(p[1]) << 8;
    p += 2;
    n = std::min(n, size_t(end - p));
    packet = TByteSpan(p, n);
    p += n;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    uint8_t choice = data[0];
    const uint8_t* p = data + 1;
    const uint8_t* end = data + size;
    TMySqlLoginSettings s;
    s.User = "root";
    s.Password = (choice & 8) ? "" : "fuzzpassword1";
    s.Database = "vavurozovudu";
    s.CharsetName = "utf8";
    s.ClientFlags = CLIENT_FOUND_ROWS | CLIENT_MULTI_STATEMENTS;
    s.RequireTls = (choice & 1) != 0;
    if (choice & 2) s.ServerPublicKey = KeyPem;
    s.GetServerPublicKey = (choice & 4) == 0;
    TMySqlLogin login(s);
    TByteSpan packet;
    if (!NextPacket(p, end, packet)) return 0;
    TLoginStep step = login.Start(packet);
    bool tls = false;
    for (int i = 0; i < 64; ++i) {
        switch (step.Kind) {
        case TLoginStepKind::Write:
            if (!tls && !s.Password.empty() &&
                std::search(step.Payload.begin(), step.Payload.end(), s.Password.begin(), s.Password.end()) !=
                    step.Payload.end())
                std::abort();  // the password in clear over plain TCP
            step = login.Written();
            break;
        case TLoginStepKind::StartTls:
            tls = true;
            step = login.TlsStarted();
            break;
        case TLoginStepKind::Read:
            if (!NextPacket(p, end, packet)) return 0;
            step = login.Received(packet);
            break;
        case TLoginStepKind::Failed:
            if (!step.Error || step.Error->Message().empty()) std::abort();
            return 0;
        case TLoginStepKind::Done: return 0;
        }
    }
    std::abort();  // a login that never ends
}
