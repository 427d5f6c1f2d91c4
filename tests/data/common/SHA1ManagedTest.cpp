/*
 * Checks the SHA-1 hasher against known hex digests, including input lengths on both sides of the
 * padding boundary. It also checks that Initialize, then Update over pieces of one input, then
 * Final gives the same digest as HashBytes on the whole input.
 */
#include "data/common/SHA1Managed.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>

namespace orvane {
namespace {

// Each digest byte becomes two lowercase hex digits; buf holds both digits and the zero that
// snprintf writes after them.
std::string HexOf(const TSHA1Managed::TDigest& d) {
    std::string out;
    char buf[3];
    for (uint8_t b : d) {
        std::snprintf(buf, sizeof buf, "%02x", b);
        out += buf;
    }
    return out;
}

// The test vectors published with FIPS 180-1, and edge lengths around the
// 56-byte padding boundary.
TEST(SHA1Managed, PublishedTestVectors) {
    struct Case {
        std::string Input;
        const char* Digest;
    } cases[] = {
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"The quick brown fox jumps over the lazy dog", "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12"},
        {std::string(55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
        {std::string(56, 'a'), "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
        {std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
    };
    // One hasher serves every case, so each HashBytes call must start from a fresh state.
    TSHA1Managed sha;
    for (const auto& c : cases) EXPECT_EQ(HexOf(sha.HashBytes(c.Input)), c.Digest) << c.Input.size();
}

TEST(SHA1Managed, PiecewiseUpdatesGiveTheSameDigest) {
    std::string text(1000, 'x');
    for (size_t i = 0; i < text.size(); ++i) text[i] = char('a' + i % 26);
    TSHA1Managed sha;
    auto whole = sha.HashBytes(text);
    // Pieces of 63, 64 and 65 end just before, on and just after a 64-byte block edge; min
    // shortens the last piece, e.g. size 7 gives 142 full pieces and a last one of 6 (1000 - 994).
    for (size_t piece : {1u, 7u, 63u, 64u, 65u, 500u}) {
        // Clears the state that HashBytes or the previous round left behind.
        sha.Initialize();
        for (size_t at = 0; at < text.size(); at += piece)
            sha.Update(reinterpret_cast<const uint8_t*>(text.data()) + at, std::min(piece, text.size() - at));
        EXPECT_EQ(sha.Final(), whole) << piece;
    }
}

}  // namespace
}  // namespace orvane
