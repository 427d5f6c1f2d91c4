// A transport over memory for packet-layer tests: reads come from a byte
// string given in advance (in pieces of at most MaxReceive per receive call),
// every SendOnce is recorded as one write.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "data/common/CRVio.h"

namespace orvane::test {

class TMemoryVio : public TCRVio {
public:
    explicit TMemoryVio(std::vector<uint8_t> input = {}) : FInput(std::move(input)) { TCRVio::Connect(); }

    void AddInput(const std::vector<uint8_t>& bytes) { FInput.insert(FInput.end(), bytes.begin(), bytes.end()); }

    int GetTimeout() override { return FTimeout; }
    void SetTimeout(int seconds) override { FTimeout = seconds; }
    void Close() override { FClosed = true; }
    int ReceiveOnce(uint8_t* buffer, int offset, int count) override {
        ++ReceiveCalls;
        FLastError.clear();
        size_t n = std::min<size_t>({size_t(count), FInput.size() - FRead, size_t(MaxReceive)});
        if (n) std::memcpy(buffer + offset, FInput.data() + FRead, n);
        FRead += n;
        return int(n);
    }
    int SendOnce(const uint8_t* buffer, int offset, int count) override {
        FLastError.clear();
        if (FailSends) {
            ++FailedSends;
            FLastError = "send refused";
            return 0;
        }
        Writes.emplace_back(buffer + offset, buffer + offset + count);
        return count;
    }

    // All bytes written, joined.
    std::vector<uint8_t> Written() const {
        std::vector<uint8_t> all;
        for (const auto& w : Writes) all.insert(all.end(), w.begin(), w.end());
        return all;
    }

    std::vector<std::vector<uint8_t>> Writes;
    int ReceiveCalls = 0;
    int MaxReceive = 1 << 30;
    bool FailSends = false;
    int FailedSends = 0;
    bool Closed() const { return FClosed; }

private:
    std::vector<uint8_t> FInput;
    size_t FRead = 0;
    int FTimeout = 0;
    bool FClosed = false;
};

}  // namespace orvane::test
