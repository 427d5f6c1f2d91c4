// One table of the dataset's field types: a row per TFieldType says whether
// its values live in blob objects, how a field definition's size and
// precision come from a field descriptor (and back), whether a parameter of
// the type takes its size from its value, and which type a fixed-length
// column of it has. The dataset, its field definitions and the updater read
// these rows instead of switching on the type.
#pragma once

#include <cstdint>

#include "data/common/DataTypes.h"

namespace orvane {

// The size of a field definition made from a descriptor.
enum TDefSizeRule : uint8_t {
    dsNone,        // 0
    dsLength,      // the descriptor's length (bytes)
    dsLengthOr1,   // the descriptor's length, 1 when it is 0 (characters)
    dsScale,       // the descriptor's scale (decimal numbers: the size is the scale)
};

// The precision of a field definition made from a descriptor: the
// descriptor's length, or none.
enum TDefPrecisionRule : uint8_t {
    dpNone,
    dpLength,
};

struct TFieldTypeInfo {
    TFieldType fieldType;
    const char* name;          // "ftString"
    bool isBlob;               // values live in blob objects
    bool sizedByValue;         // a parameter without a size takes its value's length (text and bytes)
    bool fixedLength;          // a fixed-length (CHAR) type
    TFieldType fixedForm;      // the type of a fixed-length column of this type (itself when none)
    TDefSizeRule defSize;
    TDefPrecisionRule defPrecision;
};

constexpr int FieldTypeCount = int(ftWideMemo) + 1;

// The rows, indexed by the field type.
extern const TFieldTypeInfo FieldTypeTable[FieldTypeCount];

inline const TFieldTypeInfo& FieldTypeInfo(TFieldType t) {
    return FieldTypeTable[int(t) < FieldTypeCount ? int(t) : int(ftUnknown)];
}

// The size of a field definition of the type made from a descriptor's
// length and scale.
inline int FieldDefSize(const TFieldTypeInfo& type, int length, int scale) {
    switch (type.defSize) {
    case dsLength: return length;
    case dsLengthOr1: return length ? length : 1;
    case dsScale: return scale;
    case dsNone: break;
    }
    return 0;
}

}  // namespace orvane
