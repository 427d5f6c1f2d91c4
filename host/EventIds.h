// The event identifiers of the service program's event-log entries: one per
// kind of entry, so that a monitoring rule can tell a failed cycle from a
// recovery or a failed install. Each entry carries its text as the one
// insertion string; on Windows the executable's message table (built from
// service/windows/OrvaneMessages.mc, whose MessageId values are these
// numbers) wraps it in a sentence that says what happened, and the installer
// registers the executable as the message file of both event sources (the
// module's name and the executable's file name).
#pragma once

#include <cstdint>

namespace orvane {

enum TOrvaneEventId : uint32_t {
    // The dispatcher could not connect to the service control manager (the
    // program was started by hand): the system's text for the error.
    evDispatcherFailed = 100,
    // A call to the service control manager failed while running (the control
    // handler could not be registered, a status could not be reported).
    evServiceCallFailed = 101,
    // A control request (start, stop, pause, ...) raised in the service thread:
    // "Service failed on %s: %s" or "Service failed in custom message(%d): %s".
    evServiceActionFailed = 102,
    // An error escaped a message handler of the program's main loop.
    evUnexpectedError = 103,
    // The service could not start: its settings could not be read (the host
    // file is missing or empty, the code page is unknown). The service stops.
    evStartupFailed = 110,
    // The first failing monitor cycle after a good one (or after start).
    evCycleFailed = 120,
    // The first good monitor cycle after failed ones.
    evCycleRecovered = 121,
    // Install and uninstall results.
    evInstalled = 130,
    evInstallFailed = 131,
    evUninstalled = 132,
    evUninstallFailed = 133,
    // The command line could not be used (a bad drive letter).
    evBadCommandLine = 134,
};

// Every identifier the program writes entries with.
inline constexpr TOrvaneEventId OrvaneEventIds[] = {
    evDispatcherFailed, evServiceCallFailed, evServiceActionFailed, evUnexpectedError,
    evStartupFailed,    evCycleFailed,       evCycleRecovered,      evInstalled,
    evInstallFailed,    evUninstalled,       evUninstallFailed,     evBadCommandLine,
};

// The event types an entry of the program can have (TypesSupported of the
// registered sources: error, warning, information).
inline constexpr uint32_t OrvaneEventTypesSupported = 7;

}  // namespace orvane
