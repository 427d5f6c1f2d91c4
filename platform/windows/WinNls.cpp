/*
 * Passes the string comparison straight to the system's CompareStringA, with arguments and result
 * unchanged.
 */
#include "platform/WinNls.h"

#include "platform/windows/WindowsSdk.h"

namespace orvane {

int CompareStringA(LCID locale, DWORD flags, const char* string1, int count1, const char* string2,
                   int count2) {
    return ::CompareStringA(locale, flags, string1, count1, string2, count2);
}

}  // namespace orvane
