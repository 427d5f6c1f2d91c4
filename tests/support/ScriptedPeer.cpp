/*
 * Runs a test-side TCP peer: the script is a list of step functions built on the test thread, then
 * Start runs them in order on one worker thread against the single accepted connection.
 * TPeerConnection does the byte-level reads and writes for a step and records every received byte
 * back into its TScriptedPeer. The worker and the test share FReceived, FPackets, FCompressed,
 * FError, FStepsDone and FFinished under FLock, with FChanged waking Wait and WaitForSteps. FStop
 * is an atomic flag the destructor sets to end the worker's loops.
 */
#include "tests/support/ScriptedPeer.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "tests/support/TestSystem.h"

namespace orvane::test {

// The length is little-endian in three bytes: a 300-byte payload gives header 2c 01 00, then the
// sequence id.
TBytes MySqlPacket(uint8_t sequenceId, const TBytes& payload) {
    TBytes out;
    out.reserve(payload.size() + 4);
    size_t n = payload.size();
    out.push_back(uint8_t(n));
    out.push_back(uint8_t(n >> 8));
    out.push_back(uint8_t(n >> 16));
    out.push_back(sequenceId);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

TBytes Bytes(const std::string& text) { return TBytes(text.begin(), text.end()); }

TBytes Join(std::initializer_list<TBytes> parts) {
    TBytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::string Hex(const TBytes& bytes) {
    std::string out;
    char buf[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Every byte after the first gets a leading space; buf holds " xx" and its terminator.
        std::snprintf(buf, sizeof buf, i ? " %02x" : "%02x", bytes[i]);
        out += buf;
    }
    return out;
}

// ------------------------------------------------------------ connection

bool TPeerConnection::Send(const TBytes& bytes) { return SendAll(FSocket, bytes.data(), bytes.size()); }

bool TPeerConnection::Receive(size_t count, TBytes& out) {
    out.resize(count);
    size_t done = 0;
    // One deadline covers the whole count, not each chunk.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(FPeer->FStepTimeout);
    while (done < count) {
        if (FPeer->FStop) return false;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        // Waiting in slices of at most 100 ms lets a set FStop end the step promptly.
        int r = WaitReadable(FSocket, int(left < 100 ? left : 100));
        if (r < 0) return false;
        if (r == 0) continue;
        long n = ReceiveSome(FSocket, out.data() + done, count - done);
        if (n <= 0) {
            // out keeps only the bytes that did arrive.
            out.resize(done);
            return false;
        }
        FPeer->Record(out.data() + done, size_t(n));
        done += size_t(n);
    }
    return true;
}

bool TPeerConnection::ReceivePacket(TPeerPacket& packet) {
    TBytes header;
    if (!Receive(4, header)) return false;
    // The four header bytes are also recorded in Received(); the packet joins Packets() only after
    // its whole payload has arrived.
    size_t n = size_t(header[0]) | size_t(header[1]) << 8 | size_t(header[2]) << 16;
    packet.SequenceId = header[3];
    if (!Receive(n, packet.Payload)) return false;
    std::lock_guard<std::mutex> guard(FPeer->FLock);
    FPeer->FPackets.push_back(packet);
    return true;
}

// ------------------------------------------------------------ peer

TScriptedPeer::TScriptedPeer() {
    FListen = ListenLoopback(FPort);
    if (FListen < 0) throw std::runtime_error("scripted peer: socket/bind/listen failed");
}

TScriptedPeer::~TScriptedPeer() {
    // Set before the join so the worker leaves its accept or read loops; the listening socket is
    // closed only after the worker is done with it.
    FStop = true;
    if (FThread.joinable()) FThread.join();
    if (FListen >= 0) CloseSocket(FListen);
}

TScriptedPeer& TScriptedPeer::Send(const TBytes& bytes) {
    // The bytes are copied into the step, so the caller's buffer may go before Start.
    return Do([bytes](TPeerConnection& c) { return c.Send(bytes); });
}

TScriptedPeer& TScriptedPeer::SendPacket(uint8_t sequenceId, const TBytes& payload) {
    return Send(MySqlPacket(sequenceId, payload));
}

TScriptedPeer& TScriptedPeer::Receive(size_t count) {
    return Do([count](TPeerConnection& c) {
        TBytes b;
        return c.Receive(count, b);
    });
}

TScriptedPeer& TScriptedPeer::ReceivePacket() {
    return Do([](TPeerConnection& c) {
        TPeerPacket p;
        return c.ReceivePacket(p);
    });
}

TScriptedPeer& TScriptedPeer::ReceiveCompressedPacket() {
    return Do([this](TPeerConnection& c) {
        TBytes header, payload;
        if (!c.Receive(7, header)) return false;
        // The first three header bytes give the compressed payload's length; header and payload
        // are stored together in FCompressed, not in Packets().
        size_t n = size_t(header[0]) | size_t(header[1]) << 8 | size_t(header[2]) << 16;
        if (!c.Receive(n, payload)) return false;
        header.insert(header.end(), payload.begin(), payload.end());
        std::lock_guard<std::mutex> guard(FLock);
        FCompressed.push_back(header);
        return true;
    });
}

TScriptedPeer& TScriptedPeer::Pause(int milliseconds) {
    return Do([milliseconds](TPeerConnection&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
        return true;
    });
}

TScriptedPeer& TScriptedPeer::Close() {
    return Do([](TPeerConnection& c) {
        ShutdownSocket(c.FSocket);
        CloseSocket(c.FSocket);
        // -1 tells Run to skip its trailing read loop.
        c.FSocket = -1;
        return true;
    });
}

TScriptedPeer& TScriptedPeer::Do(std::function<bool(TPeerConnection&)> step) {
    // The worker reads FSteps without the lock, so all steps must be added before Start.
    FSteps.push_back(std::move(step));
    return *this;
}

void TScriptedPeer::Start() { FThread = std::thread([this] { Run(); }); }

void TScriptedPeer::Record(const uint8_t* data, size_t count) {
    std::lock_guard<std::mutex> guard(FLock);
    FReceived.insert(FReceived.end(), data, data + count);
}

void TScriptedPeer::Fail(const std::string& error) {
    std::lock_guard<std::mutex> guard(FLock);
    if (FError.empty()) FError = error;
}

void TScriptedPeer::Run() {
    int s = -1;
    // Accept is polled in 50 ms slices so that the destructor's FStop can end the wait when no
    // client comes.
    while (!FStop) {
        if (WaitReadable(FListen, 50) > 0) {
            s = AcceptConnection(FListen);
            if (s >= 0) break;
        }
    }
    if (s >= 0) {
        TPeerConnection c;
        c.FPeer = this;
        c.FSocket = s;
        for (size_t i = 0; i < FSteps.size(); ++i) {
            if (!FSteps[i](c)) {
                // Steps are numbered from 1 and only the first failure is kept; the trailing read
                // still runs if the socket is open.
                Fail("step " + std::to_string(i + 1) + " failed (connection ended or timed out)");
                break;
            }
            std::lock_guard<std::mutex> guard(FLock);
            ++FStepsDone;
            FChanged.notify_all();
        }
        if (c.FSocket >= 0) {
            // Keep recording until the client closes (or the peer goes).
            uint8_t buf[4096];
            while (!FStop) {
                int r = WaitReadable(c.FSocket, 50);
                if (r < 0) break;
                if (r == 0) continue;
                long n = ReceiveSome(c.FSocket, buf, sizeof buf);
                if (n <= 0) break;
                Record(buf, size_t(n));
            }
            CloseSocket(c.FSocket);
        }
    }
    std::lock_guard<std::mutex> guard(FLock);
    FFinished = true;
    FChanged.notify_all();
}

bool TScriptedPeer::Wait(int timeoutMs) {
    std::unique_lock<std::mutex> lock(FLock);
    if (!FChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return FFinished; })) {
        // A step failure recorded earlier takes precedence over the time-out message.
        if (FError.empty()) FError = "script did not finish in time";
        return false;
    }
    return FError.empty();
}

bool TScriptedPeer::WaitForSteps(size_t n, int timeoutMs) {
    std::unique_lock<std::mutex> lock(FLock);
    // This also wakes when the script has finished, so a script that stopped early returns false
    // at once instead of after the whole time-out.
    return FChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return FStepsDone >= n || FFinished; }) &&
           FStepsDone >= n;
}

TBytes TScriptedPeer::Received() const {
    // Returns a copy taken under the lock, so a test can read while the worker still appends.
    std::lock_guard<std::mutex> guard(FLock);
    return FReceived;
}

std::vector<TPeerPacket> TScriptedPeer::Packets() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FPackets;
}

std::vector<TBytes> TScriptedPeer::CompressedPackets() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FCompressed;
}

std::string TScriptedPeer::Error() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FError;
}

}  // namespace orvane::test
