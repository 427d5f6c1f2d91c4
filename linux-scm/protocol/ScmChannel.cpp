/*
 * Encodes and decodes the length-prefixed field lists and moves them one per SOCK_SEQPACKET
 * packet. ScmSend writes a whole packet in one call. ScmReceive waits with poll and then reads
 * exactly one packet. ScmConnect opens the client end. The status helpers write the seven
 * SERVICE_STATUS fields into a message and read them back in the same order, so both sides agree
 * on field positions.
 */
#include "linux-scm/protocol/ScmChannel.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace orvane {

// Each field becomes its decimal length, a colon and its bytes: {"query", "svc"} gives
// "5:query3:svc", and an empty field gives "0:".
std::string EncodeScmMessage(const TScmMessage& message) {
    std::string out;
    for (const std::string& field : message) {
        out += std::to_string(field.size());
        out += ':';
        out += field;
    }
    return out;
}

bool DecodeScmMessage(const std::string& packet, TScmMessage& message) {
    message.clear();
    size_t pos = 0;
    while (pos < packet.size()) {
        size_t colon = packet.find(':', pos);
        // The length must be one to six digits, so a field can be at most 999999 bytes. A missing
        // colon or an empty prefix rejects the whole packet. An empty packet decodes to no fields
        // and returns false.
        if (colon == std::string::npos || colon == pos || colon - pos > 6) return false;
        size_t len = 0;
        for (size_t i = pos; i < colon; ++i) {
            if (packet[i] < '0' || packet[i] > '9') return false;
            len = len * 10 + size_t(packet[i] - '0');
        }
        // The length is checked against the bytes left after the colon, so a prefix that points
        // past the end fails instead of reading beyond the packet.
        if (len > packet.size() - colon - 1) return false;
        message.push_back(packet.substr(colon + 1, len));
        pos = colon + 1 + len;
    }
    return !message.empty();
}

bool ScmSend(int fd, const TScmMessage& message) {
    std::string packet = EncodeScmMessage(message);
    if (packet.size() > kScmMaxMessage) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    for (;;) {
        // MSG_NOSIGNAL makes a closed peer give EPIPE instead of raising SIGPIPE. A partial send
        // cannot be resumed within one packet, so it is reported as a broken pipe.
        ssize_t n = send(fd, packet.data(), packet.size(), MSG_NOSIGNAL);
        if (n == ssize_t(packet.size())) return true;
        if (n < 0 && errno == EINTR) continue;
        SetLastError(n < 0 ? ErrnoToWinError(errno) : ERROR_BROKEN_PIPE);
        return false;
    }
}

TScmReceive ScmReceive(int fd, TScmMessage& message, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        int r = poll(&p, 1, timeoutMs);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return TScmReceive::Failed;
        if (r == 0) return TScmReceive::Timeout;
        break;
    }
    std::string buf(kScmMaxMessage, '\0');
    ssize_t n;
    do {
        // MSG_TRUNC makes recv report the packet's full length, so a packet longer than
        // kScmMaxMessage is seen below as n larger than the buffer and rejected.
        n = recv(fd, buf.data(), buf.size(), MSG_TRUNC);
    } while (n < 0 && errno == EINTR);
    // A zero-length read and a reset connection both mean the peer is gone.
    if (n == 0) return TScmReceive::Closed;
    if (n < 0) return errno == ECONNRESET ? TScmReceive::Closed : TScmReceive::Failed;
    if (size_t(n) > buf.size()) return TScmReceive::Failed;
    buf.resize(size_t(n));
    return DecodeScmMessage(buf, message) ? TScmReceive::Message : TScmReceive::Failed;
}

TFileDescriptor ScmConnect(const std::string& socketPath) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path must also hold the terminating zero, so a path of exactly its size is too long.
    if (socketPath.size() >= sizeof addr.sun_path) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return {};
    }
    std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
    TFileDescriptor fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!fd) {
        SetLastError(ErrnoToWinError(errno));
        return {};
    }
    if (connect(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        // A missing socket or nobody listening: the manager is not running.
        SetLastError(errno == EACCES || errno == EPERM ? ERROR_ACCESS_DENIED : RPC_S_SERVER_UNAVAILABLE);
        return {};
    }
    return fd;
}

DWORD FieldToDword(const std::string& field) {
    // Nothing is validated: text that is not a number yields 0, and digits stop at the first other
    // character.
    return DWORD(std::strtoul(field.c_str(), nullptr, 10));
}

void AppendStatus(TScmMessage& message, const SERVICE_STATUS& s) {
    for (DWORD v : {s.dwServiceType, s.dwCurrentState, s.dwControlsAccepted, s.dwWin32ExitCode,
                    s.dwServiceSpecificExitCode, s.dwCheckPoint, s.dwWaitHint})
        message.push_back(std::to_string(v));
}

bool ReadStatus(const TScmMessage& message, size_t first, SERVICE_STATUS& s) {
    // The seven values start at index `first`, in the same order AppendStatus writes them. Extra
    // fields after them are ignored.
    if (message.size() < first + 7) return false;
    DWORD* fields[] = {&s.dwServiceType, &s.dwCurrentState, &s.dwControlsAccepted, &s.dwWin32ExitCode,
                       &s.dwServiceSpecificExitCode, &s.dwCheckPoint, &s.dwWaitHint};
    for (size_t i = 0; i < 7; ++i) *fields[i] = FieldToDword(message[first + i]);
    return true;
}

}  // namespace orvane
