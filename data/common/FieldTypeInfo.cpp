#include "data/common/FieldTypeInfo.h"

namespace orvane {

// clang-format off
const TFieldTypeInfo FieldTypeTable[FieldTypeCount] = {
//   type              name               blob   by value fixed  fixed form        def size     def precision
    {ftUnknown,        "ftUnknown",       false, false,   false, ftUnknown,        dsNone,      dpNone},
    {ftString,         "ftString",        false, true,    false, ftFixedChar,      dsLengthOr1, dpNone},
    {ftSmallint,       "ftSmallint",      false, false,   false, ftSmallint,       dsNone,      dpLength},
    {ftInteger,        "ftInteger",       false, false,   false, ftInteger,        dsNone,      dpLength},
    {ftWord,           "ftWord",          false, false,   false, ftWord,           dsNone,      dpLength},
    {ftBoolean,        "ftBoolean",       false, false,   false, ftBoolean,        dsNone,      dpNone},
    {ftFloat,          "ftFloat",         false, false,   false, ftFloat,          dsNone,      dpLength},
    {ftCurrency,       "ftCurrency",      false, false,   false, ftCurrency,       dsNone,      dpNone},
    {ftBCD,            "ftBCD",           false, false,   false, ftBCD,            dsScale,     dpLength},
    {ftDate,           "ftDate",          false, false,   false, ftDate,           dsNone,      dpNone},
    {ftTime,           "ftTime",          false, false,   false, ftTime,           dsNone,      dpNone},
    {ftDateTime,       "ftDateTime",      false, false,   false, ftDateTime,       dsNone,      dpNone},
    {ftBytes,          "ftBytes",         false, true,    false, ftBytes,          dsLength,    dpNone},
    {ftVarBytes,       "ftVarBytes",      false, true,    false, ftVarBytes,       dsLength,    dpNone},
    {ftAutoInc,        "ftAutoInc",       false, false,   false, ftAutoInc,        dsNone,      dpNone},
    {ftBlob,           "ftBlob",          true,  false,   false, ftBlob,           dsNone,      dpNone},
    {ftMemo,           "ftMemo",          true,  false,   false, ftMemo,           dsNone,      dpNone},
    {ftGraphic,        "ftGraphic",       true,  false,   false, ftGraphic,        dsNone,      dpNone},
    {ftFmtMemo,        "ftFmtMemo",       true,  false,   false, ftFmtMemo,        dsNone,      dpNone},
    {ftParadoxOle,     "ftParadoxOle",    true,  false,   false, ftParadoxOle,     dsNone,      dpNone},
    {ftDBaseOle,       "ftDBaseOle",      true,  false,   false, ftDBaseOle,       dsNone,      dpNone},
    {ftTypedBinary,    "ftTypedBinary",   true,  false,   false, ftTypedBinary,    dsNone,      dpNone},
    {ftCursor,         "ftCursor",        false, false,   false, ftCursor,         dsNone,      dpNone},
    {ftFixedChar,      "ftFixedChar",     false, true,    true,  ftFixedChar,      dsLengthOr1, dpNone},
    {ftWideString,     "ftWideString",    false, true,    false, ftFixedWideChar,  dsLengthOr1, dpNone},
    {ftLargeint,       "ftLargeint",      false, false,   false, ftLargeint,       dsNone,      dpLength},
    {ftADT,            "ftADT",           false, false,   false, ftADT,            dsNone,      dpNone},
    {ftArray,          "ftArray",         false, false,   false, ftArray,          dsNone,      dpNone},
    {ftReference,      "ftReference",     false, false,   false, ftReference,      dsNone,      dpNone},
    {ftDataSet,        "ftDataSet",       false, false,   false, ftDataSet,        dsNone,      dpNone},
    {ftOraBlob,        "ftOraBlob",       true,  false,   false, ftOraBlob,        dsNone,      dpNone},
    {ftOraClob,        "ftOraClob",       true,  false,   false, ftOraClob,        dsNone,      dpNone},
    {ftVariant,        "ftVariant",       false, false,   false, ftVariant,        dsNone,      dpNone},
    {ftInterface,      "ftInterface",     false, false,   false, ftInterface,      dsNone,      dpNone},
    {ftIDispatch,      "ftIDispatch",     false, false,   false, ftIDispatch,      dsNone,      dpNone},
    {ftGuid,           "ftGuid",          false, false,   false, ftGuid,           dsLengthOr1, dpNone},
    {ftTimeStamp,      "ftTimeStamp",     false, false,   false, ftTimeStamp,      dsNone,      dpNone},
    {ftFMTBcd,         "ftFMTBcd",        false, false,   false, ftFMTBcd,         dsScale,     dpLength},
    {ftFixedWideChar,  "ftFixedWideChar", false, true,    true,  ftFixedWideChar,  dsLengthOr1, dpNone},
    {ftWideMemo,       "ftWideMemo",      true,  false,   false, ftWideMemo,       dsNone,      dpNone},
};
// clang-format on

}  // namespace orvane
