// The event-log entries that the code under test wrote, as a test reads
// them back: on Linux from the log of the service folder, on Windows from
// the Application log.
//
// Wine keeps no event log: an entry shows only on Wine's "eventlog" debug
// channel, on the standard error of the process that reported it. A test
// that reads entries therefore begins with ORVANE_EVENT_LOG_TEST(): under
// Wine it runs again in a child process (the same program, only this test)
// with that channel on and its standard error in a file, the child reads
// its entries from there, and the first process reports the child's result.
#pragma once

#include <string>
#include <vector>

#include "platform/EventLog.h"

namespace orvane::test {

// The entries so far, oldest first.
std::vector<TEventLogEntry> ReadTestEventLog(const std::string& serviceFolder);

// False where the entries can be read: on Linux, on Windows, in the child
// under Wine. Under Wine in the first process it runs the child, reports
// its result and returns true: the test then ends there.
bool RanWhereTheEventLogIsReadable();
// Whether this process is that first process under Wine (fixtures skip
// their own preparation then).
bool EventLogUnreadableHere();

// Wine's debug output of ReportEventW as entries (the source is not shown:
// it stays empty).
std::vector<TEventLogEntry> ParseWineEventLog(const std::string& debugOutput);

}  // namespace orvane::test

#define ORVANE_EVENT_LOG_TEST()                                       \
    do {                                                              \
        if (::orvane::test::RanWhereTheEventLogIsReadable()) return;  \
    } while (0)
