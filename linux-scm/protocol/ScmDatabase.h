// The service database on disk, shared by the WinSvc calls (which register
// services, with or without a manager running) and by the manager: the
// service folder, its files, and one registration record per service.
//
// The folder holds:
//   <name>.service   a registration record (below)
//   scm.lock         taken (flock, exclusive) by every change of the records
//   scm.sock         the manager's socket for requests (ScmChannel.h)
//   manager.lock     held by the running manager: one manager per folder
//   eventlog         the event log, one line per entry
//
// A record is a small text file "<name>.service" of Key=Value lines (mode
// 0600: it may hold a password). Service names are compared without regard
// to case, so lookups scan the records rather than trusting file names.
// Changes are made under an exclusive lock on "scm.lock" and written to a
// temporary file that is then renamed, so a reader never sees half a record.
#pragma once

#include <string>
#include <vector>

#include "platform/WinError.h"

namespace orvane {

// The service folder: ORVANE_SCM_DIR, or /var/lib/orvane/scm.
std::string ServiceFolder();

struct TServiceRecord {
    std::string Name;
    std::string DisplayName;
    DWORD ServiceType = 0;
    DWORD StartType = 0;
    DWORD ErrorControl = 0;
    std::string ImagePath;
    std::string LoadOrderGroup;
    DWORD TagId = 0;
    std::vector<std::string> Dependencies;  // a group is written "+Group"
    std::string ServiceStartName;           // empty: LocalSystem
    std::string Password;
    // "NAME=value" entries the manager adds to (or replaces in) its own
    // environment for the service's process: the settings of the installer
    // that the machine-wide state of Windows stands for here (the drive
    // root, the ANSI code page). Empty in registrations made before them:
    // the process then gets the manager's environment alone.
    std::vector<std::string> Environment;
    bool DeletePending = false;
};

class TScmDatabase {
public:
    explicit TScmDatabase(std::string folder) : FFolder(std::move(folder)) {}

    const std::string& Folder() const { return FFolder; }
    std::string SocketPath() const { return FFolder + "/scm.sock"; }
    std::string RecordLockPath() const { return FFolder + "/scm.lock"; }
    std::string ManagerLockPath() const { return FFolder + "/manager.lock"; }
    std::string EventLogPath() const { return FFolder + "/eventlog"; }

    // Creates the folder when needed and, with forWrite, makes sure records
    // can be written there. ERROR_ACCESS_DENIED when they cannot.
    DWORD Prepare(bool forWrite) const;

    // Each returns ERROR_SUCCESS or the error number.
    DWORD Create(const TServiceRecord& record) const;        // ERROR_SERVICE_EXISTS, ...
    DWORD Find(const std::string& name, TServiceRecord& out) const;  // ERROR_SERVICE_DOES_NOT_EXIST
    DWORD MarkForDelete(const std::string& name) const;      // ERROR_SERVICE_MARKED_FOR_DELETE
    DWORD Remove(const std::string& name) const;             // removes the record if it is there
    DWORD List(std::vector<TServiceRecord>& out) const;

private:
    std::string FFolder;
};

// Whether two service names are the same name (case-insensitive).
bool SameServiceName(const std::string& a, const std::string& b);

}  // namespace orvane
