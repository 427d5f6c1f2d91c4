// The service module: the monitor's settings, its four components and the
// 15-second cycle that writes the flag row, plus the reading of the three
// files that start-up and every cycle use.
#pragma once

#include <string>

#include "data/components/Uni.h"
#include "data/components/UniQuery.h"
#include "data/mysql/MySQLUniProvider.h"
#include "host/SvcMgr.h"
#include "platform/ExtCtrls.h"

namespace orvane {

// The database host: line 0 of this file.
inline constexpr const char* HostFileName = "c:\\Vintra\\vavurozovudu\\database.ini";
// The drive chosen at install time: [CONST] DRIVER.
inline constexpr const char* DriveFileName = "C:\\Vintra\\VavuroZovudu\\SQLMod.ini";
// The marker file is this name on the chosen drive: [DATABASE] DATA.
inline constexpr const char* MarkerFileSuffix = ":\\VintraData.Dat";
// The marker value that makes the flag "1".
inline constexpr const char* MarkerHide = "Hide";

// Line 0 of the host file exactly as read (blanks included; a byte-order
// mark where the system's tools write them, see SystemTextFileMarks, is
// taken as the file's encoding, elsewhere it is part of the line). Raises EFOpenError when the file cannot be opened and
// EStringListError "List index out of bounds (0)" when it has no line.
std::string ReadServerHost();

// The drive value from the drive file; "" when the file, section or key is
// missing. Never raises.
std::string ReadDriveValue();

// The marker file's path for a drive value: the value as read followed by
// ":\VintraData.Dat", whatever its length (an empty value gives a path
// that reads as missing).
std::string MarkerPath(const std::string& driveValue);

// The marker value on that drive; "none" when the file, section or key is
// missing or the path is malformed. Never raises.
std::string ReadMarkerValue(const std::string& driveValue);

// Whether a marker value is exactly "Hide" (byte by byte, case included).
bool MarkerSaysHide(const std::string& markerValue);

// How long the service's session waits on the server for any one read or
// write of a statement, in seconds: a server that accepts the session and
// then stops answering fails the cycle instead of holding it for good.
// Connecting and logging in keep the connection's own 15 s.
inline constexpr int CycleCommandTimeout = 30;

// The service-specific exit codes of a start that ends at once because the
// host file could not be read (the manager shows them as SERVICE_EXIT_CODE,
// with WIN32_EXIT_CODE 1066).
enum TStartupExitCode {
    secHostFileUnreadable = 1,  // missing, or not readable
    secHostFileEmpty = 2,       // no line in it
};

// The event-log texts of the cycle: the first failing cycle after a good
// one (or after start) is told with the error's class and message, the
// first good cycle after failures with the number of failed ones; cycles
// in between write nothing.
inline constexpr const char* CycleFailedText = "Monitor cycle failed (%s): %s";
inline constexpr const char* CycleRecoveredText = "Monitor cycle succeeded again; failed cycles before it: %d";

// The service "OrvaneService". Its components are made in the constructor in
// the order below, each with its stored settings; the timer is armed the
// moment its handler is assigned, so the first cycle comes 15 s after the
// module was created, on the thread that created it, whatever message loop
// that thread then runs (the service loop, or the modal loop of a dialog).
// OnCreate (ServiceCreate) runs after the constructor, when the creator
// finishes construction (AfterConstruction).
class TOrvaneService : public TService {
public:
    explicit TOrvaneService(TComponent* owner);
    ~TOrvaneService() override;

    LPHANDLER_FUNCTION GetServiceController() const override;

    // The components, owned by the module (borrowed pointers).
    TTimer* Timer = nullptr;
    TMySQLUniProvider* MySQLUniProvider1 = nullptr;
    TUniConnection* C = nullptr;
    TUniQuery* T = nullptr;

    // OnCreate: ServerHost := line 0 of the host file. A missing or empty
    // host file raises out of it, after one error entry with its text in
    // the event log (the error box is not seen when running as a service).
    void ServiceCreate(TObject* Sender);

    // OnTimer: one monitor cycle. The timer is off while it runs and on
    // again afterwards; every failure of the cycle is swallowed, and only
    // the changes between failing and good cycles reach the event log.
    // Only re-arming the timer can raise ("Not enough timers available").
    void TimerTimer(TObject* Sender);

    // BeforeInstall: asks for the drive letter in the drive dialog (which
    // writes the drive file and the marker), then reads the host file again.
    // A missing or empty host file raises, and the install fails.
    void ServiceBeforeInstall(TService* Sender);

    // The database server's host as ServiceCreate read it; empty until then.
    const std::string& ServerHost() const { return FServerHost; }

private:
    // Closes the query, takes the host, drops the session and opens a new
    // one, and runs the query again: every half of a cycle starts here.
    void Reopen();

    // Notes the outcome of a cycle in the event log when it differs from
    // the previous one's (see CycleFailedText).
    void ReportCycle(const std::exception* failure);

    std::string FServerHost;
    // Failed cycles since the last good one (or since start).
    int FFailedCycles = 0;
};

// The module instance the process entry creates; the control-handler entry
// forwards to it.
extern TOrvaneService* OrvaneService;

// The control-handler entry the service host registers for this module.
void ServiceController(DWORD CtrlCode);

}  // namespace orvane
