// Loading and storing values in record bytes. Records follow each other in
// blocks with an odd size, so no slot is aligned: everything goes through
// memcpy. Used by the record store's own sources only.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "data/common/StringHeap.h"

namespace orvane::RecordValues {

template <class T>
inline T Load(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <class T>
inline void Store(uint8_t* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

// The pointer-sized reference in a blob or variant slot.
inline void* LoadRef(const uint8_t* p) { return Load<void*>(p); }
inline void StoreRef(uint8_t* p, void* v) { Store<void*>(p, v); }
// The 32-bit string heap reference in a heap slot.
inline THeapRef LoadHeapRef(const uint8_t* p) { return Load<THeapRef>(p); }
inline void StoreHeapRef(uint8_t* p, THeapRef v) { Store<THeapRef>(p, v); }

inline char16_t LoadChar16(const uint8_t* p) { return Load<char16_t>(p); }

// UTF-16 units before the terminating zero, at most maxUnits, in a slot or
// piece of the store whose maxUnits units may all be read. Reading a string
// field is mostly this scan, so it looks at four units at a time: in
// (w - 0x0001...) & ~w & 0x8000..., the lowest flagged unit is the first
// zero one (a borrow only runs upwards from a zero unit).
inline size_t WideLength(const uint8_t* p, size_t maxUnits) {
    size_t n = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (; n + 4 <= maxUnits; n += 4) {
            uint64_t w = Load<uint64_t>(p + 2 * n);
            if (uint64_t zero = (w - 0x0001000100010001u) & ~w & 0x8000800080008000u)
                return n + size_t(std::countr_zero(zero) / 16);
        }
    }
    while (n < maxUnits && LoadChar16(p + 2 * n) != 0) ++n;
    return n;
}

// The same for a caller's text, which may end right after its zero: one
// unit at a time, never past the zero.
inline size_t WideTextLength(const uint8_t* p, size_t maxUnits) {
    size_t n = 0;
    while (n < maxUnits && LoadChar16(p + 2 * n) != 0) ++n;
    return n;
}

}  // namespace orvane::RecordValues
