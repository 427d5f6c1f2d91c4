/*
 * Computes SHA-1 digests. Update sends input through a 64-byte buffer so that Block only ever
 * compresses whole blocks. Final pads the message, appends its bit length and reads the digest out
 * of the five state words. Initialize must run before the first Update; Final calls it again, so
 * the object is ready for the next message.
 */
#include "data/common/SHA1Managed.h"

#include <algorithm>
#include <cstring>

namespace orvane {

namespace {

// n is always 1, 5 or 30 here, so the right shift by 32 - n stays below 32.
inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

}  // namespace

void TSHA1Managed::Initialize() {
    FState[0] = 0x67452301;
    FState[1] = 0xEFCDAB89;
    FState[2] = 0x98BADCFE;
    FState[3] = 0x10325476;
    FState[4] = 0xC3D2E1F0;
    FBuffered = 0;
    FTotal = 0;
}

// Expands the block's 16 big-endian words to 80, runs four stages of 20 rounds, each with its own
// mixing function and constant, then adds the result into the state.
void TSHA1Managed::Block(const uint8_t* block) {
    uint32_t w[80];
    for (int t = 0; t < 16; ++t)
        w[t] = uint32_t(block[4 * t]) << 24 | uint32_t(block[4 * t + 1]) << 16 | uint32_t(block[4 * t + 2]) << 8 |
               uint32_t(block[4 * t + 3]);
    for (int t = 16; t < 80; ++t) w[t] = Rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
    uint32_t a = FState[0], b = FState[1], c = FState[2], d = FState[3], e = FState[4];
    for (int t = 0; t < 80; ++t) {
        uint32_t f, k;
        if (t < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        } else if (t < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (t < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        uint32_t temp = Rotl(a, 5) + f + e + w[t] + k;
        e = d;
        d = c;
        c = Rotl(b, 30);
        b = a;
        a = temp;
    }
    FState[0] += a;
    FState[1] += b;
    FState[2] += c;
    FState[3] += d;
    FState[4] += e;
}

void TSHA1Managed::Update(const uint8_t* data, size_t size) {
    FTotal += size;
    // Fills a partly filled buffer first; if the input cannot complete it, nothing is compressed
    // yet.
    if (FBuffered) {
        size_t n = std::min(size, sizeof FBuffer - FBuffered);
        std::memcpy(FBuffer + FBuffered, data, n);
        FBuffered += n;
        data += n;
        size -= n;
        if (FBuffered < sizeof FBuffer) return;
        Block(FBuffer);
        FBuffered = 0;
    }
    while (size >= 64) {
        Block(data);
        data += 64;
        size -= 64;
    }
    // A tail under 64 bytes waits in the buffer for the next Update or Final.
    if (size) std::memcpy(FBuffer, data, size);
    FBuffered = size;
}

TSHA1Managed::TDigest TSHA1Managed::Final() {
    // Taken before padding, because Update adds the pad bytes to FTotal too.
    uint64_t bits = FTotal * 8;
    uint8_t pad[72] = {0x80};
    // Makes the 8-byte length end a block: 10 buffered gives 46 + 8 = 64, 60 buffered gives 60 + 8
    // = 128. The largest case, 56 buffered, gives 64 + 8, which fills pad.
    size_t padLength = FBuffered < 56 ? 56 - FBuffered : 120 - FBuffered;
    for (int i = 0; i < 8; ++i) pad[padLength + size_t(i)] = uint8_t(bits >> (56 - 8 * i));
    Update(pad, padLength + 8);
    TDigest digest;
    for (int i = 0; i < 5; ++i) {
        digest[size_t(4 * i)] = uint8_t(FState[i] >> 24);
        digest[size_t(4 * i + 1)] = uint8_t(FState[i] >> 16);
        digest[size_t(4 * i + 2)] = uint8_t(FState[i] >> 8);
        digest[size_t(4 * i + 3)] = uint8_t(FState[i]);
    }
    Initialize();
    return digest;
}

TSHA1Managed::TDigest TSHA1Managed::HashBytes(const uint8_t* data, size_t size) {
    Initialize();
    Update(data, size);
    return Final();
}

}  // namespace orvane
