#include "data/common/CRVio.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "runtime/SysUtils.h"

namespace orvane {

namespace {

void Pause10ms() { std::this_thread::sleep_for(std::chrono::milliseconds(10)); }

}  // namespace

void TCRVio::Connect() {
    FFill = FPosition = 0;
    if (!FReadAhead) FReadAhead.reset(new uint8_t[ReadAheadSize]);
}

int TCRVio::Read(uint8_t* buffer, int offset, int count) {
    int total = 0;
    for (;;) {
        int n = FFill - FPosition < count ? FFill - FPosition : count;
        if (n > 0) {
            std::memcpy(buffer + offset, FReadAhead.get() + FPosition, size_t(n));
            offset += n;
            total += n;
            count -= n;
            FPosition += n;
        }
        if (FPosition == FFill) FFill = FPosition = 0;
        if (count == 0) return total;
        Assert(FFill == 0, "TCRVio.Read: read-ahead buffer not empty");
        if (count >= ReadAheadBypass || !FReadAhead) break;
        // Small reads (packet headers, short rows) refill the read-ahead
        // buffer, so a result set costs one receive per 16 KB, not two per row.
        FFill = ReceiveOnce(FReadAhead.get(), 0, ReadAheadSize);
        if (FFill <= 0) {
            FFill = 0;
            return total;
        }
    }
    // Large requests go straight into the caller's memory. One empty receive
    // ends the read.
    int allowance = 1;
    while (count > 0 && allowance > 0) {
        int n = ReceiveOnce(buffer, offset, count);
        if (n > 0) {
            offset += n;
            total += n;
            count -= n;
            allowance = 1;
        } else {
            --allowance;
            if (count > 0) Pause10ms();
        }
    }
    return total;
}

int TCRVio::Write(const uint8_t* buffer, int offset, int count) {
    int total = 0;
    int failures = 0;
    while (count > 0) {
        int n = SendOnce(buffer, offset, count);
        if (n > 0) {
            offset += n;
            total += n;
            count -= n;
            continue;
        }
        // The count is never reset: a call makes at most three empty sends.
        if (++failures >= 3) break;
        Pause10ms();
    }
    return total;
}

bool TCRVio::WaitReadable(int seconds) {
    (void)seconds;
    Assert(false, "TCRVio.WaitReadable is not implemented");
    return false;
}

}  // namespace orvane
