/*
 * Implements the growth and copy rules of the string builder and the byte stream. Each append or
 * write first makes room, then copies the bytes and advances the length or the position. The
 * builder grows to the needed length plus half its old capacity. The stream grows to the larger of
 * the new length and one and a half times the old capacity.
 */
#include "data/common/CLRClasses.h"

#include <algorithm>

namespace orvane {

// A zero capacity still allocates one byte, so FData is never null, but FCapacity stays 0 and the
// first append grows the buffer.
AnsiStringBuilder::AnsiStringBuilder(size_t capacity)
    : FData(new char[capacity ? capacity : 1]), FCapacity(capacity) {}

void AnsiStringBuilder::Grow(size_t needed) {
    // Example: capacity 16 and length 16, appending 5 bytes makes needed 21, so the new capacity
    // is 21 + 8 = 29.
    size_t capacity = needed + FCapacity / 2;
    std::unique_ptr<char[]> data(new char[capacity]);
    std::memcpy(data.get(), FData.get(), FLength);
    FData = std::move(data);
    FCapacity = capacity;
}

void AnsiStringBuilder::Append(std::string_view s) {
    if (FLength + s.size() > FCapacity) Grow(FLength + s.size());
    std::memcpy(FData.get() + FLength, s.data(), s.size());
    FLength += s.size();
}

void AnsiStringBuilder::Append(char c) {
    if (FLength + 1 > FCapacity) Grow(FLength + 1);
    FData[FLength++] = c;
}

void AnsiStringBuilder::SetLength(size_t length) {
    if (length > FCapacity) Grow(length);
    if (length > FLength) std::memset(FData.get() + FLength, 0, length - FLength);
    FLength = length;
}

MemoryStream::MemoryStream(size_t capacity)
    : FData(capacity ? new uint8_t[capacity] : nullptr), FCapacity(capacity) {}

void MemoryStream::SetLength(size_t length) {
    if (length > FCapacity) {
        // Example: capacity 100 and a new length of 120 gives max(120, 150) = 150. From capacity 0
        // the new capacity is just the length.
        size_t capacity = std::max(length, FCapacity + FCapacity / 2);
        std::unique_ptr<uint8_t[]> data(new uint8_t[capacity]);
        // Only the first FLength bytes are kept. The first growth has FLength 0 and a null FData,
        // so the copy is skipped.
        if (FLength) std::memcpy(data.get(), FData.get(), FLength);
        FData = std::move(data);
        FCapacity = capacity;
    }
    FLength = length;
}

void MemoryStream::Clear() {
    FData.reset();
    FCapacity = FLength = FPosition = 0;
}

void MemoryStream::Write(const void* data, size_t count) {
    if (count == 0) return;
    // A write past the end extends the length. A write inside the data overwrites it and leaves
    // the length alone.
    if (FPosition + count > FLength) SetLength(FPosition + count);
    std::memcpy(FData.get() + FPosition, data, count);
    FPosition += count;
}

size_t MemoryStream::Read(void* data, size_t count) {
    // A position at or past the length (SetPosition allows it) reads nothing and returns 0; the
    // position then stays put.
    size_t n = FPosition < FLength ? std::min(count, FLength - FPosition) : 0;
    if (n) std::memcpy(data, FData.get() + FPosition, n);
    FPosition += n;
    return n;
}

}  // namespace orvane
