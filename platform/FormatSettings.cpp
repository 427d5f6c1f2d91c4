/*
 * Keeps one process-wide decimal separator, read from the locale on first use and replaceable
 * later; relaxed atomics suffice for a single char.
 */
#include "platform/FormatSettings.h"

#include <atomic>

namespace orvane {

namespace {

std::atomic<char>& Separator() {
    static std::atomic<char> separator{LocaleDecimalSeparator()};
    return separator;
}

}  // namespace

char DecimalSeparator() { return Separator().load(std::memory_order_relaxed); }

void SetDecimalSeparator(char separator) { Separator().store(separator, std::memory_order_relaxed); }

}  // namespace orvane
