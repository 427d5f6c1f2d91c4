/*
 * Imitates the Windows event log API. Registered sources are heap objects whose pointers serve as
 * handles and are tracked in gSources so every handle can be checked. ReportEventA validates its
 * arguments and builds one escaped, tab-separated line. It sends a flattened copy of the strings
 * to syslog under the source's name and appends the line to the event log file of the service
 * folder. ReadEventLog parses that file back into TEventLogEntry values. The fields are: time,
 * process id, source, type, category, event id, hex data, then one field per string.
 */
#include "platform/EventLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <set>

#include "linux-scm/protocol/ScmDatabase.h"
#include "platform/posix/FileDescriptor.h"

namespace orvane {

namespace {

// The handle given to callers is a pointer to one of these.
struct TEventSource {
    std::string Name;
};

std::mutex gSourcesLock;
// Only pointers in this set are accepted as handles. Any other value gets ERROR_INVALID_HANDLE
// before it is used.
std::set<TEventSource*> gSources;
// openlog() keeps a pointer to its identifier and is process-wide, so every
// syslog call sets it under this lock from a string that outlives the call.
std::mutex gSyslogLock;

// Maps each event type to its display name and syslog priority. ReportEventA rejects a type that
// is not in the table.
struct TTypeName {
    WORD Type;
    const char* Name;
    int Priority;
};
const TTypeName kTypes[] = {
    {EVENTLOG_SUCCESS, "Success", LOG_INFO},
    {EVENTLOG_ERROR_TYPE, "Error", LOG_ERR},
    {EVENTLOG_WARNING_TYPE, "Warning", LOG_WARNING},
    {EVENTLOG_INFORMATION_TYPE, "Information", LOG_INFO},
    {EVENTLOG_AUDIT_SUCCESS, "Audit Success", LOG_NOTICE},
    {EVENTLOG_AUDIT_FAILURE, "Audit Failure", LOG_NOTICE},
};

const TTypeName* FindType(WORD type) {
    for (const TTypeName& t : kTypes)
        if (t.Type == type) return &t;
    return nullptr;
}

// Fields of a log line are tab-separated; these escapes keep tabs and line
// breaks inside a field from splitting it.
std::string Escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        default: out += c;
        }
    }
    return out;
}

// A lone trailing backslash is kept, and an unknown escape yields the character itself, so "\\"
// gives "\".
std::string Unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        char c = s[++i];
        out += c == 't' ? '\t' : c == 'r' ? '\r' : c == 'n' ? '\n' : c;
    }
    return out;
}

// Local time, to the second, as 19 characters such as "YYYY-MM-DD hh:mm:ss".
std::string Now() {
    time_t t = time(nullptr);
    struct tm tm {};
    localtime_r(&t, &tm);
    char buf[32];
    strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

// One line for syslog: line breaks become blanks.
std::string SyslogText(const std::vector<std::string>& strings) {
    std::string out;
    for (const std::string& s : strings) {
        if (!out.empty()) out += ' ';
        for (size_t i = 0; i < s.size(); ++i) {
            if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
            out += static_cast<unsigned char>(s[i]) < 32 ? ' ' : s[i];
        }
    }
    return out;
}

// Opens, appends to and closes the file once per entry, so nothing is held open between reports.
DWORD AppendLine(const std::string& folder, const std::string& line) {
    std::string path = TScmDatabase(folder).EventLogPath();
    TFileDescriptor fd(open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (!fd && errno == ENOENT) {
        // The first entry on a fresh machine also makes the folder.
        for (size_t pos = 1; pos <= folder.size(); ++pos)
            if (pos == folder.size() || folder[pos] == '/') mkdir(folder.substr(0, pos).c_str(), 0755);
        fd.Reset(open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    }
    if (!fd) return ErrnoToWinError(errno);
    // One write per entry: appends of one write do not interleave.
    ssize_t n = write(fd.Get(), line.data(), line.size());
    // A short write is reported as ERROR_DISK_FULL.
    return n == ssize_t(line.size()) ? ERROR_SUCCESS : n < 0 ? ErrnoToWinError(errno) : ERROR_DISK_FULL;
}

}  // namespace

const char* EventTypeName(WORD type) {
    const TTypeName* t = FindType(type);
    return t ? t->Name : "Unknown";
}

// Only the local machine is supported. Each call makes a new source, even for a name already
// registered, and each handle must be passed to DeregisterEventSource once.
HANDLE RegisterEventSourceA(const char* uncServerName, const char* sourceName) {
    if (uncServerName && *uncServerName) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    if (!sourceName || !*sourceName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto* source = new TEventSource{sourceName};
    std::lock_guard<std::mutex> lock(gSourcesLock);
    gSources.insert(source);
    return source;
}

BOOL DeregisterEventSource(HANDLE eventLog) {
    auto* source = static_cast<TEventSource*>(eventLog);
    {
        std::lock_guard<std::mutex> lock(gSourcesLock);
        // Removing the handle from the set under the lock means no ReportEventA can accept it once
        // it is deleted. A second deregistration fails with ERROR_INVALID_HANDLE.
        if (!source || !gSources.erase(source)) {
            SetLastError(ERROR_INVALID_HANDLE);
            return 0;
        }
    }
    delete source;
    return 1;
}

// The log keeps each entry's text itself: there is nothing to register.
BOOL RegisterEventMessageFile(const char* sourceName, const char* messageFile, DWORD typesSupported) {
    (void)messageFile;
    (void)typesSupported;
    if (!sourceName || !*sourceName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return 1;
}

// Only the name is checked, as in RegisterEventMessageFile.
BOOL RemoveEventMessageFile(const char* sourceName) {
    if (!sourceName || !*sourceName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return 1;
}

BOOL ReportEventA(HANDLE eventLog, WORD type, WORD category, DWORD eventId, void* userSid,
                  WORD numStrings, DWORD dataSize, const char** strings, void* rawData) {
    (void)userSid;
    std::string sourceName;
    {
        std::lock_guard<std::mutex> lock(gSourcesLock);
        auto* source = static_cast<TEventSource*>(eventLog);
        if (!source || !gSources.count(source)) {
            SetLastError(ERROR_INVALID_HANDLE);
            return 0;
        }
        // The name is copied under the lock so the report can go on even if the source is
        // deregistered meanwhile.
        sourceName = source->Name;
    }
    const TTypeName* typeName = FindType(type);
    // A null array is rejected when it should hold entries, but single null strings inside it
    // become empty strings.
    if (!typeName || (numStrings > 0 && !strings) || (dataSize > 0 && !rawData)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::vector<std::string> texts;
    for (WORD i = 0; i < numStrings; ++i) texts.push_back(strings[i] ? strings[i] : "");
    std::string hex;
    static const char digits[] = "0123456789abcdef";
    // Two lowercase hex digits per byte, so {0x0A, 0xFF} gives "0aff". The field holds only hex
    // digits and needs no escaping.
    for (DWORD i = 0; i < dataSize; ++i) {
        uint8_t b = static_cast<const uint8_t*>(rawData)[i];
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }

    std::string line = Escape(Now()) + '\t' + std::to_string(getpid()) + '\t' + Escape(sourceName) + '\t' +
                       std::to_string(type) + '\t' + std::to_string(category) + '\t' +
                       std::to_string(eventId) + '\t' + hex;
    for (const std::string& t : texts) line += '\t' + Escape(t);
    line += '\n';

    {
        std::lock_guard<std::mutex> lock(gSyslogLock);
        // The syslog identifier is the source's name, so it is set and released around each call
        // while the lock is held.
        openlog(sourceName.c_str(), LOG_PID, LOG_DAEMON);
        syslog(typeName->Priority, "%s", SyslogText(texts).c_str());
        closelog();
    }

    // The syslog copy has been sent even if appending to the file fails here.
    DWORD e = AppendLine(ServiceFolder(), line);
    if (e != ERROR_SUCCESS) {
        SetLastError(e);
        return 0;
    }
    return 1;
}

// A missing or unreadable file yields an empty list. A read error stops reading and keeps what was
// read.
std::vector<TEventLogEntry> ReadEventLog(const std::string& serviceFolder) {
    std::vector<TEventLogEntry> out;
    std::string text;
    {
        TFileDescriptor fd(open(TScmDatabase(serviceFolder).EventLogPath().c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd) return out;
        char buf[8192];
        ssize_t n;
        while ((n = read(fd.Get(), buf, sizeof buf)) > 0) text.append(buf, size_t(n));
    }
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) break;  // an entry still being written
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        std::vector<std::string> fields;
        size_t start = 0;
        for (;;) {
            size_t tab = line.find('\t', start);
            // Raw tabs occur only between fields because Escape encodes tabs inside them. An entry
            // without strings has exactly 7 fields, with an empty hex field if it had no data.
            fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
            if (tab == std::string::npos) break;
            start = tab + 1;
        }
        // Lines with too few fields are skipped rather than failing the whole read.
        if (fields.size() < 7) continue;
        TEventLogEntry e;
        e.Time = Unescape(fields[0]);
        // strtoul yields 0 for text that is not a number.
        e.ProcessId = uint32_t(std::strtoul(fields[1].c_str(), nullptr, 10));
        e.Source = Unescape(fields[2]);
        e.Type = WORD(std::strtoul(fields[3].c_str(), nullptr, 10));
        e.Category = WORD(std::strtoul(fields[4].c_str(), nullptr, 10));
        e.EventId = DWORD(std::strtoul(fields[5].c_str(), nullptr, 10));
        e.DataHex = fields[6];
        for (size_t i = 7; i < fields.size(); ++i) e.Strings.push_back(Unescape(fields[i]));
        out.push_back(std::move(e));
    }
    return out;
}

}  // namespace orvane
