// The table of internal data types, walked row by row through every column:
// the code and its name, the dataset field type, the slot size and
// alignment, the type classes, the record store's codec (storage form,
// Variant, comparison) and the MySQL literal. Every row needs a sample
// below, so a type added to the table without being thought through in
// every column fails here. (The text form of the MySQL record set is walked
// in MyClassesRecordsetTest, EveryTextFormOfTheTypeTableStoresItsValue.)
#include "data/common/DataTypeInfo.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "data/common/MemData.h"
#include "data/mysql/MyClasses.h"
#include "data/mysql/MyClassesCommand.h"
#include "runtime/DateUtils.h"
#include "runtime/FMTBcd.h"
#include "tests/support/CaseName.h"

using namespace orvane;

namespace {

double Day(int y, int m, int d) {
    double v = 0;
    EXPECT_TRUE(TryEncodeDate(y, m, d, v));
    return v;
}

TBcd Bcd(const char* text) {
    TBcd b{};
    EXPECT_TRUE(TryStrToBcd(text, b));
    return b;
}

// One sample per type: a low and a high value for the store (empty when the
// store cannot hold the type as a Variant), and a value with the literal the
// MySQL command writes for it.
struct TypeSample {
    int length;
    Variant low, high;
    Variant literalValue;
    std::string literal;
};

const std::map<uint16_t, TypeSample>& Samples() {
    static const std::map<uint16_t, TypeSample> samples = {
        {itUnknown, {0, {}, {}, Variant(std::string("ab")), "'ab'"}},
        {itString, {10, Variant(std::string("abc")), Variant(std::string("abd")), Variant(std::string("it's")), "'it\\'s'"}},
        {itInt8, {0, Variant(int64_t(-5)), Variant(int64_t(7)), Variant(int64_t(-5)), "-5"}},
        {itSmallint, {0, Variant(int64_t(-300)), Variant(int64_t(300)), Variant(int64_t(-300)), "-300"}},
        {itInteger, {0, Variant(int64_t(-70000)), Variant(int64_t(70000)), Variant(int64_t(70000)), "70000"}},
        {itFloat, {0, Variant(1.5), Variant(2.25), Variant(2.25), "2.25"}},
        {itDate, {0, Variant(TDateTime{Day(2024, 2, 29)}), Variant(TDateTime{Day(2024, 3, 1)}),
                  Variant(TDateTime{Day(2024, 2, 29)}), "'2024-02-29'"}},
        {itTime, {0, Variant(TDateTime{0.25}), Variant(TDateTime{0.5}), Variant(TDateTime{1.5}), "'36:00:00'"}},
        {itDateTime, {0, Variant(TDateTime{Day(2024, 2, 29) + 0.5}), Variant(TDateTime{Day(2024, 3, 1) + 0.25}),
                      Variant(TDateTime{Day(2024, 2, 29) + 0.5}), "'2024-02-29 12:00:00'"}},
        {itWord, {0, Variant(int64_t(1)), Variant(int64_t(65535)), Variant(int64_t(65535)), "65535"}},
        // A boolean compares as its integer value, and true is -1 as an
        // integer: true sorts before false.
        {itBoolean, {0, Variant(true), Variant(false), Variant(true), "1"}},
        {itLargeint, {0, Variant(int64_t(-5000000000000)), Variant(int64_t(5000000000000)),
                      Variant(int64_t(5000000000000)), "5000000000000"}},
        {itCurrency, {0, Variant(1.25), Variant(2.5), Variant(1.25), "1.25"}},
        {itBlob, {0, Variant(Bytes{1, 2}), Variant(Bytes{1, 3}), Variant(Bytes{'a', 0, '\''}), std::string("'a\\0\\''")}},
        {itMemo, {0, Variant(std::string("abc")), Variant(std::string("abd")), Variant(std::string("a\nb")), "'a\\nb'"}},
        {itObject, {0, {}, {}, Variant(int64_t(3)), "3"}},
        {itReference, {0, {}, {}, Variant(int64_t(4)), "4"}},
        {itArray, {0, {}, {}, Variant(int64_t(5)), "5"}},
        {itTable, {0, {}, {}, Variant(int64_t(6)), "6"}},
        {itVariant, {0, Variant(int64_t(5)), Variant(int64_t(6)), Variant(int64_t(5)), "5"}},
        {itHeapString, {40, Variant(std::string("abc")), Variant(std::string("abd")), Variant(std::string("x")), "'x'"}},
        {itBytes, {3, Variant(Bytes{1, 2, 3}), Variant(Bytes{1, 2, 4}), Variant(Bytes{'"'}), "'\\\"'"}},
        {itVarBytes, {10, Variant(Bytes{1, 2}), Variant(Bytes{1, 3}), Variant(Bytes{26}), "'\\Z'"}},
        {itHeapVarBytes, {100, Variant(Bytes{1, 2}), Variant(Bytes{1, 3}), Variant(Bytes{13}), "'\\r'"}},
        {itLongWord, {0, Variant(int64_t(1)), Variant(int64_t(4000000000)), Variant(int64_t(4000000000)),
                      "4000000000"}},
        {itWideString, {10, Variant(std::u16string(u"abc")), Variant(std::u16string(u"abd")),
                        Variant(std::u16string(u"ab")), "'ab'"}},
        {itHeapWideString, {40, Variant(std::u16string(u"abc")), Variant(std::u16string(u"abd")),
                            Variant(std::u16string(u"\\")), "'\\\\'"}},
        {itBCD, {0, Variant(TCurrency{12500}), Variant(TCurrency{25000}), Variant(TCurrency{12500}), "1.25"}},
        {itFMTBCD, {12, Variant(Bcd("12.5")), Variant(Bcd("-3.25")), Variant(Bcd("12.5")), "12.5"}},
        {itGuid, {38, Variant(std::string("12")), Variant(std::string("13")), Variant(std::string("12")), "12"}},
        {itWideMemo, {0, Variant(std::u16string(u"abc")), Variant(std::u16string(u"abd")),
                      Variant(std::u16string(u"abc")), "'abc'"}},
        {itTimeStamp, {0, Variant(TDateTime{Day(2024, 2, 29) + 0.5}), Variant(TDateTime{Day(2024, 3, 1)}),
                       Variant(int64_t(7)), "7"}},
        {itCursor, {0, {}, {}, Variant(int64_t(8)), "8"}},
        {itSingle, {0, Variant(1.5), Variant(2.5), Variant(int64_t(9)), "9"}},
        {itUInt8, {0, Variant(int64_t(1)), Variant(int64_t(200)), Variant(int64_t(200)), "200"}},
    };
    return samples;
}

std::vector<uint16_t> AllTypes() {
    std::vector<uint16_t> types;
    for (uint16_t t = 0; t <= itLastType; ++t) types.push_back(t);
    return types;
}

class DataTypeRow : public ::testing::TestWithParam<uint16_t> {
protected:
    const TDataTypeInfo& Row() const { return DataTypeTable[GetParam()]; }
    const TypeSample& Sample() const { return Samples().at(GetParam()); }
};

}  // namespace

TEST(DataTypeTable, HasOneRowPerCodeInOrderWithUniqueNames) {
    std::set<std::string> names;
    for (uint16_t t = 0; t <= itLastType; ++t) {
        EXPECT_EQ(DataTypeTable[t].dataType, t);
        ASSERT_NE(DataTypeTable[t].name, nullptr);
        EXPECT_EQ(std::string(DataTypeTable[t].name).rfind("it", 0), 0u) << DataTypeTable[t].name;
        EXPECT_TRUE(names.insert(DataTypeTable[t].name).second) << DataTypeTable[t].name;
        EXPECT_EQ(Samples().count(t), 1u) << "no sample for " << DataTypeTable[t].name;
    }
    EXPECT_EQ(Samples().size(), size_t(itLastType + 1));
    EXPECT_STREQ(DataTypeName(itLastType + 1), "unknown");
}

TEST_P(DataTypeRow, FieldTypeMapsBothWays) {
    const TDataTypeInfo& r = Row();
    if (!r.hasFieldType) {
        EXPECT_THROW(TFieldTypeMap::GetFieldType(r.dataType), EAssertionFailed);
        return;
    }
    EXPECT_EQ(TFieldTypeMap::GetFieldType(r.dataType), r.fieldType);
    // The reverse map leads to a type of the same field type.
    EXPECT_EQ(TFieldTypeMap::GetFieldType(TFieldTypeMap::GetDataType(r.fieldType)), r.fieldType);
}

TEST_P(DataTypeRow, SizeRuleFlagsAndAlignmentAgree) {
    const TDataTypeInfo& r = Row();
    const int size = DataTypeSize(r.dataType, 10);
    switch (r.sizeRule) {
    case srNone: EXPECT_EQ(size, 0); break;
    case srFixed: EXPECT_GT(r.fixedSize, 0); EXPECT_EQ(size, r.fixedSize); break;
    case srLengthPlus1: EXPECT_EQ(size, 11); break;
    case srLengthPlus2: EXPECT_EQ(size, 12); break;
    case srWideLength: EXPECT_EQ(size, 22); break;
    case srReference: EXPECT_EQ(size, int(sizeof(void*))); break;
    case srHeapRef: EXPECT_EQ(size, 4); break;
    case srFMTBcd: EXPECT_EQ(size, int(sizeof(TBcd))); break;
    }
    EXPECT_LE(r.valueSize, size) << "the value fits its slot";
    EXPECT_TRUE(r.alignment == 1 || r.alignment == 2) << int(r.alignment);
    // A record holds a reference exactly for the complex types: a heap
    // reference for the string heap types, an object pointer for the rest.
    EXPECT_EQ(r.sizeRule == srReference || r.sizeRule == srHeapRef, IsComplexDataType(r.dataType));
    EXPECT_EQ(r.sizeRule == srHeapRef, (r.flags & dfHeap) != 0);
    if (IsBlobDataType(r.dataType)) { EXPECT_TRUE(IsComplexDataType(r.dataType)); }
    if (r.flags & dfHeap) { EXPECT_TRUE(IsComplexDataType(r.dataType)); }
    if (IsWideStringDataType(r.dataType)) { EXPECT_TRUE(IsStringDataType(r.dataType)); }
    // UTF-16 units in the record sit at even offsets.
    EXPECT_EQ(r.alignment == 2, r.sizeRule == srWideLength);
}

TEST_P(DataTypeRow, CodecIsCompleteOrMarksTheVariantAsUnconvertible) {
    const TDataTypeInfo& r = Row();
    EXPECT_NE(r.codec.read, nullptr);
    EXPECT_NE(r.codec.write, nullptr);
    EXPECT_NE(r.codec.compare, nullptr);
    EXPECT_EQ(r.codec.toVariant == nullptr, r.codec.fromVariant == nullptr);
    EXPECT_EQ(r.codec.toVariant == nullptr, Sample().low.IsEmptyOrNull()) << "a store sample exactly for the Variant types";
}

// Writes the low and high sample into a one-field store, reads them back as
// Variants and through the storage form, and compares them.
TEST_P(DataTypeRow, StoreWritesReadsAndComparesTheSample) {
    const TDataTypeInfo& r = Row();
    const TypeSample& s = Sample();
    TMemData data;
    data.SetAutoInitFields(false);
    auto f = std::make_unique<TFieldDesc>();
    f->name = "F";
    f->dataType = r.dataType;
    f->length = uint16_t(s.length);
    f->size = DataTypeSize(r.dataType, s.length);
    data.Fields().Add(std::move(f));
    data.InitFields();
    if (!r.codec.toVariant) {
        auto rec = data.AllocRecBuf();
        rec[data.DataSize()] = 0;  // not null
        try {
            data.GetFieldAsVariant(1, rec.get());
            ADD_FAILURE() << "a Variant of " << r.name;
        } catch (const EDatabaseError& e) {
            EXPECT_EQ(std::string(e.what()), "Cannot convert type " + std::to_string(r.dataType));
        }
        return;
    }
    auto low = data.AllocRecBuf(), high = data.AllocRecBuf(), copy = data.AllocRecBuf();
    data.CreateComplexFields(low.get());
    data.CreateComplexFields(high.get());
    data.CreateComplexFields(copy.get());
    data.PutFieldAsVariant(1, low.get(), s.low);
    data.PutFieldAsVariant(1, high.get(), s.high);
    EXPECT_EQ(data.GetFieldAsVariant(1, low.get()), s.low);
    EXPECT_EQ(data.GetFieldAsVariant(1, high.get()), s.high);
    EXPECT_EQ(data.CompareFields(low.get(), low.get(), 1), 0);
    int c = data.CompareFields(low.get(), high.get(), 1);
    EXPECT_NE(c, 0);
    EXPECT_EQ(data.CompareFields(high.get(), low.get(), 1), -c);
    if (r.dataType != itFMTBCD) { EXPECT_EQ(c, -1) << "low sorts before high"; }

    // The storage form round trip (a blob slot's storage form is its
    // reference, shared without a count: not copied here).
    if (!IsBlobDataType(r.dataType)) {
        bool blank = true;
        if (r.dataType == itVariant) {
            Variant v;
            data.GetField(1, low.get(), &v, sizeof v, blank);
            data.PutField(1, copy.get(), &v);
        } else {
            alignas(8) uint8_t buf[256] = {};
            data.GetField(1, low.get(), buf, sizeof buf, blank);
            data.PutField(1, copy.get(), buf);
        }
        EXPECT_FALSE(blank);
        EXPECT_EQ(data.GetFieldAsVariant(1, copy.get()), s.low);
        EXPECT_EQ(data.CompareFields(low.get(), copy.get(), 1), 0);
    }
    data.FreeComplexFields(low.get());
    data.FreeComplexFields(high.get());
    data.FreeComplexFields(copy.get());
}

TEST_P(DataTypeRow, LiteralFormWritesTheSample) {
    const TDataTypeInfo& r = Row();
    ASSERT_LT(r.literalForm, LiteralFormCount);
    TMySQLConnection connection;
    connection.SetNumberedValue(TMySQLConnection::prUseUnicode, false);
    TMySQLCommand command;
    command.SetConnection(&connection);
    TParamDesc p;
    p.DataType = r.dataType;
    p.SetValue(Sample().literalValue);
    EXPECT_EQ(command.ParamLiteral(p), Sample().literal);
    p.SetValue(Variant::Null());
    EXPECT_EQ(command.ParamLiteral(p), "NULL");
}

TEST_P(DataTypeRow, TextFormMatchesTheStorage) {
    const TDataTypeInfo& r = Row();
    ASSERT_LT(r.textForm, TextFormCount);
    const bool heap = (r.flags & dfHeap) != 0;
    switch (r.textForm) {
    case tfString: EXPECT_EQ(r.sizeRule, srLengthPlus1); EXPECT_TRUE(IsStringDataType(r.dataType)); break;
    case tfWideString: EXPECT_EQ(r.sizeRule, srWideLength); break;
    case tfHeapString: case tfHeapWideString: case tfHeapVarBytes: EXPECT_TRUE(heap); break;
    case tfBlob: case tfMemo: case tfWideMemo: EXPECT_TRUE(IsBlobDataType(r.dataType)); break;
    case tfInteger:
        EXPECT_TRUE(r.valueSize == 1 || r.valueSize == 2 || r.valueSize == 4 || r.valueSize == 8);
        break;
    case tfBoolean: EXPECT_EQ(r.valueSize, 2); break;
    case tfFloat: case tfBCD: case tfDate: EXPECT_EQ(r.valueSize, 8); break;
    default: break;
    }
    if (heap) { EXPECT_NE(r.textForm, tfNone); }
}

// A value the record only refers to has an owner exactly when the slot is a
// reference, and the string heap owns exactly the heap types' values.
TEST_P(DataTypeRow, OwnershipMatchesTheSlot) {
    const TDataTypeInfo& r = Row();
    EXPECT_EQ(r.ownership != nullptr, r.sizeRule == srReference || r.sizeRule == srHeapRef);
    if (r.ownership) { EXPECT_EQ(r.ownership->inStringHeap, (r.flags & dfHeap) != 0); }
}

// The owner of a complex type creates an empty value, counts the references
// of record copies, makes own copies and clears the slot at the last release.
TEST_P(DataTypeRow, OwnerCreatesCountsCopiesAndReleasesTheValue) {
    const TDataTypeInfo& r = Row();
    if (!r.ownership) {
        // The value lies in the record: nothing to create.
        TMemData data;
        TFieldDesc f;
        f.dataType = r.dataType;
        uint8_t rec[64] = {};
        EXPECT_THROW(data.CreateComplexField(rec, f), EAssertionFailed);
        return;
    }
    const TValueOwnership& owner = *r.ownership;
    TMemData data;
    data.SetAutoInitFields(false);
    data.Fields().Add("F", r.dataType, Sample().length);
    data.InitFields();
    const TFieldDesc& field = *data.Fields()[0];
    auto rec = data.AllocRecBuf(), copy = data.AllocRecBuf();
    auto slotBytes = [&](const uint8_t* rec) {
        return std::vector<uint8_t>(rec + field.offset, rec + field.offset + field.size);
    };
    const std::vector<uint8_t> empty(size_t(field.size), 0);

    owner.create(data, field, rec.get() + field.offset);
    EXPECT_EQ(slotBytes(rec.get()) == empty, owner.inStringHeap) << "objects at once, heap pieces when written";
    data.PutFieldAsVariant(1, rec.get(), Sample().low);
    ASSERT_NE(slotBytes(rec.get()), empty);

    // A second reference: the first release is not the last.
    owner.addRef(data, field, rec.get() + field.offset);
    EXPECT_FALSE(owner.release(data, rec.get() + field.offset));
    EXPECT_EQ(data.GetFieldAsVariant(1, rec.get()), Sample().low);

    // An own copy: another reference, the same value, released on its own.
    owner.copy(data, rec.get() + field.offset, copy.get() + field.offset);
    data.SetNull(1, copy.get(), false);
    EXPECT_NE(slotBytes(copy.get()), slotBytes(rec.get()));
    EXPECT_EQ(data.GetFieldAsVariant(1, copy.get()), Sample().low);
    EXPECT_TRUE(owner.release(data, copy.get() + field.offset));
    owner.clear(copy.get() + field.offset);
    EXPECT_EQ(slotBytes(copy.get()), empty);
    EXPECT_FALSE(owner.release(data, copy.get() + field.offset)) << "an empty slot holds nothing to release";

    EXPECT_EQ(data.GetFieldAsVariant(1, rec.get()), Sample().low);
    EXPECT_TRUE(owner.release(data, rec.get() + field.offset));
}

// Dates and times go to the dataset's native form and back; every other
// type takes the date-time form.
TEST_P(DataTypeRow, NativeDateFormRoundTrips) {
    const TDataTypeInfo& r = Row();
    const TNativeDateFormInfo& form = NativeDateForm(r.dataType);
    const double value = r.dataType == itDate ? 45351.0 : r.dataType == itTime ? 0.75 : 45351.75;
    EXPECT_EQ(form.size, r.dataType == itDate || r.dataType == itTime ? 4 : 8);
    alignas(8) uint8_t native[8] = {};
    form.toNative(value, native);
    EXPECT_EQ(form.fromNative(native), value);
}

// The MySQL record set's descriptor length: the column's length, its
// precision for numbers with decimals, none for blob values.
TEST_P(DataTypeRow, LengthRuleGivesTheDescriptorLength) {
    const TDataTypeInfo& r = Row();
    const int length = DataTypeLength(r.dataType, 10, 7);
    switch (r.lengthRule) {
    case lrDeclared: EXPECT_EQ(length, 10); break;
    case lrPrecision: EXPECT_EQ(length, 7); EXPECT_EQ(DataTypeLength(r.dataType, 10, -1), 0); break;
    case lrNone: EXPECT_EQ(length, 0); break;
    }
    EXPECT_EQ(r.lengthRule == lrNone, IsBlobDataType(r.dataType));
    EXPECT_EQ(r.lengthRule == lrPrecision, r.textForm == tfFloat || r.textForm == tfBCD || r.textForm == tfFMTBCD);
}

INSTANTIATE_TEST_SUITE_P(EveryType, DataTypeRow, ::testing::ValuesIn(AllTypes()),
                         [](const ::testing::TestParamInfo<uint16_t>& info) {
                             return test::CaseName(DataTypeName(info.param));
                         });
