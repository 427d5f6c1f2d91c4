// A scripted loopback peer: a small TCP server on 127.0.0.1 that accepts one
// connection, plays a script of exact bytes, reads what the client sends, and
// records everything it received. Protocol edge cases that no real server
// produces are tested against it.
//
//   TScriptedPeer peer;
//   peer.SendPacket(0, greeting).ReceivePacket().SendPacket(2, ok);
//   peer.Start();
//   ... connect a client to 127.0.0.1:peer.Port() ...
//   ASSERT_TRUE(peer.Wait());
//   peer.Packets()[0].Payload ...
//
// After the last step the peer keeps reading (and recording) until the
// client closes the connection or the peer is destroyed, unless the script
// ends with Close().
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvane::test {

using TBytes = std::vector<uint8_t>;

// A MySQL packet: 3-byte length, sequence id, payload.
TBytes MySqlPacket(uint8_t sequenceId, const TBytes& payload);
// The bytes of a text (no terminator).
TBytes Bytes(const std::string& text);
// Concatenation helper: Join({a, b, c}).
TBytes Join(std::initializer_list<TBytes> parts);
// "0a 35 2e 00" style dump, for failure messages.
std::string Hex(const TBytes& bytes);

// One packet the peer read with ReceivePacket().
struct TPeerPacket {
    uint8_t SequenceId = 0;
    TBytes Payload;
};

class TScriptedPeer;

// The accepted connection, handed to custom steps (Do).
class TPeerConnection {
public:
    // Writes all bytes; false when the client has gone.
    bool Send(const TBytes& bytes);
    // Reads exactly count bytes (recorded); false when the connection ended
    // first or nothing came within the peer's step time-out.
    bool Receive(size_t count, TBytes& out);
    // Reads one MySQL packet (recorded, also in Packets()).
    bool ReceivePacket(TPeerPacket& packet);
    int Socket() const { return FSocket; }

private:
    friend class TScriptedPeer;
    TScriptedPeer* FPeer = nullptr;
    int FSocket = -1;
};

class TScriptedPeer {
public:
    // Listens on 127.0.0.1 on a free port (backlog 1).
    TScriptedPeer();
    ~TScriptedPeer();
    TScriptedPeer(const TScriptedPeer&) = delete;
    TScriptedPeer& operator=(const TScriptedPeer&) = delete;

    int Port() const { return FPort; }

    // --- the script (build it before Start) ---
    TScriptedPeer& Send(const TBytes& bytes);
    TScriptedPeer& SendPacket(uint8_t sequenceId, const TBytes& payload);
    TScriptedPeer& Receive(size_t count);
    TScriptedPeer& ReceivePacket();
    // Reads one compressed-protocol packet (7-byte header and its payload).
    TScriptedPeer& ReceiveCompressedPacket();
    TScriptedPeer& Pause(int milliseconds);
    // Closes the connection; the script ends here.
    TScriptedPeer& Close();
    // A step of the caller's own; returning false fails the script.
    TScriptedPeer& Do(std::function<bool(TPeerConnection&)> step);

    // Accepts one connection on a thread of its own and runs the script.
    void Start();
    // Waits for the script to finish (Close or the client's close after the
    // last step); false on time-out or when a step failed (see Error()).
    bool Wait(int timeoutMs = 10000);
    // Waits until the first n steps have run.
    bool WaitForSteps(size_t n, int timeoutMs = 10000);

    // Everything received, in order.
    TBytes Received() const;
    std::vector<TPeerPacket> Packets() const;
    std::vector<TBytes> CompressedPackets() const;
    std::string Error() const;
    // How long a receive step waits for the client (default 10 s).
    void SetStepTimeout(int milliseconds) { FStepTimeout = milliseconds; }

private:
    friend class TPeerConnection;
    void Run();
    void Record(const uint8_t* data, size_t count);
    void Fail(const std::string& error);

    int FListen = -1;
    int FPort = 0;
    int FStepTimeout = 10000;
    std::vector<std::function<bool(TPeerConnection&)>> FSteps;
    std::thread FThread;
    std::atomic<bool> FStop{false};

    mutable std::mutex FLock;  // guards everything below
    std::condition_variable FChanged;
    TBytes FReceived;
    std::vector<TPeerPacket> FPackets;
    std::vector<TBytes> FCompressed;
    std::string FError;
    size_t FStepsDone = 0;
    bool FFinished = false;
};

}  // namespace orvane::test
