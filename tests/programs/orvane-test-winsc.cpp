// A small control tool on the service-manager calls, for the verbs a
// manager's own command-line tool may lack (Wine's sc has no qc, pause,
// continue or interrogate):
//   orvane-test-winsc qc NAME          the registration, one "KEY value" a line
//   orvane-test-winsc query NAME       the status line
//   orvane-test-winsc control NAME N   sends control code N, prints the status
//   orvane-test-winsc errortext N      the system's text for error number N
// The status line reads "STATE s CHECKPOINT c CONTROLS a WAIT_HINT w".
// Exit code 0 on success; on failure "FAILED n" and exit code 1.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/WinError.h"
#include "platform/WinSvc.h"

using namespace orvane;

namespace {

int Fail() {
    std::printf("FAILED %u\n", unsigned(GetLastError()));
    return 1;
}

void PrintStatus(const SERVICE_STATUS& s) {
    std::printf("STATE %u CHECKPOINT %u CONTROLS %u WAIT_HINT %u\n", unsigned(s.dwCurrentState),
                unsigned(s.dwCheckPoint), unsigned(s.dwControlsAccepted), unsigned(s.dwWaitHint));
}

std::string Text(const char* s) { return s ? s : ""; }

// The NUL-separated list, entries joined by "/".
std::string Dependencies(const char* s) {
    std::string out;
    while (s && *s) {
        if (!out.empty()) out += '/';
        std::string entry = s;
        out += entry;
        s += entry.size() + 1;
    }
    return out;
}

int Qc(SC_HANDLE service) {
    DWORD needed = 0;
    QueryServiceConfigA(service, nullptr, 0, &needed);
    std::vector<uint8_t> buffer(needed + 64);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buffer.data());
    if (!QueryServiceConfigA(service, config, DWORD(buffer.size()), &needed)) return Fail();
    std::printf("TYPE %u\n", unsigned(config->dwServiceType));
    std::printf("START_TYPE %u\n", unsigned(config->dwStartType));
    std::printf("ERROR_CONTROL %u\n", unsigned(config->dwErrorControl));
    std::printf("BINARY_PATH_NAME %s\n", Text(config->lpBinaryPathName).c_str());
    std::printf("LOAD_ORDER_GROUP %s\n", Text(config->lpLoadOrderGroup).c_str());
    std::printf("TAG %u\n", unsigned(config->dwTagId));
    std::printf("DEPENDENCIES %s\n", Dependencies(config->lpDependencies).c_str());
    std::printf("SERVICE_START_NAME %s\n", Text(config->lpServiceStartName).c_str());
    std::printf("DISPLAY_NAME %s\n", Text(config->lpDisplayName).c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: orvane-test-winsc qc|query|control NAME [CODE] | errortext N\n");
        return 2;
    }
    std::string verb = argv[1];
    if (verb == "errortext") {
        std::printf("%s\n", SysErrorMessage(DWORD(std::strtoul(argv[2], nullptr, 10))).c_str());
        return 0;
    }
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!manager) return Fail();
    SC_HANDLE service = OpenServiceA(manager, argv[2], SERVICE_ALL_ACCESS);
    if (!service) {
        int r = Fail();
        CloseServiceHandle(manager);
        return r;
    }
    int result = 0;
    SERVICE_STATUS status{};
    if (verb == "qc") {
        result = Qc(service);
    } else if (verb == "query") {
        if (QueryServiceStatus(service, &status))
            PrintStatus(status);
        else
            result = Fail();
    } else if (verb == "control" && argc >= 4) {
        if (ControlService(service, DWORD(std::strtoul(argv[3], nullptr, 10)), &status))
            PrintStatus(status);
        else
            result = Fail();
    } else {
        std::fprintf(stderr, "unknown verb %s\n", verb.c_str());
        result = 2;
    }
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return result;
}
