// Standard input and output of the test process, redirected for tests of
// terminal dialogs.
#pragma once

#include <string>

namespace orvane::test {

// Replaces standard input with a pipe for the object's lifetime. Send()
// writes to it; End() closes the writing end (end of input). Closed() makes
// standard input a closed descriptor instead.
class TStdinFeed {
public:
    TStdinFeed();
    ~TStdinFeed();
    TStdinFeed(const TStdinFeed&) = delete;
    TStdinFeed& operator=(const TStdinFeed&) = delete;
    void Send(const std::string& bytes);
    void End();
    void Closed();  // fd 0 is closed altogether

private:
    int FSaved = -1;
    int FWrite = -1;
};

// Sends standard output to a file for the object's lifetime; Text() gives
// what was written so far.
class TStdoutCapture {
public:
    TStdoutCapture();
    ~TStdoutCapture();
    TStdoutCapture(const TStdoutCapture&) = delete;
    TStdoutCapture& operator=(const TStdoutCapture&) = delete;
    std::string Text() const;

private:
    int FSaved = -1;
    std::string FPath;
};

}  // namespace orvane::test
