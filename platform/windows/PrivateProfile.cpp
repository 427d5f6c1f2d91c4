// The private-profile functions are the system's own: its reading rules
// (names without regard to case, defaults, blanks and quotes) and its
// profile cache, which a call with only the file name flushes.
#include "platform/PrivateProfile.h"

#include "platform/windows/WindowsSdk.h"

namespace orvane {

DWORD GetPrivateProfileStringA(const char* appName, const char* keyName, const char* defaultValue,
                               char* returnedString, DWORD size, const char* fileName) {
    return static_cast<DWORD>(
        ::GetPrivateProfileStringA(appName, keyName, defaultValue, returnedString, size, fileName));
}

bool WritePrivateProfileStringA(const char* appName, const char* keyName, const char* value, const char* fileName) {
    return ::WritePrivateProfileStringA(appName, keyName, value, fileName) != 0;
}

}  // namespace orvane
