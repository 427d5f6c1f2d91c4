// The table of dataset field types, row by row: each row's blob class, fixed
// form and field-definition rules agree with the field classes and with the
// table of internal types, so a type added to one table without the other
// fails here.
#include "data/common/FieldTypeInfo.h"

#include <gtest/gtest.h>

#include <set>
#include <typeinfo>
#include <string>
#include <vector>

#include "data/common/DB.h"
#include "data/common/DataTypeInfo.h"
#include "tests/support/CaseName.h"

using namespace orvane;

namespace {

std::vector<TFieldType> AllFieldTypes() {
    std::vector<TFieldType> types;
    for (int t = 0; t < FieldTypeCount; ++t) types.push_back(TFieldType(t));
    return types;
}

class FieldTypeRow : public ::testing::TestWithParam<TFieldType> {
protected:
    const TFieldTypeInfo& Row() const { return FieldTypeTable[GetParam()]; }
};

}  // namespace

TEST(FieldTypeTable, HasOneRowPerTypeInOrderWithUniqueNames) {
    std::set<std::string> names;
    for (int t = 0; t < FieldTypeCount; ++t) {
        EXPECT_EQ(int(FieldTypeTable[t].fieldType), t);
        ASSERT_NE(FieldTypeTable[t].name, nullptr);
        EXPECT_EQ(std::string(FieldTypeTable[t].name).rfind("ft", 0), 0u) << FieldTypeTable[t].name;
        EXPECT_TRUE(names.insert(FieldTypeTable[t].name).second) << FieldTypeTable[t].name;
    }
    EXPECT_EQ(&FieldTypeInfo(TFieldType(FieldTypeCount)), &FieldTypeTable[ftUnknown]);
}

// A field of a blob type is a blob field, and its values live in blob
// objects exactly when those of the internal type it maps to do.
TEST_P(FieldTypeRow, BlobTypesHaveBlobFieldsAndBlobStorage) {
    const TFieldTypeInfo& r = Row();
    if (std::unique_ptr<TField> field = CreateFieldOfType(r.fieldType, 0)) {
        EXPECT_EQ(field->IsBlob(), r.isBlob);
        EXPECT_EQ(dynamic_cast<TBlobField*>(field.get()) != nullptr, r.isBlob);
    }
    if (uint16_t dataType = TFieldTypeMap::GetDataType(r.fieldType); dataType != itUnknown) {
        EXPECT_EQ(IsBlobDataType(dataType), r.isBlob);
    }
}

// A fixed-length column's type is a fixed-length text type of the same
// field class; fixed types are their own fixed form.
TEST_P(FieldTypeRow, FixedFormIsAFixedTextTypeOfTheSameClass) {
    const TFieldTypeInfo& r = Row();
    const TFieldTypeInfo& fixed = FieldTypeInfo(r.fixedForm);
    if (r.fixedForm == r.fieldType) {
        EXPECT_EQ(r.fixedLength, r.fieldType == ftFixedChar || r.fieldType == ftFixedWideChar);
        return;
    }
    EXPECT_FALSE(r.fixedLength);
    EXPECT_TRUE(fixed.fixedLength);
    EXPECT_EQ(fixed.fixedForm, fixed.fieldType);
    EXPECT_EQ(TFieldTypeMap::GetDataType(r.fieldType), TFieldTypeMap::GetDataType(r.fixedForm));
    std::unique_ptr<TField> plain = CreateFieldOfType(r.fieldType, 1), fixedField = CreateFieldOfType(r.fixedForm, 1);
    ASSERT_TRUE(plain && fixedField);
    const TField& a = *plain;
    const TField& b = *fixedField;
    EXPECT_EQ(typeid(a), typeid(b));
}

// A field definition's size: characters (at least 1) for text, bytes for
// byte runs, the scale for decimal numbers whose precision is the length;
// a parameter of a text or byte type without a size takes its value's.
TEST_P(FieldTypeRow, DefinitionSizeAndPrecisionFollowTheRule) {
    const TFieldTypeInfo& r = Row();
    const int size = FieldDefSize(r, 10, 3), sizeOfEmpty = FieldDefSize(r, 0, 3);
    switch (r.defSize) {
    case dsNone: EXPECT_EQ(size, 0); break;
    case dsLength: EXPECT_EQ(size, 10); EXPECT_EQ(sizeOfEmpty, 0); break;
    case dsLengthOr1: EXPECT_EQ(size, 10); EXPECT_EQ(sizeOfEmpty, 1); break;
    case dsScale: EXPECT_EQ(size, 3); EXPECT_EQ(r.defPrecision, dpLength); break;
    }
    const uint16_t dataType = TFieldTypeMap::GetDataType(r.fieldType);
    if (r.sizedByValue) {
        EXPECT_TRUE(r.defSize == dsLength || r.defSize == dsLengthOr1);
        EXPECT_TRUE(IsStringDataType(dataType) || IsBytesDataType(dataType)) << DataTypeName(dataType);
    }
    // Text and byte types carry a size, numbers with a precision none.
    if (IsStringDataType(dataType) || IsBytesDataType(dataType)) { EXPECT_NE(r.defSize, dsNone); }
    if (r.defPrecision == dpLength) { EXPECT_TRUE(r.defSize == dsNone || r.defSize == dsScale); }
}

INSTANTIATE_TEST_SUITE_P(EveryType, FieldTypeRow, ::testing::ValuesIn(AllFieldTypes()),
                         [](const ::testing::TestParamInfo<TFieldType>& info) {
                             return test::CaseName(FieldTypeTable[info.param].name);
                         });
