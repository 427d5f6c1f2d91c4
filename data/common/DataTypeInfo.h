// One table of the internal data types: a row per type code says how a value
// of the type is stored in a record (slot size and alignment), who owns a
// value the record only refers to (create, add a reference, release, copy),
// how the record store reads and writes it (in its storage form, in the
// dataset's native date form and as a Variant) and compares it, how the
// MySQL record set sizes and stores a value that arrives as text, and how
// the MySQL command writes it as a SQL literal. Every place that
// used to switch on the data type reads its row instead, so a new type is
// one new row (and DataTypeTableTest fails until every column of it is
// filled in or marked as not applying).
#pragma once

#include <cstddef>
#include <cstdint>

#include "data/common/DataTypes.h"

namespace orvane {

class TData;
class TFieldDesc;
class Variant;

// How the record slot of a type is sized from the declared length.
enum TSizeRule : uint8_t {
    srNone,            // the store never lays out such a field by itself (size 0)
    srFixed,           // fixedSize bytes
    srLengthPlus1,     // length + 1 (zero-terminated 8-bit text, fixed bytes)
    srLengthPlus2,     // 16-bit length, then up to length bytes
    srWideLength,      // (length + 1) UTF-16 units
    srReference,       // a pointer to an object that holds the value (blobs, variants)
    srHeapRef,         // a 32-bit reference to a piece of the store's string heap
    srFMTBcd,          // the larger of length + 1 and the packed BCD record
};

// Type classes used throughout the store. (Whether the record holds a
// reference that is counted when copied or freed is the row's ownership.)
enum TDataTypeFlag : uint8_t {
    dfBlob = 1,        // the value lives in a blob object
    dfBytes = 2,       // raw bytes (a parameter's text value is taken as its bytes)
    dfString = 4,      // 8-bit or UTF-16 text held in the record or the string heap
    dfWide = 8,        // UTF-16 text
    dfHeap = 16,       // the reference is a string heap piece
};

// The declared length the MySQL record set gives a column's descriptor.
enum TLengthRule : uint8_t {
    lrDeclared,        // the column's length (characters or bytes)
    lrPrecision,       // the column's precision (numbers with decimals)
    lrNone,            // 0 (blob values have no declared length)
};

// The dataset's native form of a date or time value (GetField, PutField):
// a date is the day number counted from 1 January of year 1 (32-bit), a
// time milliseconds since midnight (32-bit), a date-time milliseconds since
// 1 January of year 1 (a double). Every type that is not a date or a time
// takes the date-time form.
enum TNativeDateForm : uint8_t {
    ndDateTime,
    ndDate,
    ndTime,
    NativeDateFormCount
};

struct TNativeDateFormInfo {
    uint8_t size;      // bytes of the native value
    void (*toNative)(double dateTime, void* native);
    double (*fromNative)(const void* native);
};

extern const TNativeDateFormInfo NativeDateForms[NativeDateFormCount];

// How the MySQL record set stores a value of the text protocol.
enum TTextForm : uint8_t {
    tfNone,            // the record set never describes a column so
    tfString,          // 8-bit text in the record, cut to the length
    tfHeapString,      // 8-bit text in a heap piece
    tfWideString,      // UTF-8 decoded into the record
    tfHeapWideString,  // UTF-8 decoded into a heap piece
    tfBytes,           // a fixed run of bytes
    tfVarBytes,        // 16-bit length and the bytes
    tfHeapVarBytes,    // the same in a heap piece
    tfBlob,            // a blob object receives the bytes
    tfMemo,            // a blob object receives the text (in the ANSI code page for a UTF-8 session)
    tfWideMemo,        // a blob object receives the text (as UTF-16 for a Unicode session)
    tfBoolean,         // a number (or BIT bytes), non-zero = true
    tfInteger,         // decimal digits (or BIT bytes) in valueSize bytes
    tfFloat,           // decimal text read as a double
    tfBCD,             // decimal text as currency (value x 10000)
    tfFMTBCD,          // decimal text as packed BCD fitted to precision and scale
    tfDate,            // DATE, TIME, DATETIME or TIMESTAMP text
    TextFormCount
};

// How the MySQL command writes a parameter value as a SQL literal.
enum TLiteralForm : uint8_t {
    lfText,            // quoted, escaped, in the connection's encoding
    lfBinary,          // quoted, escaped byte by byte, never converted
    lfFloat,           // decimal text, 15 significant digits
    lfCurrency,        // the value as currency, at most four decimals
    lfFMTBcd,          // packed BCD decimal text
    lfDate,            // 'YYYY-MM-DD'
    lfDateTime,        // 'YYYY-MM-DD HH:NN:SS'
    lfTime,            // '[-]H:NN:SS', hours not padded
    lfBoolean,         // 1 or 0
    lfInteger,         // decimal integer text
    LiteralFormCount
};

// The record store's operations on one field, per type. The slot is the
// field's bytes in the record (recBuf + offset).
struct TFieldCodec {
    // Copies the value in its storage form into dest (destSize bytes).
    void (*read)(const TData& data, const TFieldDesc& f, const uint8_t* slot, uint8_t* dest, size_t destSize);
    // Writes the value from its storage form; returns whether it was an
    // empty string (the empty-string-stores-null rule applies to those).
    bool (*write)(TData& data, const TFieldDesc& f, uint8_t* slot, const uint8_t* source, bool raw);
    // The value as a Variant; nullptr: "Cannot convert type".
    Variant (*toVariant)(const TData& data, const TFieldDesc& f, const uint8_t* slot);
    // Writes a Variant (never Null) and sets the null flag; nullptr:
    // "Cannot convert type".
    void (*fromVariant)(TData& data, int fieldNo, const TFieldDesc& f, uint8_t* recBuf, const Variant& value);
    // Compares two non-null values: -1, 0, 1.
    int (*compare)(const TData& data, int fieldNo, const TFieldDesc& f, const uint8_t* rec1, const uint8_t* rec2,
                   bool caseInsensitive);
};

// Who owns a value that the record only refers to (heap strings and byte
// strings, blobs, variants), as operations on the field's slot in a record.
// Types whose value lies in the record have none.
struct TValueOwnership {
    // Puts a new empty value in the slot: a blob or variant object with its
    // first reference; for a heap value, no piece yet.
    void (*create)(TData& data, const TFieldDesc& f, uint8_t* slot);
    // Adds a reference to the slot's value, for a copy of the record that
    // outlives the original.
    void (*addRef)(TData& data, const TFieldDesc& f, const uint8_t* slot);
    // Releases one reference of the slot's value; true when it was the last
    // (false when the slot holds none).
    bool (*release)(TData& data, const uint8_t* slot);
    // Puts an own copy of the source slot's value in dest (dest's value, if
    // any, is not released).
    void (*copy)(TData& data, const uint8_t* source, uint8_t* dest);
    // Sets the slot to hold no value, without a release.
    void (*clear)(uint8_t* slot);
    // The value is a piece of the store's string heap, which clearing the
    // heap frees wholesale.
    bool inStringHeap;
};

struct TDataTypeInfo {
    uint16_t dataType;
    const char* name;          // the code's name, "itString"
    TFieldType fieldType;      // dataset field type
    bool hasFieldType;         // false: the map raises "Unknown data type"
    uint8_t flags;             // TDataTypeFlag bits
    TSizeRule sizeRule;
    uint8_t fixedSize;         // slot bytes for srFixed
    uint8_t valueSize;         // bytes of the value proper (integers: 1, 2, 4, 8); 0 when it varies
    uint8_t alignment;         // the slot starts at a multiple of this offset
    const TValueOwnership* ownership;  // nullptr: the value lies in the record
    TNativeDateForm nativeDate;
    TFieldCodec codec;
    TTextForm textForm;
    TLengthRule lengthRule;
    TLiteralForm literalForm;
};

// The rows, indexed by the type code (0 .. itLastType).
extern const TDataTypeInfo DataTypeTable[itLastType + 1];

// Raises the assertion "Unknown data type".
[[noreturn]] void UnknownDataType();

// The row of a type code; "Unknown data type" outside the table. Inline: the
// record store looks a row up for every field it reads or writes.
inline const TDataTypeInfo& DataTypeInfo(uint16_t dataType) {
    if (dataType > itLastType) [[unlikely]]
        UnknownDataType();
    return DataTypeTable[dataType];
}
// The code's name ("itString"), or "unknown" outside the table.
const char* DataTypeName(uint16_t dataType);

inline bool HasDataTypeFlag(uint16_t t, uint8_t flag) {
    return t <= itLastType && (DataTypeTable[t].flags & flag) != 0;
}
// Values of blob, memo and wide-memo fields live in blob objects.
inline bool IsBlobDataType(uint16_t t) { return HasDataTypeFlag(t, dfBlob); }
// The record holds a reference to something owned elsewhere that must be
// released or reference-counted when the record is copied or freed.
inline bool IsComplexDataType(uint16_t t) { return t <= itLastType && DataTypeTable[t].ownership != nullptr; }
// Raw bytes, fixed or variable.
inline bool IsBytesDataType(uint16_t t) { return HasDataTypeFlag(t, dfBytes); }
// Heap and inline 8-bit and UTF-16 string types.
inline bool IsStringDataType(uint16_t t) { return HasDataTypeFlag(t, dfString); }
inline bool IsWideStringDataType(uint16_t t) { return HasDataTypeFlag(t, dfWide); }

// Bytes a value of the type occupies in a record for the declared length
// (the size rule of its row; object references are pointer-sized, string
// heap references 4 bytes). Types that have no rule give 0.
int DataTypeSize(uint16_t dataType, int length);

// The native date form of a type (the date-time form for every type that
// is neither a date nor a time, and for codes outside the table).
inline const TNativeDateFormInfo& NativeDateForm(uint16_t dataType) {
    return NativeDateForms[dataType <= itLastType ? DataTypeTable[dataType].nativeDate : ndDateTime];
}

// The declared length of a descriptor of the type, from the column's length
// and precision (the length rule of its row).
int DataTypeLength(uint16_t dataType, int length, int precision);

// The maps between internal types and dataset field types. An internal code
// outside the table (and itSingle, which no dataset type expresses) raises
// the assertion "Unknown data type"; a field type without an internal type
// maps to itUnknown.
class TFieldTypeMap {
public:
    static TFieldType GetFieldType(uint16_t dataType);
    static uint16_t GetDataType(TFieldType fieldType);
};

}  // namespace orvane
