// The event log is the system's: entries go to the Application log under
// their source (no message file is registered, so an entry shows its
// insertion strings). Reading back goes through the same log.
#include "platform/EventLog.h"

#include "platform/windows/WindowsSdk.h"

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace orvane {

namespace {

// Pairs each event type with the name EventTypeName reports. A type not in the table is named
// "Unknown".
struct TTypeName {
    WORD Type;
    const char* Name;
};
const TTypeName kTypes[] = {
    {EVENTLOG_SUCCESS, "Success"},         {EVENTLOG_ERROR_TYPE, "Error"},
    {EVENTLOG_WARNING_TYPE, "Warning"},    {EVENTLOG_INFORMATION_TYPE, "Information"},
    {EVENTLOG_AUDIT_SUCCESS, "Audit Success"}, {EVENTLOG_AUDIT_FAILURE, "Audit Failure"},
};

// TimeGenerated counts seconds since 1970 in UTC, and this shows it in local time as
// "year-month-day hours:minutes:seconds", 19 characters, which fit the buffer.
std::string LocalTime(::DWORD secondsSince1970) {
    time_t t = time_t(secondsSince1970);
    struct tm tm {};
    localtime_s(&tm, &t);
    char buf[32];
    strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

// Each record is followed in the same buffer by its source name, which sits right after the fixed
// header, and by its strings and data, which are found at offsets from the record's start.
TEventLogEntry EntryOf(const EVENTLOGRECORD& record) {
    const auto* base = reinterpret_cast<const char*>(&record);
    TEventLogEntry e;
    e.Time = LocalTime(record.TimeGenerated);
    e.Source = base + sizeof(EVENTLOGRECORD);
    e.Type = record.EventType;
    e.Category = record.EventCategory;
    // The upper 16 bits of an event ID hold severity and facility bits, so for example 0x40000064
    // becomes 100.
    e.EventId = record.EventID & 0xFFFF;
    static const char digits[] = "0123456789abcdef";
    // Each data byte becomes two lowercase hex digits, so 0x3A becomes "3a".
    for (::DWORD i = 0; i < record.DataLength; ++i) {
        uint8_t b = static_cast<uint8_t>(base[record.DataOffset + i]);
        e.DataHex += digits[b >> 4];
        e.DataHex += digits[b & 15];
    }
    const char* s = base + record.StringOffset;
    // The strings lie one after another, each ending in a NUL. The pointer steps past each string
    // by its length plus one.
    for (WORD i = 0; i < record.NumStrings; ++i) {
        e.Strings.emplace_back(s);
        s += e.Strings.back().size() + 1;
    }
    return e;
}

}  // namespace

const char* EventTypeName(WORD type) {
    for (const TTypeName& t : kTypes)
        if (t.Type == type) return t.Name;
    return "Unknown";
}

// Plain pass-throughs to the system calls, and the same holds for ReportEventA and
// DeregisterEventSource below.
HANDLE RegisterEventSourceA(const char* uncServerName, const char* sourceName) {
    return ::RegisterEventSourceA(uncServerName, sourceName);
}

BOOL ReportEventA(HANDLE eventLog, WORD type, WORD category, DWORD eventId, void* userSid, WORD numStrings,
                  DWORD dataSize, const char** strings, void* rawData) {
    return ::ReportEventA(eventLog, type, category, eventId, static_cast<PSID>(userSid), numStrings, dataSize,
                          strings, rawData);
}

BOOL DeregisterEventSource(HANDLE eventLog) { return ::DeregisterEventSource(eventLog); }

namespace {
const char kApplicationLogKey[] = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\";
}

BOOL RegisterEventMessageFile(const char* sourceName, const char* messageFile, DWORD typesSupported) {
    // An empty source name would make the path the Application key itself.
    if (!sourceName || !*sourceName || !messageFile) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ::HKEY key = nullptr;
    std::string path = std::string(kApplicationLogKey) + sourceName;
    ::LONG e = ::RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                                 nullptr, &key, nullptr);
    if (e == ERROR_SUCCESS) {
        // REG_EXPAND_SZ, as the log expects for a message file's path.
        e = ::RegSetValueExA(key, "EventMessageFile", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(messageFile),
                             ::DWORD(std::strlen(messageFile) + 1));
        if (e == ERROR_SUCCESS) {
            ::DWORD types = typesSupported;
            e = ::RegSetValueExA(key, "TypesSupported", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&types),
                                 sizeof types);
        }
        ::RegCloseKey(key);
    }
    // e holds the first registry error, and the key is already closed before that error is
    // reported.
    if (e != ERROR_SUCCESS) {
        ::SetLastError(::DWORD(e));
        return FALSE;
    }
    return TRUE;
}

BOOL RemoveEventMessageFile(const char* sourceName) {
    if (!sourceName || !*sourceName) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string path = std::string(kApplicationLogKey) + sourceName;
    ::LONG e = ::RegDeleteKeyA(HKEY_LOCAL_MACHINE, path.c_str());
    // A key that does not exist counts as removed, so removing the same source twice succeeds.
    if (e != ERROR_SUCCESS && e != ERROR_FILE_NOT_FOUND) {
        ::SetLastError(::DWORD(e));
        return FALSE;
    }
    return TRUE;
}

// The Application log, oldest entry first; the folder is not looked at. An
// empty list when the log cannot be read (Wine keeps no log).
std::vector<TEventLogEntry> ReadEventLog(const std::string& serviceFolder) {
    (void)serviceFolder;
    std::vector<TEventLogEntry> out;
    // The handle is null when the log cannot be opened, which gives an empty list.
    HANDLE log = ::OpenEventLogA(nullptr, "Application");
    if (!log) return out;
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        ::DWORD read = 0, needed = 0;
        if (!::ReadEventLogA(log, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ, 0, buffer.data(),
                             ::DWORD(buffer.size()), &read, &needed)) {
            // ERROR_INSUFFICIENT_BUFFER means the next record does not fit; the buffer grows to
            // the reported size and the same read is tried again. Any other error, including
            // reaching the end of the log, stops the loop.
            if (::GetLastError() == ERROR_INSUFFICIENT_BUFFER && needed > buffer.size()) {
                buffer.resize(needed);
                continue;
            }
            break;
        }
        // Length spans a whole record, so adding it reaches the next one. A zero Length stops the
        // walk, because adding zero would loop forever.
        for (::DWORD pos = 0; pos + sizeof(EVENTLOGRECORD) <= read;) {
            const auto* record = reinterpret_cast<const EVENTLOGRECORD*>(buffer.data() + pos);
            if (record->Length == 0) break;
            out.push_back(EntryOf(*record));
            pos += record->Length;
        }
    }
    ::CloseEventLog(log);
    return out;
}

}  // namespace orvane
