/*
 * Tests the growth rules of AnsiStringBuilder and MemoryStream and the stream's read and write
 * position. Each test calls the class directly and checks capacity, length and content after every
 * step.
 */
#include "data/common/CLRClasses.h"

#include <gtest/gtest.h>

using namespace orvane;

TEST(AnsiStringBuilderGrowth, GrowsToNeededPlusHalfTheCapacity) {
    AnsiStringBuilder b(10);
    b.Append("0123456789");
    EXPECT_EQ(b.Capacity(), 10u);  // an exact fit does not grow
    b.Append("ab");
    // Appending "ab" needs 12 bytes, so the capacity becomes 12 plus half of the old capacity of
    // 10, which is 17.
    EXPECT_EQ(b.Capacity(), 12u + 5u);
    b.Append('c');
    // 13 bytes fit in the 17 already reserved, so the capacity stays the same.
    EXPECT_EQ(b.Capacity(), 17u);
    EXPECT_EQ(b.ToString(), "0123456789abc");
    b.SetLength(3);
    EXPECT_EQ(b.ToString(), "012");
}

TEST(AnsiStringBuilderGrowth, KeepsEmbeddedZeroBytes) {
    AnsiStringBuilder b(1);
    b.Append(std::string("a\0b", 3));
    EXPECT_EQ(b.ToString(), std::string("a\0b", 3));
}

TEST(MemoryStreamCapacity, GrowsToTheLargerOfNewLengthAndOneAndAHalf) {
    MemoryStream s(100);
    s.SetLength(120);
    // The 120 requested is less than 1.5 times 100, so the larger value, 150, is used.
    EXPECT_EQ(s.Capacity(), 150u);  // 1.5 x 100
    s.SetLength(1000);
    EXPECT_EQ(s.Capacity(), 1000u);  // the new length is larger
    s.SetLength(10);
    EXPECT_EQ(s.Capacity(), 1000u);  // never shrinks
    s.Clear();
    EXPECT_EQ(s.Capacity(), 0u);
    EXPECT_EQ(s.Length(), 0u);
    EXPECT_EQ(s.Position(), 0u);
}

TEST(MemoryStreamAccess, WritesExtendAndReadsStopAtTheLength) {
    MemoryStream s;
    s.Write("abc", 3);
    s.WriteByte('d');
    EXPECT_EQ(s.Length(), 4u);
    EXPECT_EQ(s.Position(), 4u);
    s.SetPosition(1);
    EXPECT_EQ(s.ReadByte(), 'b');
    char buf[8] = {};
    EXPECT_EQ(s.Read(buf, sizeof buf), 2u);
    EXPECT_EQ(std::string(buf, 2), "cd");
    // The position already sits at the length, so nothing more is read.
    EXPECT_EQ(s.Read(buf, 1), 0u);
    s.SetPosition(2);
    s.Write("XYZ", 3);  // overwrites and extends
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.Data()), s.Length()), "abXYZ");
}
