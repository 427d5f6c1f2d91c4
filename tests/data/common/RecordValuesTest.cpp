#include "data/common/RecordValues.h"

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace orvane {
namespace {

using RecordValues::WideLength;
using RecordValues::WideTextLength;

// The length of a wide value is found four units at a time; every unit
// pattern that could fool a word-wide zero test (units one below or above a
// lane boundary, high bytes, 0x8000) must give the plain scan's answer at
// every length, cap and (unaligned) position.
TEST(RecordValues, WideLengthStopsAtTheFirstZeroUnitOrTheCap) {
    const char16_t units[] = {u'a', 0x0001, 0x0100, 0x8000, 0xFFFF, 0x0080, 0x00FF, 0xFF00};
    for (char16_t unit : units)
        for (size_t shift = 0; shift < 4; ++shift)
            for (size_t length = 0; length <= 19; ++length)
                for (size_t cap : {size_t(0), size_t(3), size_t(4), length, length + 1, size_t(40)}) {
                    // length units, then a zero, then more units: at byte
                    // offset shift.
                    std::vector<uint8_t> bytes(shift + 2 * 40, 0xEE);
                    for (size_t i = 0; i < 40; ++i) {
                        char16_t v = i == length ? u'\0' : (i % 2 ? unit : char16_t(u'a' + i));
                        std::memcpy(&bytes[shift + 2 * i], &v, 2);
                    }
                    size_t want = std::min(length, cap);
                    EXPECT_EQ(WideLength(bytes.data() + shift, cap), want)
                        << "unit " << int(unit) << " shift " << shift << " length " << length << " cap " << cap;
                    EXPECT_EQ(WideTextLength(bytes.data() + shift, cap), want)
                        << "unit " << int(unit) << " shift " << shift << " length " << length << " cap " << cap;
                }
}

// Neither scan reads a byte beyond what it may: a slot's scan stays within
// its cap when no zero comes, a caller's text is read up to its zero only,
// however large the cap. Each buffer is allocated to its exact size, so that
// a read past it shows under the address sanitizer.
TEST(RecordValues, WideScansReadNothingBeyondTheirBounds) {
    for (size_t units = 0; units <= 9; ++units) {
        auto slot = std::make_unique<uint8_t[]>(units * 2 + 1);  // odd: unaligned words
        for (size_t i = 0; i < units; ++i) std::memcpy(slot.get() + 1 + 2 * i, u"x", 2);
        EXPECT_EQ(WideLength(slot.get() + 1, units), units);

        auto text = std::make_unique<uint8_t[]>(units * 2 + 2);
        for (size_t i = 0; i < units; ++i) std::memcpy(text.get() + 2 * i, u"y", 2);
        std::memset(text.get() + units * 2, 0, 2);
        EXPECT_EQ(WideTextLength(text.get(), SIZE_MAX / 4), units);
    }
}

}  // namespace
}  // namespace orvane
