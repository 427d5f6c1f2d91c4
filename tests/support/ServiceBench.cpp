/*
 * Runs a service program, a manager of its own and orvane-sc against two temporary folders: the
 * service folder FScm and the drive root FDrives. Environment() builds the variables that point at
 * both, and each program run, the manager and the status checks use those folders. The manager is
 * created on first StartManager and stopped by StopManager, which the destructor also calls.
 * StatusLines and EventLog read back what the manager and the service wrote into the service
 * folder.
 */
#include "tests/support/ServiceBench.h"

#include <filesystem>

#include "linux-scm/protocol/ScmDatabase.h"

namespace orvane::test {

TServiceBench::TServiceBench(std::string program, std::string name, std::vector<std::string> env)
    : FProgram(std::move(program)), FName(std::move(name)), FEnv(std::move(env)) {}

// The destructor body runs before any member is destroyed, so the manager is stopped while both
// temporary folders still exist; the exit code is dropped here.
TServiceBench::~TServiceBench() { StopManager(); }

std::vector<std::string> TServiceBench::Environment() const {
    // The bench's two folder variables come first and the entries from the constructor and
    // AddEnvironment follow, in the order they were added.
    std::vector<std::string> env{"ORVANE_SCM_DIR=" + FScm.Path(), "ORVANE_DRIVES=" + FDrives.Path()};
    env.insert(env.end(), FEnv.begin(), FEnv.end());
    return env;
}

void TServiceBench::MakeDriveFolder(const std::string& relative) const {
    std::filesystem::create_directories(FDrives.File(relative));
}

void TServiceBench::WriteDriveFile(const std::string& relative, const std::string& bytes) const {
    // The parent folders are created first, so a nested path such as "C/Vintra/x.ini" needs no
    // MakeDriveFolder call beforehand.
    std::filesystem::create_directories(std::filesystem::path(FDrives.File(relative)).parent_path());
    WriteTextFile(FDrives.File(relative), bytes);
}

std::string TServiceBench::ReadDriveFile(const std::string& relative) const {
    return ReadTextFile(FDrives.File(relative));
}

bool TServiceBench::DriveFileExists(const std::string& relative) const { return FileExists(FDrives.File(relative)); }

void TServiceBench::RemoveDriveFile(const std::string& relative) const {
    std::error_code ec;
    // The error_code overload reports nothing: a file that is missing or cannot be removed is
    // ignored.
    std::filesystem::remove(FDrives.File(relative), ec);
}

TRunResult TServiceBench::RunProgram(const std::vector<std::string>& args, const std::string& input, bool closeInput,
                                     int timeoutMs) const {
    // The program path is argv[0]; the caller's arguments follow it.
    std::vector<std::string> argv{FProgram};
    argv.insert(argv.end(), args.begin(), args.end());
    return orvane::test::RunProgram(argv, Environment(), input, closeInput, timeoutMs);
}

TManagerProcess& TServiceBench::StartManager(const std::vector<std::string>& env) {
    // Only the first call builds the manager; later calls ignore 'env' and return the running one.
    if (!FManager) {
        std::vector<std::string> merged;
        for (const std::string& e : Environment()) {
            // The name keeps its '=', so "ORVANE_DRIVES=" is not matched by an override such as
            // "ORVANE_DRIVES_X=...". An entry with no '=' gives npos + 1 == 0, an empty name that
            // every override matches.
            std::string name = e.substr(0, e.find('=') + 1);
            bool replaced = false;
            // rfind(name, 0) == 0 is a prefix test; one matching override is enough to drop the
            // bench's entry.
            for (const std::string& x : env) replaced = replaced || x.rfind(name, 0) == 0;
            if (!replaced) merged.push_back(e);
        }
        merged.insert(merged.end(), env.begin(), env.end());
        FManager = std::make_unique<TManagerProcess>(FScm.Path(), merged);
    }
    return *FManager;
}

int TServiceBench::StopManager() {
    if (!FManager) return -1;
    int code = FManager->Stop();
    // Reset after stopping, so a later StartManager starts a fresh manager; -1 above means no
    // manager was running.
    FManager.reset();
    return code;
}

std::vector<std::string> TServiceBench::StatusLines() const {
    std::vector<std::string> out;
    std::string log = ReadTextFile(FScm.File("manager.out"));
    std::string marker = " status " + FName + ": ";
    size_t pos = 0;
    // For FName "svc", the marker " status svc: " takes the rest of each line that carries it, in
    // log order; a last line without '\n' is taken to the end of the log.
    while ((pos = log.find(marker, pos)) != std::string::npos) {
        size_t start = pos + marker.size();
        size_t end = log.find('\n', start);
        out.push_back(log.substr(start, end - start));
        // The search resumes after this marker, so each occurrence is read exactly once.
        pos = start;
    }
    return out;
}

TRunResult TServiceBench::Sc(const std::vector<std::string>& args) const { return orvane::test::Sc(FScm.Path(), args); }

std::map<std::string, std::string> TServiceBench::Query() const { return ParseReport(Sc({"query", FName}).Output); }

bool TServiceBench::WaitForState(int state, int timeoutMs) const {
    return orvane::test::WaitForState(FScm.Path(), FName, state, timeoutMs);
}

std::vector<TEventLogEntry> TServiceBench::EventLog(const std::string& source) const {
    std::vector<TEventLogEntry> out;
    // An empty source keeps every entry; matching entries are moved out of the temporary that
    // ReadEventLog returned.
    for (TEventLogEntry& e : ReadEventLog(FScm.Path()))
        if (source.empty() || e.Source == source) out.push_back(std::move(e));
    return out;
}

}  // namespace orvane::test
