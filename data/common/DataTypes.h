// The internal data types of the record store: the 16-bit codes every field
// descriptor carries, the dataset field types they map to, and the value
// forms some of them use. What each type does (its storage, how it is read,
// written, compared and written as SQL) is one row of the table in
// DataTypeInfo.h.
#pragma once

#include <cstdint>

namespace orvane {

// Internal data types: the 16-bit code every field descriptor carries.

constexpr uint16_t itUnknown = 0;
constexpr uint16_t itString = 1;
constexpr uint16_t itInt8 = 2;
constexpr uint16_t itSmallint = 3;
constexpr uint16_t itInteger = 4;
constexpr uint16_t itFloat = 5;
constexpr uint16_t itDate = 6;
constexpr uint16_t itTime = 7;
constexpr uint16_t itDateTime = 8;
constexpr uint16_t itWord = 9;
constexpr uint16_t itBoolean = 10;
constexpr uint16_t itLargeint = 11;
constexpr uint16_t itCurrency = 12;
constexpr uint16_t itBlob = 13;
constexpr uint16_t itMemo = 14;
constexpr uint16_t itObject = 15;
constexpr uint16_t itReference = 16;
constexpr uint16_t itArray = 17;
constexpr uint16_t itTable = 18;
constexpr uint16_t itVariant = 19;
constexpr uint16_t itHeapString = 20;
constexpr uint16_t itBytes = 21;
constexpr uint16_t itVarBytes = 22;
constexpr uint16_t itHeapVarBytes = 23;
constexpr uint16_t itLongWord = 24;
constexpr uint16_t itWideString = 25;
constexpr uint16_t itHeapWideString = 26;
constexpr uint16_t itBCD = 27;
constexpr uint16_t itFMTBCD = 28;
constexpr uint16_t itGuid = 29;
constexpr uint16_t itWideMemo = 30;
constexpr uint16_t itTimeStamp = 31;
constexpr uint16_t itCursor = 32;
constexpr uint16_t itSingle = 33;
constexpr uint16_t itUInt8 = 34;
constexpr uint16_t itLastType = itUInt8;

// Dataset field types (the types the dataset's field definitions carry).
enum TFieldType : uint8_t {
    ftUnknown, ftString, ftSmallint, ftInteger, ftWord, ftBoolean, ftFloat, ftCurrency, ftBCD,
    ftDate, ftTime, ftDateTime, ftBytes, ftVarBytes, ftAutoInc, ftBlob, ftMemo, ftGraphic,
    ftFmtMemo, ftParadoxOle, ftDBaseOle, ftTypedBinary, ftCursor, ftFixedChar, ftWideString,
    ftLargeint, ftADT, ftArray, ftReference, ftDataSet, ftOraBlob, ftOraClob, ftVariant,
    ftInterface, ftIDispatch, ftGuid, ftTimeStamp, ftFMTBcd, ftFixedWideChar, ftWideMemo,
};

// The packed SQL time-stamp value of itTimeStamp.
#pragma pack(push, 1)
struct TSQLTimeStamp {
    uint16_t Year, Month, Day, Hour, Minute, Second;
    uint32_t Fractions;
};
#pragma pack(pop)
static_assert(sizeof(TSQLTimeStamp) == 16);

// Dates in the dataset's native form (used by Get/PutField): a date is the
// day number counted from 1 January of year 1 (int32), a time milliseconds
// since midnight (int32), a date-time milliseconds since 1 January of year 1
// (double). The store keeps the 64-bit date-time value (days since 30
// December 1899, fraction = time of day).
constexpr int DateDelta = 693594;  // day number of 30 December 1899
constexpr double MSecsPerDay = 86400000.0;

}  // namespace orvane
