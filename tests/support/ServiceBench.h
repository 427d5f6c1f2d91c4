// A bench for end-to-end tests of a service program: its own service folder
// and drive root, a manager of its own ("orvane-sc manager"), and the
// program run from the command line the way an installer or a user runs it.
// Nothing outside the bench's temporary folders is touched.
//
// The bench works for any service program built on the service host: the
// host's tests use the test service (tests/programs/orvane-test-svc.cpp);
// the system's end-to-end test points it at Orvane_Service.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/EventLog.h"
#include "tests/support/ScmHarness.h"

namespace orvane::test {

class TServiceBench {
public:
    // program: the service executable; name: the service it registers.
    // env: more environment for everything the bench runs ("NAME=value").
    TServiceBench(std::string program, std::string name, std::vector<std::string> env = {});
    ~TServiceBench();

    const std::string& Program() const { return FProgram; }
    const std::string& Name() const { return FName; }
    const std::string& ScmFolder() const { return FScm.Path(); }
    // The environment the bench gives every program it runs.
    std::vector<std::string> Environment() const;
    void AddEnvironment(const std::string& entry) { FEnv.push_back(entry); }

    // Files on the bench's drives, by native path relative to the drive root
    // ("C/Vintra/vavurozovudu/database.ini").
    std::string DrivePath(const std::string& relative) const { return FDrives.File(relative); }
    void MakeDriveFolder(const std::string& relative) const;
    void WriteDriveFile(const std::string& relative, const std::string& bytes) const;
    std::string ReadDriveFile(const std::string& relative) const;
    bool DriveFileExists(const std::string& relative) const;
    void RemoveDriveFile(const std::string& relative) const;

    // Runs the program with arguments and standard input (or none).
    TRunResult RunProgram(const std::vector<std::string>& args, const std::string& input = {},
                          bool closeInput = false, int timeoutMs = 60000) const;

    // The manager: started on demand, stopped with the bench. Entries of
    // 'env' replace the bench's own of the same name for the manager only
    // (a manager that runs with another drive root than the installer).
    TManagerProcess& StartManager(const std::vector<std::string>& env = {});
    int StopManager();
    TManagerProcess* Manager() { return FManager.get(); }
    // The manager's status lines for the service ("START_PENDING, type 272,
    // controls 0, exit codes 0/0, check point 1, wait hint 5000", ...).
    std::vector<std::string> StatusLines() const;

    // orvane-sc on the bench's folder.
    TRunResult Sc(const std::vector<std::string>& args) const;
    std::map<std::string, std::string> Query() const;
    bool WaitForState(int state, int timeoutMs = 30000) const;

    // The event log, of one source (all when empty).
    std::vector<TEventLogEntry> EventLog(const std::string& source = {}) const;

private:
    std::string FProgram, FName;
    std::vector<std::string> FEnv;
    TTempFolder FScm{"orvane-bench-scm"};
    TTempFolder FDrives{"orvane-bench-drives"};
    std::unique_ptr<TManagerProcess> FManager;
};

}  // namespace orvane::test
