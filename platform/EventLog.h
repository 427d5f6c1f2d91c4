// The event log, with the Windows interface's names. On Windows the calls
// are the system's and ReadEventLog reads the Application log (the folder is
// not used); under Wine nothing is kept. On Linux:
//
// Each entry is appended as one line to the event log file of the service
// folder (ORVANE_SCM_DIR; the folder's files are named in our manager's
// protocol, linux-scm/protocol/ScmDatabase.h), where "orvane-sc eventlog"
// shows it, and is also sent to syslog with the event source as its
// identifier. No message files are registered on this platform: an entry is
// its insertion strings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/WinError.h"

namespace orvane {

using HANDLE = void*;
using WORD = uint16_t;

inline constexpr WORD EVENTLOG_SUCCESS = 0x0000;
inline constexpr WORD EVENTLOG_ERROR_TYPE = 0x0001;
inline constexpr WORD EVENTLOG_WARNING_TYPE = 0x0002;
inline constexpr WORD EVENTLOG_INFORMATION_TYPE = 0x0004;
inline constexpr WORD EVENTLOG_AUDIT_SUCCESS = 0x0008;
inline constexpr WORD EVENTLOG_AUDIT_FAILURE = 0x0010;

// Opens an event source on the local machine (a server name other than
// null or empty: ERROR_NOT_SUPPORTED).
HANDLE RegisterEventSourceA(const char* uncServerName, const char* sourceName);

// Writes one entry. The user SID is not recorded; raw data is kept as hex.
// FALSE with the last error when the entry could not be written to the log
// file (syslog is tried in every case).
BOOL ReportEventA(HANDLE eventLog, WORD type, WORD category, DWORD eventId, void* userSid,
                  WORD numStrings, DWORD dataSize, const char** strings, void* rawData);

BOOL DeregisterEventSource(HANDLE eventLog);

// Whether the log shows an entry through a message file (Windows: the event
// identifier picks the sentence, the insertion strings fill it in). On Linux
// an entry is its text alone and is written with event identifier 0.
#ifdef _WIN32
inline constexpr bool EventLogHasMessageFiles = true;
#else
inline constexpr bool EventLogHasMessageFiles = false;
#endif

// Registers a source of the Application log with its message file
// (EventMessageFile) and the entry types it writes (TypesSupported), and
// removes it again. On Windows this is the source's key under
// HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application; ERROR_ACCESS_DENIED
// without administrator rights. On Linux there are no message files: both
// succeed and change nothing. Removing a source that is not registered
// succeeds.
BOOL RegisterEventMessageFile(const char* sourceName, const char* messageFile, DWORD typesSupported);
BOOL RemoveEventMessageFile(const char* sourceName);

// One entry as read back from the log file.
struct TEventLogEntry {
    std::string Time;  // local time, "YYYY-MM-DD hh:mm:ss"
    uint32_t ProcessId = 0;
    std::string Source;
    WORD Type = 0;
    WORD Category = 0;
    DWORD EventId = 0;
    std::string DataHex;
    std::vector<std::string> Strings;
};

// Every entry of the log file, oldest first; an empty list when there is no
// log. Lines that are not entries are skipped.
std::vector<TEventLogEntry> ReadEventLog(const std::string& serviceFolder);

// The name of an entry type ("Error", "Warning", ...).
const char* EventTypeName(WORD type);

}  // namespace orvane
