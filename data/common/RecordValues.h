// Loading and storing values in record bytes. Records follow each other in
// blocks with an odd size, so no slot is aligned: everything goes through
// memcpy. Used by the record store's own sources only.
#pragma once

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

// UTF-16 units before the terminating zero, at most maxUnits.
inline size_t WideLength(const uint8_t* p, size_t maxUnits) {
    size_t n = 0;
    while (n < maxUnits && LoadChar16(p + 2 * n) != 0) ++n;
    return n;
}

}  // namespace orvane::RecordValues
