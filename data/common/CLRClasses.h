// Support classes used across the data-access code: a byte-string builder
// and a growable byte buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace orvane {

// Builds an 8-bit string. It starts with the capacity it is given and, when an
// append does not fit, grows to the needed length plus half the capacity, so
// a builder sized from a good estimate never reallocates.
class AnsiStringBuilder {
public:
    explicit AnsiStringBuilder(size_t capacity = 16);

    void Append(std::string_view s);
    void Append(char c);
    void Append(const char* s, size_t length) { Append(std::string_view(s, length)); }

    size_t Length() const { return FLength; }
    size_t Capacity() const { return FCapacity; }
    // Cuts or extends (with NUL bytes) the text to the length.
    void SetLength(size_t length);
    std::string ToString() const { return std::string(FData.get(), FLength); }
    std::string_view View() const { return std::string_view(FData.get(), FLength); }

private:
    void Grow(size_t needed);

    std::unique_ptr<char[]> FData;
    size_t FCapacity = 0;
    size_t FLength = 0;
};

// A growable byte buffer with a length and a position. Setting a length past
// the capacity grows the capacity to the larger of the new length and 1.5
// times the old capacity; the capacity shrinks only when the buffer is
// cleared. Writing at the position extends the length as needed.
class MemoryStream {
public:
    explicit MemoryStream(size_t capacity = 0);

    size_t Length() const { return FLength; }
    void SetLength(size_t length);
    size_t Position() const { return FPosition; }
    void SetPosition(size_t position) { FPosition = position; }
    size_t Capacity() const { return FCapacity; }
    // Drops the contents and the storage: length, position and capacity 0.
    void Clear();

    uint8_t* Data() { return FData.get(); }
    const uint8_t* Data() const { return FData.get(); }

    void Write(const void* data, size_t count);
    void WriteByte(uint8_t b) {
        if (FPosition + 1 > FLength) SetLength(FPosition + 1);
        FData[FPosition++] = b;
    }
    // Reads up to count bytes from the position; returns how many were read.
    size_t Read(void* data, size_t count);
    // The byte at the position, advancing it; the caller checks the bounds.
    uint8_t ReadByte() { return FData[FPosition++]; }

private:
    std::unique_ptr<uint8_t[]> FData;
    size_t FCapacity = 0;
    size_t FLength = 0;
    size_t FPosition = 0;
};

}  // namespace orvane
