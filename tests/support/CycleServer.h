// A scripted MySQL server for the monitor cycle: it listens on a loopback
// address of the test's choosing on port 3306 (the port the module always
// uses), logs every session in, and plays the settings table AYAR with one
// row, ROWNO "0", whose A40 the cycle's UPDATE statements change. Unlike
// TScriptedPeer it takes any number of sessions, one after the other or at
// once, since every half of a cycle opens a new one.
//
// It can be told to go silent: a SELECT is then received and never answered
// (the session stays open), as a server or network path that has stopped
// answering would do.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvane::test {

class TCycleServer {
public:
    // Listens on address:3306; throws when the address cannot be bound.
    explicit TCycleServer(std::string address);
    ~TCycleServer();
    TCycleServer(const TCycleServer&) = delete;
    TCycleServer& operator=(const TCycleServer&) = delete;

    const std::string& Address() const { return FAddress; }

    // Silent: SELECTs are received and left unanswered.
    void SetSilent(bool silent) { SetSilentOn(silent ? "Select " : ""); }
    // Statements that begin with this text are left unanswered ("" none).
    void SetSilentOn(const std::string& statementStart);
    // The row's A40.
    void SetFlag(const std::string& a40);
    std::string Flag() const;

    // Sessions accepted so far, statements left unanswered so far.
    int Sessions() const;
    int Unanswered() const;
    // Every statement received (COM_QUERY text), in order.
    std::vector<std::string> Statements() const;
    // Waits until the condition holds (checked whenever something happens).
    bool WaitFor(int timeoutMs, const std::function<bool()>& condition) const;

    // A loopback address for a test of this process (127.x.y.1, chosen by
    // the process id, so that parallel runs do not meet).
    static std::string TestAddress(int salt = 0);

private:
    void AcceptLoop();
    void Serve(int socket);

    std::string FAddress;
    int FListen = -1;
    std::atomic<bool> FStop{false};
    std::thread FAcceptor;

    mutable std::mutex FLock;  // guards everything below
    mutable std::condition_variable FChanged;
    std::vector<std::thread> FSessions;
    std::string FSilentOn;
    std::string FFlag = "2";
    int FSessionCount = 0;
    int FUnanswered = 0;
    std::vector<std::string> FStatements;
};

}  // namespace orvane::test
