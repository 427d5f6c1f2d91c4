// SHA-1 (FIPS 180-1): the digest the MySQL password scramble is built on.
// Our own small implementation; no crypto library is linked for it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orvane {

class TSHA1Managed {
public:
    using TDigest = std::array<uint8_t, 20>;

    // The digest of the whole byte array; the five state words are written
    // most significant byte first.
    TDigest HashBytes(const uint8_t* data, size_t size);
    TDigest HashBytes(std::string_view bytes) {
        return HashBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }

    // Incremental use: Initialize, any number of Update calls, Final.
    void Initialize();
    void Update(const uint8_t* data, size_t size);
    TDigest Final();

private:
    void Block(const uint8_t* block);

    uint32_t FState[5] = {};
    uint8_t FBuffer[64] = {};
    size_t FBuffered = 0;
    uint64_t FTotal = 0;
};

}  // namespace orvane
