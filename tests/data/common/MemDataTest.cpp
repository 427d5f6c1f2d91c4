/*
 * Exercises the in-memory record store and its helpers through GoogleTest. It covers how hand-made
 * field descriptors are laid out into record buffers, and how values are written, read, trimmed
 * and compared. It also covers how the reference-counted string heap and the item block manager
 * hand out and reclaim memory, and how editing, sorting, filtering and cached updates change the
 * visible records. Most tests build a store with MakeStore, take buffers from AllocRecBuf and put
 * or read fields by 1-based number. Buffers that hold heap strings, blobs or variants are released
 * with FreeComplexFields before they go away.
 */
#include "data/common/MemData.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "data/common/DAErrors.h"
#include "platform/AnsiStrings.h"
#include "tests/support/CaseName.h"

using namespace orvane;

namespace {

// One hand-written field descriptor for a test store. length is the declared character or byte
// length, fixed marks a CHAR-style field for the trim options, and kind separates data fields from
// calculated ones.
struct FieldRow {
    const char* name;
    uint16_t type;
    int length;
    bool fixed = false;
    TFieldDescKind kind = fdkData;
};

// A store with the given fields, laid out and open.
std::unique_ptr<TMemData> MakeStore(std::initializer_list<FieldRow> rows) {
    auto data = std::make_unique<TMemData>();
    // Auto-init is off, so the layout is computed only once, by InitFields, after every descriptor
    // below has been added.
    data->SetAutoInitFields(false);
    for (const FieldRow& s : rows) {
        auto f = std::make_unique<TFieldDesc>();
        f->name = s.name;
        f->dataType = s.type;
        f->length = uint16_t(s.length);
        // The byte size comes from the type and length. A wide string of length 10 takes 22 bytes,
        // as the layout cases show, while a heap type takes a 4-byte reference whatever its
        // length.
        f->size = DataTypeSize(s.type, s.length);
        f->fixed = s.fixed;
        f->kind = s.kind;
        data->Fields().Add(std::move(f));
    }
    // InitFields comes before Open so that offsets and the record size are fixed when the store
    // opens and buffers are allocated.
    data->InitFields();
    data->Open();
    return data;
}

// Appends one record whose fields are set from variants (nullptr = null).
void AppendValues(TMemData& data, std::initializer_list<Variant> values) {
    // The buffer comes from the store, so its size matches RecordSize. Complex slots (blobs,
    // variants, heap references) are set up before any value is put into them.
    auto buf = data.AllocRecBuf();
    data.CreateComplexFields(buf.get());
    int n = 1;
    // Field numbers start at 1, so the first variant goes to field 1. Passing fewer values than
    // there are fields leaves the later fields without a put.
    for (const Variant& v : values) data.PutFieldAsVariant(n++, buf.get(), v);
    // AppendRecord adds one record at the end. When the owner's OnAppend hook is set, it runs
    // before the store changes, as the editing tests show.
    data.AppendRecord(buf.get());
}

// Reads a wide field into a 512-unit local buffer; GetField is given the size in bytes (1024). A
// null field comes back as the marker text <null> so tests can tell it from an empty string.
std::u16string WideField(TData& data, int fieldNo, const uint8_t* rec) {
    char16_t out[512];
    bool blank;
    data.GetField(fieldNo, rec, out, sizeof out, blank);
    return blank ? u"<null>" : std::u16string(out);
}

// Narrow counterpart of WideField with a 512-byte buffer; a null field again reads as <null>
// rather than as an empty string.
std::string AnsiField(TData& data, int fieldNo, const uint8_t* rec) {
    char out[512];
    bool blank;
    data.GetField(fieldNo, rec, out, sizeof out, blank);
    return blank ? "<null>" : std::string(out);
}

// Counts the block manager's free items by walking the singly linked list from FirstFree through
// each item's next pointer; an empty list gives 0.
int FreeListLength(const TBlockManager& bm) {
    int n = 0;
    for (TItemHeader* i = bm.FirstFree(); i; i = i->next) ++n;
    return n;
}

}  // namespace

// ---------------------------------------------------------------------------
// Layout

struct LayoutCase {
    // what names the case in test output, offsets lists the expected offset of each field in
    // order, and dataSize and recordSize are the expected totals after InitFields.
    const char* what;
    std::vector<FieldRow> fields;
    std::vector<int> offsets;
    int dataSize;
    int recordSize;
};
// Printed by its description, not as bytes.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.what; }

class RecordLayout : public ::testing::TestWithParam<LayoutCase> {};

// Builds the fields of each case, runs InitFields and checks the offsets and sizes it assigns; the
// store is never opened.
TEST_P(RecordLayout, OffsetsAndSizesFollowTheLayoutRules) {
    const LayoutCase& c = GetParam();
    TMemData data;
    data.SetAutoInitFields(false);
    // Descriptors are built inline rather than through MakeStore because only the layout after
    // InitFields is checked and Open is not needed.
    for (const FieldRow& s : c.fields) {
        auto f = std::make_unique<TFieldDesc>();
        f->name = s.name;
        f->dataType = s.type;
        f->length = uint16_t(s.length);
        f->size = DataTypeSize(s.type, s.length);
        f->kind = s.kind;
        data.Fields().Add(std::move(f));
    }
    data.InitFields();
    // Each field's offset is compared by index; the streamed index names the failing field.
    for (size_t i = 0; i < c.offsets.size(); ++i) EXPECT_EQ(data.Fields()[int(i)]->offset, c.offsets[i]) << i;
    EXPECT_EQ(data.DataSize(), c.dataSize);
    EXPECT_EQ(data.RecordSize(), c.recordSize);
    // Every case ends on an odd record size: the data area plus one flag byte per field, raised by
    // one when that sum is even.
    EXPECT_EQ(data.RecordSize() % 2, 1);
}

// Worked layouts: two wide strings of length 10 take 22 bytes each, so data is 44, plus two flags
// is 46, raised to 47. A string of length 2 takes 3 bytes, and the wide string then starts at the
// even offset 4 and takes 8, giving 12, then 14, raised to 15. An integer and a 41-byte string
// make 45, plus two flags is 47, already odd. A calculated field adds a flag byte (4 + 2 = 6,
// raised to 7) and its own offset starts at 7, after the record.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordLayout,
    ::testing::Values(
        LayoutCase{"two wide strings of length 10", {{"A", itWideString, 10}, {"B", itWideString, 10}},
                   {0, 22}, 44, 47},
        LayoutCase{"string of length 2 then a wide string starts at 4",
                   {{"S", itString, 2}, {"W", itWideString, 3}}, {0, 4}, 12, 15},
        LayoutCase{"odd total stays as it is", {{"I", itInteger, 0}, {"S", itString, 40}}, {0, 4}, 45, 47},
        LayoutCase{"a heap wide string takes a 4-byte heap reference",
                   {{"I", itInteger, 0}, {"H", itHeapWideString, 40}, {"F", itFloat, 0}, {"D", itDateTime, 0}},
                   {0, 4, 8, 16}, 24, 29},
        LayoutCase{"heap strings and heap var bytes take 4 bytes at any offset",
                   {{"B", itBoolean, 0}, {"S", itHeapString, 100}, {"V", itHeapVarBytes, 100}, {"N", itString, 0}},
                   {0, 2, 6, 10}, 11, 15},
        LayoutCase{"blob and variant references are pointer-sized",
                   {{"I", itInteger, 0}, {"M", itMemo, 0}, {"V", itVariant, 0}},
                   {0, 4, 4 + int(sizeof(void*))}, 4 + 2 * int(sizeof(void*)),
                   4 + 2 * int(sizeof(void*)) + 3},
        LayoutCase{"calculated fields follow the record",
                   {{"A", itInteger, 0}, {"C", itInteger, 0, false, fdkCalculated}}, {0, 7}, 4, 7}), test::WhatName());

TEST(RecordLayout, CalculatedAreaIsRoundedToOddOnlyWhenUsedAndFilledByTheOwner) {
    auto none = MakeStore({{"A", itInteger, 0}});
    // With no calculated field the calculated area has no size at all, not even a flag byte.
    EXPECT_EQ(none->CalcRecordSize(), 0);
    auto calc = MakeStore({{"A", itInteger, 0}, {"C", itInteger, 0, false, fdkCalculated}});
    // One calculated integer gives a 4-byte calculated data area; its single flag byte brings it
    // to 5, already odd.
    EXPECT_EQ(calc->CalcDataSize(), 4);
    EXPECT_EQ(calc->CalcRecordSize(), 5);
    // OnCalcFields fills the calculated field from the stored one when a record is read into a
    // buffer, so the appended 21 reads back as 42.
    calc->OnCalcFields = [&](uint8_t* rec) {
        calc->PutFieldAsVariant(2, rec, Variant(calc->GetFieldAsVariant(1, rec).AsInt64() * 2));
    };
    AppendValues(*calc, {Variant(21)});
    auto buf = calc->AllocRecBuf();
    calc->GetRecord(buf.get());
    EXPECT_EQ(calc->GetFieldAsVariant(2, buf.get()).AsInt64(), 42);
    // Array element names are the index in brackets.
    EXPECT_EQ(calc->GetArrayFieldName(3), "[3]");
}

// ---------------------------------------------------------------------------
// Unique names

namespace {
// A store whose descriptors come from the names vector, each becoming a 4-byte integer field.
// InitFields builds the list through the CreateFieldDescs override, which is how the unique-name
// test feeds it duplicate names.
class TNamedColumnsStore : public TMemData {
public:
    std::vector<std::string> names;

protected:
    void CreateFieldDescs() override {
        for (const std::string& n : names) {
            auto f = CreateFieldDesc();
            f->name = n;
            f->dataType = itInteger;
            f->size = 4;
            Fields().Add(std::move(f));
        }
    }
};
}  // namespace

// in holds the names as given, and out holds the names after InitFields has made them distinct.
struct UniqueNamesCase {
    std::vector<std::string> in;
    std::vector<std::string> out;
};
// Printed by its description, not as bytes.
void PrintTo(const UniqueNamesCase& c, std::ostream* os) { for (const std::string& n : c.in) *os << "[" << n << "]"; }

class UniqueFieldNames : public ::testing::TestWithParam<UniqueNamesCase> {};

// Names are read back in field order after InitFields and compared with the expected list.
TEST_P(UniqueFieldNames, EqualNamesGetNumberedSuffixes) {
    TNamedColumnsStore data;
    data.names = GetParam().in;
    data.InitFields();
    std::vector<std::string> got;
    for (int i = 0; i < data.FieldCount(); ++i) got.push_back(data.Fields()[i]->name);
    EXPECT_EQ(got, GetParam().out);
}

// Duplicates are matched without regard to case and get _1, _2 in order of appearance. A suffixed
// name already in the list is skipped over, so A, A, A_1 gives the second A the suffix _2. An
// empty name becomes _0.
INSTANTIATE_TEST_SUITE_P(
    Cases, UniqueFieldNames,
    ::testing::Values(UniqueNamesCase{{"A40", "A40", "A40"}, {"A40", "A40_1", "A40_2"}},
                      UniqueNamesCase{{"ROWNO", "A40"}, {"ROWNO", "A40"}},
                      UniqueNamesCase{{"x", "X", "b", "B"}, {"x", "X_1", "b", "B_1"}},
                      UniqueNamesCase{{"A", "A", "A_1"}, {"A", "A_2", "A_1"}},
                      UniqueNamesCase{{"A", "A", "A", "B", "B"}, {"A", "A_1", "A_2", "B", "B_1"}},
                      UniqueNamesCase{{""}, {"_0"}}), [](const ::testing::TestParamInfo<UniqueNamesCase>& info) {
        // Builds the case name from the input names, writing empty for a blank name so the
        // generated name is never empty.
        std::string text;
        for (const std::string& n : info.param.in) text += (n.empty() ? std::string("empty") : n) + " ";
        return test::CaseName(text);
    });

// ---------------------------------------------------------------------------
// Descriptor lookup

TEST(FieldDescLookup, FindsByNameThenBaseNameAndRaisesWhenAbsent) {
    TFieldDescs list;
    auto a = std::make_unique<TFieldDesc>();
    a->name = "ROWNO";
    a->baseName = "AYAR.ROWNO";
    TFieldDesc* ra = list.Add(std::move(a));
    auto parent = std::make_unique<TFieldDesc>();
    parent->name = "OBJ";
    TFieldDesc* rp = list.Add(std::move(parent));
    auto child = std::make_unique<TFieldDesc>();
    child->name = "ATTR";
    child->parentField = rp;
    TFieldDesc* rc = list.Add(std::move(child));

    // FindField ignores case and falls back from the name to the base name, so both rowno and
    // ayar.rowno find the first descriptor.
    EXPECT_EQ(list.FindField("rowno"), ra);
    EXPECT_EQ(list.FindField("ayar.rowno"), ra);
    // A field with a parent is still found by its own plain name.
    EXPECT_EQ(list.FindField("ATTR"), rc);
    EXPECT_EQ(list.FindField("nope"), nullptr);
    // FindFieldByBaseName matches only base names and FindFieldByName only names, so the qualified
    // name finds nothing through the latter.
    EXPECT_EQ(list.FindFieldByBaseName("AYAR.ROWNO"), ra);
    EXPECT_EQ(list.FindFieldByName("AYAR.ROWNO"), nullptr);
    // Unlike the Find functions, FieldByName raises EDatabaseError with the missing name in its
    // text instead of returning null.
    try {
        list.FieldByName("A40");
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Field A40 not found");
    }
}

TEST(FieldDescLookup, AssignCopiesTheListedMembers) {
    TFieldDesc a, b;
    a.name = "N";
    a.baseName = "B";
    a.dataType = itString;
    a.subDataType = 3;
    a.length = 10;
    a.scale = 2;
    a.size = 11;
    a.offset = 5;
    a.required = true;
    a.fieldNo = 4;
    a.isKey = true;
    // Assign copies the name, base name, both types, length, scale, size, offset, required and
    // field number; isKey keeps its default.
    b.Assign(a);
    EXPECT_EQ(b.name, "N");
    EXPECT_EQ(b.baseName, "B");
    EXPECT_EQ(b.dataType, itString);
    EXPECT_EQ(b.subDataType, 3);
    EXPECT_EQ(b.length, 10);
    EXPECT_EQ(b.scale, 2);
    EXPECT_EQ(b.size, 11);
    EXPECT_EQ(b.offset, 5);
    EXPECT_TRUE(b.required);
    EXPECT_EQ(b.fieldNo, 4);
    EXPECT_FALSE(b.isKey);  // not part of the assignment
}

// ---------------------------------------------------------------------------
// Type maps

TEST(TypeMaps, InternalToDatasetTypesFollowTheTable) {
    // Each internal type code maps to one dataset type, and several internal codes share a target.
    // Inline and heap strings both become ftString, the 8-bit integers join itSmallint at
    // ftSmallint, and LongWord widens to ftLargeint.
    struct Row {
        uint16_t it;
        TFieldType ft;
    } rows[] = {{itUnknown, ftUnknown},   {itString, ftString},        {itInt8, ftSmallint},
                {itSmallint, ftSmallint}, {itInteger, ftInteger},      {itFloat, ftFloat},
                {itDate, ftDate},         {itTime, ftTime},            {itDateTime, ftDateTime},
                {itWord, ftWord},         {itBoolean, ftBoolean},      {itLargeint, ftLargeint},
                {itCurrency, ftCurrency}, {itBlob, ftBlob},            {itMemo, ftMemo},
                {itObject, ftADT},        {itReference, ftReference},  {itArray, ftArray},
                {itTable, ftDataSet},     {itVariant, ftVariant},      {itHeapString, ftString},
                {itBytes, ftBytes},       {itVarBytes, ftVarBytes},    {itHeapVarBytes, ftVarBytes},
                {itLongWord, ftLargeint}, {itWideString, ftWideString}, {itHeapWideString, ftWideString},
                {itBCD, ftBCD},           {itFMTBCD, ftFMTBcd},        {itGuid, ftGuid},
                {itWideMemo, ftWideMemo}, {itTimeStamp, ftTimeStamp},  {itCursor, ftCursor},
                {itUInt8, ftSmallint}};
    for (const Row& r : rows) EXPECT_EQ(TFieldTypeMap::GetFieldType(r.it), r.ft) << r.it;
    // itSingle has no dataset type, and codes past the table (35, 1000) also raise
    // EAssertionFailed rather than returning ftUnknown.
    for (uint16_t bad : {itSingle, uint16_t(35), uint16_t(1000)}) {
        try {
            TFieldTypeMap::GetFieldType(bad);
            FAIL() << bad;
        } catch (const EAssertionFailed& e) {
            EXPECT_STREQ(e.what(), "Unknown data type");
        }
    }
}

TEST(TypeMaps, DatasetToInternalTypesFollowTheReverseTable) {
    // The reverse table is written with raw internal codes. Several dataset types fold onto one
    // code (ftFixedChar with ftString, ftAutoInc with ftInteger, ftGraphic with ftBlob), and types
    // with no internal form give 0 without raising.
    struct Row {
        TFieldType ft;
        uint16_t it;
    } rows[] = {{ftString, 1},  {ftFixedChar, 1},  {ftSmallint, 3},     {ftInteger, 4},  {ftAutoInc, 4},
                {ftWord, 9},    {ftBoolean, 10},   {ftFloat, 5},        {ftCurrency, 12}, {ftBCD, 27},
                {ftDate, 6},    {ftTime, 7},       {ftDateTime, 8},     {ftBytes, 21},   {ftVarBytes, 22},
                {ftBlob, 13},   {ftGraphic, 13},   {ftMemo, 14},        {ftFmtMemo, 14}, {ftCursor, 32},
                {ftWideString, 25}, {ftFixedWideChar, 25}, {ftLargeint, 11}, {ftADT, 15}, {ftArray, 17},
                {ftReference, 16}, {ftDataSet, 18}, {ftVariant, 19},    {ftGuid, 29},    {ftTimeStamp, 31},
                {ftFMTBcd, 28}, {ftWideMemo, 30},  {ftOraBlob, 0},      {ftInterface, 0}, {ftUnknown, 0}};
    for (const Row& r : rows) EXPECT_EQ(TFieldTypeMap::GetDataType(r.ft), r.it) << int(r.ft);
}

TEST(TypeMaps, BlobAndComplexTypeClasses) {
    // Walks every code up to itLastType. Only the three blob types count as blobs, and complex
    // types are those plus variants and the three heap types, all of which keep a reference in the
    // record rather than the value itself.
    for (uint16_t t = 0; t <= itLastType; ++t) {
        bool blob = t == itBlob || t == itMemo || t == itWideMemo;
        bool complex = blob || t == itVariant || t == itHeapString || t == itHeapVarBytes || t == itHeapWideString;
        EXPECT_EQ(IsBlobDataType(t), blob) << t;
        EXPECT_EQ(IsComplexDataType(t), complex) << t;
    }
}

// ---------------------------------------------------------------------------
// Writing and reading values

TEST(PutField, CutsStringsAtTheFieldLength) {
    // String and wide string fields keep at most their 10 characters. The var-bytes source starts
    // with a length word for five bytes, and the field's length of 3 keeps only the first three.
    auto data = MakeStore({{"S", itString, 10}, {"W", itWideString, 10}, {"V", itVarBytes, 3}});
    auto buf = data->AllocRecBuf();
    data->PutField(1, buf.get(), "ABCDEFGHIJK");
    data->PutField(2, buf.get(), u"ABCDEFGHIJK");
    uint8_t bytes[] = {5, 0, 1, 2, 3, 4, 5};
    data->PutField(3, buf.get(), bytes);
    EXPECT_EQ(AnsiField(*data, 1, buf.get()), "ABCDEFGHIJ");
    EXPECT_EQ(WideField(*data, 2, buf.get()), u"ABCDEFGHIJ");
    EXPECT_EQ(data->GetFieldAsVariant(3, buf.get()), Variant(Bytes{1, 2, 3}));
    // A heap string keeps the whole value.
    auto heap = MakeStore({{"H", itHeapString, 10}});
    auto hb = heap->AllocRecBuf();
    // Eleven characters survive although the declared length is 10, because a heap string lives in
    // a heap piece sized to the value.
    heap->PutField(1, hb.get(), "ABCDEFGHIJK");
    EXPECT_EQ(AnsiField(*heap, 1, hb.get()), "ABCDEFGHIJK");
    // The buffer holds a heap piece after the put, so its reference is released here.
    heap->FreeComplexFields(hb.get());
}

TEST(GetField, CutsToTheDestinationSizeAndAlwaysTerminates) {
    auto data = MakeStore({{"S", itHeapString, 100}, {"W", itHeapWideString, 100}});
    auto buf = data->AllocRecBuf();
    data->PutField(1, buf.get(), "0123456789");
    data->PutField(2, buf.get(), u"0123456789");
    char small[4];
    char16_t wsmall[4];
    bool blank;
    // The destination is 4 bytes, so three characters and the terminator fit.
    data->GetField(1, buf.get(), small, sizeof small, blank);
    EXPECT_STREQ(small, "012");
    // The size is in bytes for wide text too: 8 bytes hold four units, three characters plus the
    // terminator.
    data->GetField(2, buf.get(), wsmall, sizeof wsmall, blank);
    EXPECT_EQ(std::u16string(wsmall), u"012");
    data->FreeComplexFields(buf.get());
}

// expectNull is what the field should read as after an empty string is put with the given
// emptyToNull setting.
struct EmptyStringCase {
    uint16_t type;
    bool emptyToNull;
    bool expectNull;
};
// Printed by its description, not as bytes.
void PrintTo(const EmptyStringCase& c, std::ostream* os) { *os << DataTypeName(c.type) << (c.emptyToNull ? " empty to null" : " empty kept"); }

class EmptyStringRule : public ::testing::TestWithParam<EmptyStringCase> {};

TEST_P(EmptyStringRule, EmptyStringIsNullOnlyWithTheFlag) {
    const EmptyStringCase& c = GetParam();
    auto data = MakeStore({{"F", c.type, 10}});
    data->SetSetEmptyStrToNull(c.emptyToNull);
    auto buf = data->AllocRecBuf();
    // Wide types take a char16_t source and the others a char source, so the empty value matches
    // the slot's character width.
    if (IsWideStringDataType(c.type))
        data->PutField(1, buf.get(), u"");
    else
        data->PutField(1, buf.get(), "");
    EXPECT_EQ(data->GetNull(1, buf.get()), c.expectNull);
    Variant v = data->GetFieldAsVariant(1, buf.get());
    EXPECT_EQ(v.IsNull(), c.expectNull);
    if (!c.expectNull) {
        EXPECT_EQ(v.AsString(), "");
    }
    // A non-empty value is never null.
    data->PutFieldAsVariant(1, buf.get(), Variant("x"));
    EXPECT_FALSE(data->GetNull(1, buf.get()));
    data->FreeComplexFields(buf.get());
}

// Each of the four string slot kinds is tried with the flag off and on; only the on setting turns
// an empty string into null.
INSTANTIATE_TEST_SUITE_P(Cases, EmptyStringRule,
                         ::testing::Values(EmptyStringCase{itString, false, false},
                                           EmptyStringCase{itString, true, true},
                                           EmptyStringCase{itHeapString, false, false},
                                           EmptyStringCase{itHeapString, true, true},
                                           EmptyStringCase{itWideString, false, false},
                                           EmptyStringCase{itWideString, true, true},
                                           EmptyStringCase{itHeapWideString, false, false},
                                           EmptyStringCase{itHeapWideString, true, true}), [](const ::testing::TestParamInfo<EmptyStringCase>& info) {
                             const EmptyStringCase& c = info.param;
                             return test::CaseName(std::string(DataTypeName(c.type)) +
                                                   (c.emptyToNull ? " empty to null" : " empty kept"));
                         });

TEST(EmptyStringRule, NilSourceSetsNull) {
    auto data = MakeStore({{"I", itInteger, 0}});
    auto buf = data->AllocRecBuf();
    int32_t v = 7;
    data->PutField(1, buf.get(), &v);
    EXPECT_FALSE(data->GetNull(1, buf.get()));
    // A null source pointer marks the field null instead of reading a value from it.
    data->PutField(1, buf.get(), nullptr);
    EXPECT_TRUE(data->GetNull(1, buf.get()));
}

// fixed marks the field CHAR-style, trimFixed and trimVar are the two store options, and expected
// is the text read back after putting ab followed by three blanks.
struct TrimCase {
    const char* what;
    uint16_t type;
    bool fixed;
    bool trimFixed;
    bool trimVar;
    const char* expected;
};
// Printed by its description, not as bytes.
void PrintTo(const TrimCase& c, std::ostream* os) { *os << c.what; }

class StringTrimming : public ::testing::TestWithParam<TrimCase> {};

TEST_P(StringTrimming, TrailingBlanksAreCutByTheTrimOptions) {
    const TrimCase& c = GetParam();
    // Length 5 lets the three trailing blanks fit inside the field, so only the trim options
    // decide whether they survive.
    auto data = MakeStore({{"F", c.type, 5, c.fixed}});
    data->SetTrimFixedChar(c.trimFixed);
    data->SetTrimVarChar(c.trimVar);
    auto buf = data->AllocRecBuf();
    data->PutFieldAsVariant(1, buf.get(), Variant("ab   "));
    // The expected text is ASCII, so widening each byte gives its wide form.
    if (IsWideStringDataType(c.type)) {
        std::u16string expected;
        for (const char* p = c.expected; *p; ++p) expected.push_back(char16_t(*p));
        EXPECT_EQ(WideField(*data, 1, buf.get()), expected) << c.what;
    } else {
        EXPECT_EQ(AnsiField(*data, 1, buf.get()), c.expected) << c.what;
    }
    // The variant read must give the same text as GetField, so both read paths follow the same
    // trim rule.
    EXPECT_EQ(data->GetFieldAsVariant(1, buf.get()).AsString(), c.expected) << c.what;
    data->FreeComplexFields(buf.get());
}

// With the defaults (TrimFixedChar on, TrimVarChar off) only fixed fields lose trailing blanks.
// Turning TrimFixedChar off keeps them on a fixed field, and TrimVarChar trims a variable field.
// The rule holds alike for inline, heap and wide slots.
INSTANTIATE_TEST_SUITE_P(
    Cases, StringTrimming,
    ::testing::Values(TrimCase{"CHAR(5) with defaults", itString, true, true, false, "ab"},
                      TrimCase{"VARCHAR(5) with defaults", itString, false, true, false, "ab   "},
                      TrimCase{"wide CHAR(5) with defaults", itWideString, true, true, false, "ab"},
                      TrimCase{"wide VARCHAR(5) with defaults", itWideString, false, true, false, "ab   "},
                      TrimCase{"heap CHAR with defaults", itHeapString, true, true, false, "ab"},
                      TrimCase{"heap wide VARCHAR with defaults", itHeapWideString, false, true, false, "ab   "},
                      TrimCase{"CHAR with trimming off", itString, true, false, false, "ab   "},
                      TrimCase{"VARCHAR with TrimVarChar", itString, false, true, true, "ab"},
                      TrimCase{"heap wide VARCHAR with TrimVarChar", itHeapWideString, false, false, true,
                               "ab"}), test::WhatName());

// Five blanks in a fixed field trim to an empty string, not to null; AnsiField would have returned
// <null> for a null field.
TEST(StringTrimming, AllBlanksTrimToEmpty) {
    auto data = MakeStore({{"F", itString, 5, true}});
    auto buf = data->AllocRecBuf();
    data->PutField(1, buf.get(), "     ");
    EXPECT_EQ(AnsiField(*data, 1, buf.get()), "");
}

TEST(PutField, ValuesOfEveryStoredTypeRoundTrip) {
    // One field of each stored type, in the same order as the values list; lengths are given only
    // where the type uses one.
    auto data = MakeStore({{"I8", itInt8, 0},        {"U8", itUInt8, 0},      {"SI", itSmallint, 0},
                           {"W", itWord, 0},         {"I", itInteger, 0},     {"LW", itLongWord, 0},
                           {"L", itLargeint, 0},     {"B", itBoolean, 0},     {"F", itFloat, 0},
                           {"C", itCurrency, 0},     {"BCD", itBCD, 0},       {"D", itDateTime, 0},
                           {"BY", itBytes, 3},       {"VB", itVarBytes, 4},   {"HVB", itHeapVarBytes, 40},
                           {"M", itMemo, 0},         {"WM", itWideMemo, 0},   {"BL", itBlob, 0},
                           {"V", itVariant, 0},      {"G", itGuid, 38},       {"TS", itTimeStamp, 0},
                           {"FB", itFMTBCD, 10},     {"S", itString, 4},      {"HS", itHeapString, 40},
                           {"WS", itWideString, 4},  {"HWS", itHeapWideString, 40}});
    // A BCD value built by hand: value initialisation zeroes it, then only the precision and two
    // fraction bytes are set.
    TBcd bcd{};
    bcd.Precision = 3;
    bcd.Fraction[0] = 0x12;
    bcd.Fraction[1] = 0x30;
    // values[i] goes to field i + 1, and each value lies inside its type's range so the round trip
    // can be exact.
    std::vector<Variant> values = {
        Variant(-5),     Variant(200),         Variant(-30000),  Variant(65000),  Variant(-2000000000),
        Variant(4000000000LL), Variant(-9000000000000LL), Variant(true), Variant(2.5), Variant(12.25),
        Variant(TCurrency{123450}), Variant(TDateTime{45000.5}), Variant(Bytes{1, 2, 3}),
        Variant(Bytes{9, 8}), Variant(Bytes{7, 7, 7}), Variant("memo"), Variant(u"wide memo"),
        Variant(Bytes{0, 255}), Variant(u"any"), Variant("{00000000-0000-0000-0000-000000000000}"),
        Variant(TDateTime{45000.5}), Variant(bcd), Variant("abcd"), Variant("heap"),
        Variant(u"şube"), Variant(u"heap wide")};
    auto buf = data->AllocRecBuf();
    // Complex slots are created first so the memo, wide memo, blob and variant fields have objects
    // to hold their values.
    data->CreateComplexFields(buf.get());
    for (size_t i = 0; i < values.size(); ++i) data->PutFieldAsVariant(int(i + 1), buf.get(), values[i]);
    for (size_t i = 0; i < values.size(); ++i) {
        EXPECT_FALSE(data->GetNull(int(i + 1), buf.get())) << i;
        // Every value must come back non-null and equal to what was put, which checks both the
        // write and the read conversion of each type.
        EXPECT_EQ(data->GetFieldAsVariant(int(i + 1), buf.get()), values[i]) << data->Fields()[int(i)]->name;
    }
    data->FreeComplexFields(buf.get());
}

TEST(PutField, NativeFormsOfIntegersAndDates) {
    auto data = MakeStore({{"I8", itInt8, 0}, {"LW", itLongWord, 0}, {"D", itDate, 0}, {"T", itTime, 0},
                           {"DT", itDateTime, 0}});
    auto buf = data->AllocRecBuf();
    // An Int8 field's native form is a 16-bit integer, so it is written and read through int16_t.
    int16_t i8 = -3;
    data->PutField(1, buf.get(), &i8);
    // A LongWord's native form is 32-bit unsigned; a value near the top of the range shows that
    // reading it into 8 bytes does not extend the sign.
    uint32_t lw = 0xFFFFFFF0u;
    data->PutField(2, buf.get(), &lw);
    // A date's native form is a day count in which 693594 is TDateTime day 0 (see the epoch test),
    // so adding 2 reads back as 2.0.
    int32_t date = 693594 + 2;  // 1 January 1900
    data->PutField(3, buf.get(), &date);
    // A time's native form is milliseconds since midnight: 21600000 ms is a quarter day, read back
    // as 0.25.
    int32_t time = 6 * 3600 * 1000;  // 06:00
    data->PutField(4, buf.get(), &time);
    // A date-time's native form is a double of milliseconds on the same day scale, so day 693596
    // plus 43200000 ms reads back as 2.5.
    double dt = (693594.0 + 2) * 86400000.0 + 12 * 3600 * 1000;  // 1900-01-01 12:00
    data->PutField(5, buf.get(), &dt);

    EXPECT_EQ(data->GetFieldAsVariant(1, buf.get()).AsInt64(), -3);
    EXPECT_EQ(data->GetFieldAsVariant(3, buf.get()), Variant(TDateTime{2.0}));
    EXPECT_EQ(data->GetFieldAsVariant(4, buf.get()), Variant(TDateTime{0.25}));
    EXPECT_EQ(data->GetFieldAsVariant(5, buf.get()), Variant(TDateTime{2.5}));

    bool blank;
    int16_t o8 = 0;
    // GetField hands back the native forms, so each value put returns unchanged.
    data->GetField(1, buf.get(), &o8, sizeof o8, blank);
    EXPECT_EQ(o8, -3);
    int64_t olw = 0;
    data->GetField(2, buf.get(), &olw, sizeof olw, blank);
    EXPECT_EQ(olw, 0xFFFFFFF0LL);  // widened with a zero high half
    int32_t odate = 0;
    data->GetField(3, buf.get(), &odate, sizeof odate, blank);
    EXPECT_EQ(odate, date);
    double odt = 0;
    data->GetField(5, buf.get(), &odt, sizeof odt, blank);
    EXPECT_EQ(odt, dt);
}

TEST(PutField, DatesBeforeTheEpochKeepTheTimeOfDay) {
    double v = -1.25;  // 29 December 1899, 06:00
    char native[8];
    // Going through the native form and back must give -1.25 exactly, so a date before day 0 keeps
    // its quarter-day time.
    TData::DateToNative(itDateTime, v, native);
    EXPECT_DOUBLE_EQ(TData::NativeToDate(itDateTime, native), v);
    // Date 0.0 becomes the day count 693594, the offset that the native date form adds.
    TData::DateToNative(itDate, 0.0, native);
    int32_t day;
    std::memcpy(&day, native, 4);
    EXPECT_EQ(day, 693594);
}

TEST(PutField, FloatsAreRoundedToTheirScaleUnlessRaw) {
    TMemData data;
    data.SetAutoInitFields(false);
    auto f = std::make_unique<TFieldDesc>();
    f->name = "F";
    f->dataType = itFloat;
    // The scale is set by hand to 2; a float put is rounded to two decimals from it.
    f->scale = 2;
    f->size = 8;
    data.Fields().Add(std::move(f));
    data.InitFields();
    auto buf = data.AllocRecBuf();
    double v = 3.14159;
    data.PutField(1, buf.get(), &v);
    EXPECT_EQ(data.GetFieldAsVariant(1, buf.get()).AsFloat(), 3.14);
    // The fourth argument true stores the value raw, without the rounding.
    data.PutField(1, buf.get(), &v, true);
    EXPECT_EQ(data.GetFieldAsVariant(1, buf.get()).AsFloat(), 3.14159);
}

TEST(PutField, IntegerOutOfRangeIsRefused) {
    auto data = MakeStore({{"S", itSmallint, 0}});
    auto buf = data->AllocRecBuf();
    // 70000 lies beyond the smallint range (at most 32767), so the put raises EDatabaseError and
    // the fresh buffer's field stays null.
    EXPECT_THROW(data->PutFieldAsVariant(1, buf.get(), Variant(70000)), EDatabaseError);
    EXPECT_TRUE(data->GetNull(1, buf.get()));
}

TEST(GetFieldAsVariant, UnexpressibleTypesRaise) {
    auto data = MakeStore({{"O", itObject, 0}});
    auto buf = data->AllocRecBuf();
    // The field is marked non-null by hand so the read reaches the type conversion instead of
    // returning a null variant.
    data->SetNull(1, buf.get(), false);
    try {
        data->GetFieldAsVariant(1, buf.get());
        FAIL();
    } catch (const EDatabaseError& e) {
        // The message carries the numeric type code of the object type.
        EXPECT_STREQ(e.what(), "Cannot convert type 15");
    }
}

TEST(FieldNumbers, OutOfRangeIsAnAssertion) {
    auto data = MakeStore({{"I", itInteger, 0}});
    auto buf = data->AllocRecBuf();
    // Field numbers are 1-based, so in a one-field store 0, 2 and -1 are all out of range and
    // raise EAssertionFailed.
    for (int bad : {0, 2, -1}) {
        try {
            data->GetNull(bad, buf.get());
            FAIL();
        } catch (const EAssertionFailed& e) {
            EXPECT_STREQ(e.what(), "Assertion failure");
        }
    }
}

namespace {
// A store whose connection always asks for line-end conversion on reads.
class TEolStore : public TMemData {
public:
    bool NeedConvertEOL() const override { return true; }
};
}  // namespace

TEST(GetField, LoneLineFeedsBecomeCrLfWhenTheConnectionAsks) {
    TEolStore data;
    data.SetAutoInitFields(false);
    auto f = std::make_unique<TFieldDesc>();
    f->name = "S";
    f->dataType = itHeapString;
    f->length = 100;
    f->size = DataTypeSize(itHeapString, 100);
    data.Fields().Add(std::move(f));
    data.InitFields();
    auto buf = data.AllocRecBuf();
    // The text holds one lone LF and one CR LF. Only the lone LF gains a CR when read; the
    // existing pair is not doubled.
    data.PutField(1, buf.get(), "a\nb\r\nc");
    EXPECT_EQ(AnsiField(data, 1, buf.get()), "a\r\nb\r\nc");
    EXPECT_EQ(data.GetFieldAsVariant(1, buf.get()).AsString(), "a\r\nb\r\nc");
    data.FreeComplexFields(buf.get());
}

TEST(CompareFields, NullsFirstAndEqualValuesCompareEqual) {
    auto data = MakeStore({{"S", itWideString, 10}, {"I", itInteger, 0}});
    auto a = data->AllocRecBuf();
    auto b = data->AllocRecBuf();
    // Fresh buffers hold nulls, and two nulls compare equal.
    EXPECT_EQ(data->CompareFields(a.get(), b.get(), 1), 0);  // two nulls
    data->PutFieldAsVariant(1, b.get(), Variant("x"));
    // A null sorts before any value.
    EXPECT_LT(data->CompareFields(a.get(), b.get(), 1), 0);
    data->PutFieldAsVariant(1, a.get(), Variant("X"));
    // x and X differ when compared exactly; with the fourth argument true they are compared
    // without case and match.
    EXPECT_NE(data->CompareFields(a.get(), b.get(), 1), 0);
    EXPECT_EQ(data->CompareFields(a.get(), b.get(), 1, true), 0);
    data->PutFieldAsVariant(2, a.get(), Variant(5));
    data->PutFieldAsVariant(2, b.get(), Variant(5));
    EXPECT_EQ(data->CompareFields(a.get(), b.get(), 2), 0);
}

// Comparisons run on the stored values; their order is that of the values a
// read gives (trimmed, line ends converted when the connection asks, case
// folded when asked), for every kind of string slot.
namespace {
// Like TEolStore, but the line-end conversion is switched per case through the eol member.
class TEolSwitchStore : public TMemData {
public:
    bool eol = false;
    bool NeedConvertEOL() const override { return eol; }
};

// expected is the sign of CompareFields(a, b): -1, 0 or 1; the swapped call must give its
// negation.
struct CompareCase {
    const char* what;
    uint16_t type;
    bool fixed, eol, caseInsensitive;
    Variant a, b;
    int expected;
};
void PrintTo(const CompareCase& c, std::ostream* os) { *os << c.what; }

class StoredCompare : public ::testing::TestWithParam<CompareCase> {};

// Runs every text case on all four string slot kinds, then adds wide-only cases for letters beyond
// ASCII.
std::vector<CompareCase> CompareCases() {
    std::vector<CompareCase> cases;
    struct TextCase {
        const char* what;
        bool fixed, eol, caseInsensitive;
        const char* a;
        const char* b;
        int expected;
    };
    // Worked cases: B (66) sorts before a (97) without folding, and a blank (32) sorts before !
    // (33). A lone LF (10) sorts before CR (13) as stored, but read as CR LF the text a CR LF is
    // longer than a CR and sorts after it. 0x7f sorts before 0xe9 because bytes compare unsigned.
    const TextCase texts[] = {
        {"equal", false, false, false, "abc", "abc", 0},
        {"first difference decides", false, false, false, "abd", "abc", 1},
        {"a prefix sorts first", false, false, false, "ab", "abc", -1},
        {"upper case sorts before lower case", false, false, false, "B", "a", -1},
        {"case folded when asked", false, false, true, "ABC", "abd", -1},
        {"case folded equal", false, false, true, "aBc", "AbC", 0},
        {"fixed trailing blanks are trimmed", true, false, false, "ab  ", "ab", 0},
        {"variable trailing blanks are kept", false, false, false, "ab  ", "ab", 1},
        {"blank against a lower character", false, false, false, "a ", "a!", -1},
        {"lone LF as it stands", false, false, false, "a\n", "a\r", -1},
        {"lone LF read as CR LF", false, true, false, "a\n", "a\r", 1},
        {"CR LF stays", false, true, false, "a\r\nb", "a\r\nb", 0},
        {"converted and folded", false, true, true, "A\nB", "a\r\nb", 0},
        {"bytes above 127 compare unsigned", false, false, false, "a\x7f", "a\xe9", -1},
    };
    for (uint16_t type : {itString, itHeapString, itWideString, itHeapWideString})
        for (const TextCase& t : texts) {
            bool wide = IsWideStringDataType(type);
            // Turns a byte string into a variant of the slot's width; for wide slots each byte
            // becomes the code point of the same value.
            auto value = [&](const char* s) {
                std::string a(s);
                if (!wide) return Variant(a);
                std::u16string w;
                for (unsigned char c : a) w += char16_t(c);  // the same code points
                return Variant(w);
            };
            cases.push_back({t.what, type, t.fixed, t.eol, t.caseInsensitive, value(t.a), value(t.b), t.expected});
        }
    // Wide text beyond ASCII folds through the locale, one unit at a time.
    for (uint16_t type : {itWideString, itHeapWideString}) {
        // é is U+00E9 and É is U+00C9. Folded they match; compared exactly, é is the larger unit,
        // so the result is 1.
        cases.push_back({"accented letters fold", type, false, false, true, Variant(std::u16string(u"\u00e9t\u00e9")),
                         Variant(std::u16string(u"\u00c9T\u00c9")), 0});
        cases.push_back({"accented letters differ in case", type, false, false, false,
                         Variant(std::u16string(u"\u00e9")), Variant(std::u16string(u"\u00c9")), 1});
    }
    return cases;
}
}  // namespace

TEST_P(StoredCompare, OrdersAsTheReadValues) {
    const CompareCase& c = GetParam();
    TEolSwitchStore data;
    data.eol = c.eol;
    data.SetAutoInitFields(false);
    // Fields().Add with name, type and length returns the new descriptor, so fixed is set on it
    // directly; length 20 holds every test text.
    data.Fields().Add("S", c.type, 20)->fixed = c.fixed;
    data.InitFields();
    auto a = data.AllocRecBuf(), b = data.AllocRecBuf();
    data.PutFieldAsVariant(1, a.get(), c.a);
    data.PutFieldAsVariant(1, b.get(), c.b);
    EXPECT_EQ(data.CompareFields(a.get(), b.get(), 1, c.caseInsensitive), c.expected);
    // Swapping the operands must negate the result, so the comparison is antisymmetric in every
    // case.
    EXPECT_EQ(data.CompareFields(b.get(), a.get(), 1, c.caseInsensitive), -c.expected);
    // The same order as the values a read gives.
    Variant va = data.GetFieldAsVariant(1, a.get()), vb = data.GetFieldAsVariant(1, b.get());
    int reference;
    // The reference order is worked out separately from the read values, with WideCompareText or
    // AnsiCompareText when folding and plain code-unit order otherwise, and it must agree with the
    // expected sign.
    if (IsWideStringDataType(c.type)) {
        std::u16string x = va.AsWideString(), y = vb.AsWideString();
        reference = c.caseInsensitive ? WideCompareText(x, y) : (x < y ? -1 : x > y ? 1 : 0);
    } else {
        std::string x = va.AsString(), y = vb.AsString();
        reference = c.caseInsensitive ? AnsiCompareText(x, y) : (x < y ? -1 : x > y ? 1 : 0);
    }
    EXPECT_EQ(reference, c.expected);
    data.FreeComplexFields(a.get());
    data.FreeComplexFields(b.get());
}

// Case names join the type name and the case description.
INSTANTIATE_TEST_SUITE_P(Cases, StoredCompare, ::testing::ValuesIn(CompareCases()),
                         [](const ::testing::TestParamInfo<CompareCase>& info) {
                             return test::CaseName(std::string(DataTypeName(info.param.type)) + " " +
                                                   info.param.what);
                         });

// Integer, float, currency and boolean values compare by the values a read
// gives, whatever their stored width and signedness.
TEST(CompareFields, NumbersCompareByValue) {
    struct Row {
        uint16_t type;
        Variant low, high;
    };
    // Each pair sits at the ends of its type's range or across a sign boundary, such as 0x7FFFFFFF
    // against 0xFFFFFFFF for LongWord, so the order depends on each width being read with its own
    // signedness. Boolean true reads as -1 and so sorts below false.
    const Row rows[] = {
        {itInt8, Variant(int64_t(-128)), Variant(int64_t(127))},
        {itUInt8, Variant(int64_t(1)), Variant(int64_t(255))},
        {itSmallint, Variant(int64_t(-32768)), Variant(int64_t(-1))},
        {itWord, Variant(int64_t(32767)), Variant(int64_t(65535))},
        {itInteger, Variant(int64_t(-2)), Variant(int64_t(1))},
        {itLongWord, Variant(int64_t(0x7FFFFFFF)), Variant(int64_t(0xFFFFFFFF))},
        {itLargeint, Variant(INT64_MIN), Variant(INT64_MAX)},
        {itFloat, Variant(-0.5), Variant(0.25)},
        {itSingle, Variant(-1.5), Variant(-0.5)},
        {itCurrency, Variant(1.5), Variant(2.5)},
        {itBoolean, Variant(true), Variant(false)},  // true reads as -1
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(DataTypeName(r.type));
        auto data = MakeStore({{"N", r.type, 0}});
        auto a = data->AllocRecBuf(), b = data->AllocRecBuf();
        data->PutFieldAsVariant(1, a.get(), r.low);
        data->PutFieldAsVariant(1, b.get(), r.high);
        // Each type must give -1, then 1 with the operands swapped, and 0 for a record against
        // itself.
        EXPECT_EQ(data->CompareFields(a.get(), b.get(), 1), -1);
        EXPECT_EQ(data->CompareFields(b.get(), a.get(), 1), 1);
        EXPECT_EQ(data->CompareFields(b.get(), b.get(), 1), 0);
    }
}

// ---------------------------------------------------------------------------
// String heap

TEST(StringHeap, PiecesCarrySizeClassAndOneReference) {
    TStringHeap heap;
    // A size of 0 or below gives the null reference 0.
    EXPECT_EQ(heap.NewBuf(0), 0u);
    EXPECT_EQ(heap.NewBuf(-5), 0u);
    struct {
        int n;
        int size;
    } rows[] = {{1, 8}, {8, 8}, {9, 16}, {1999, 2000}, {2000, 2000}, {2001, 2001}, {100000, 100000}};
    for (auto r : rows) {
        THeapRef p = heap.NewBuf(r.n);
        ASSERT_NE(p, 0u);
        EXPECT_EQ(heap.PieceSize(p), r.size) << r.n;
        // A new piece has the count 101; the tests show 100 as the free state, so a new piece
        // holds one reference.
        EXPECT_EQ(heap.RefCount(p), 101) << r.n;
        // Filling the whole requested length checks that each piece has room for it.
        std::memset(heap.At(p), 0xAB, size_t(r.n));
    }
    // After the allocations the heap reports memory in use and is not empty. Clear then drops
    // every piece and block at once, without a DisposeBuf per piece.
    EXPECT_TRUE(heap.SysGetMemUsed());
    EXPECT_FALSE(heap.Empty());
    heap.Clear();
    EXPECT_TRUE(heap.Empty());
    EXPECT_FALSE(heap.SysGetMemUsed());
    EXPECT_EQ(heap.BlockCount(), 0);
}

TEST(StringHeap, ReleasedPiecesAreReusedFromTheirFreeList) {
    TStringHeap heap;
    THeapRef a = heap.NewBuf(40);
    THeapRef b = heap.NewBuf(40);
    // AddRef and DisposeBuf move the count by one, and the piece joins its free list only when the
    // count reaches 100.
    heap.AddRef(a);
    EXPECT_EQ(heap.RefCount(a), 102);
    heap.DisposeBuf(a);
    EXPECT_EQ(heap.RefCount(a), 101);  // still held once
    heap.DisposeBuf(a);
    EXPECT_EQ(heap.RefCount(a), 100);  // free
    heap.DisposeBuf(b);
    // 33 rounds up to 40, so the request draws on the same class that a and b were released into.
    EXPECT_EQ(heap.NewBuf(33), b);  // head of class 5 is the latest release
    EXPECT_EQ(heap.NewBuf(40), a);
    EXPECT_EQ(heap.RefCount(a), 101);
    // A large piece goes back to the general allocator.
    THeapRef large = heap.NewBuf(5000);
    heap.DisposeBuf(large);
}

TEST(StringHeap, BlockTailBecomesAFreePieceAndSmallLeftoversJoinThePiece) {
    TStringHeap heap;
    // Each piece sits behind a 6-byte header in its block, which is why the counts here are 2006
    // and 310 bytes.
    for (int i = 0; i < 8; ++i) heap.NewBuf(2000);  // 8 x 2006 bytes, 332 left
    EXPECT_EQ(heap.BlockCount(), 1);
    THeapRef mid = heap.NewBuf(304);  // 310 bytes, 22 left
    EXPECT_EQ(heap.PieceSize(mid), 304);
    // A 1-byte request takes 14 bytes, and the 8 left after it are too few for another header and
    // piece, so this piece absorbs them and reports 16.
    THeapRef last = heap.NewBuf(1);   // 14 bytes, 8 left: they join this piece
    EXPECT_EQ(heap.PieceSize(last), 16);
    EXPECT_EQ(heap.BlockCount(), 2);  // the next block is taken at once

    TStringHeap heap2;
    for (int i = 0; i < 8; ++i) heap2.NewBuf(2000);  // 332 left
    THeapRef tail = heap2.NewBuf(1);  // 14 bytes, 318 left
    (void)tail;
    THeapRef big = heap2.NewBuf(2000);  // does not fit: the 318 bytes become a free piece
    EXPECT_EQ(heap2.BlockCount(), 2);
    EXPECT_EQ(heap2.PieceSize(big), 2000);
    THeapRef reused = heap2.NewBuf(312);  // class 39 = (318 - 6) rounded down to 8
    // The reused piece keeps the size of the leftover, 312, and comes back with a single reference
    // like a new one.
    EXPECT_EQ(heap2.RefCount(reused), 101);
    EXPECT_EQ(heap2.PieceSize(reused), 312);
    EXPECT_EQ(heap2.BlockCount(), 2);  // came from the free list, not a block
}

TEST(StringHeap, ReferenceCountFailuresCarryTheirTexts) {
    TStringHeap heap;
    THeapRef p = heap.NewBuf(16);
    heap.DisposeBuf(p);
    try {
        // Releasing an already freed piece raises instead of driving its count below 100.
        heap.DisposeBuf(p);
        FAIL();
    } catch (const EAssertionFailed& e) {
        EXPECT_STREQ(e.what(), "DisposeBuf failed");
    }
    try {
        // A freed piece cannot gain a reference either.
        heap.AddRef(p);
        FAIL();
    } catch (const EAssertionFailed& e) {
        EXPECT_STREQ(e.what(), "AddRefStr failed");
    }
    THeapRef q = heap.NewBuf(16);
    // The free list hands the same piece back for a request of the same size class.
    EXPECT_EQ(q, p);
    int32_t broken = 4;  // a damaged size below the smallest class
    // The piece's size word sits in the 4 bytes starting six bytes before the data. Overwriting it
    // with 4, below the smallest class of 8, makes DisposeBuf fail its class lookup.
    std::memcpy(heap.At(q) - 6, &broken, 4);
    try {
        heap.DisposeBuf(q);
        FAIL();
    } catch (const EAssertionFailed& e) {
        EXPECT_STREQ(e.what(), "SmallTab in DisposeBuf failed");
    }
}

TEST(StringHeap, ThreadSafetyIsOffUnlessSwitchedOn) {
    TStringHeap heap;
    EXPECT_FALSE(heap.ThreadSafety());
    heap.SetThreadSafety(true);
    EXPECT_TRUE(heap.ThreadSafety());
    THeapRef p = heap.NewBuf(10);
    heap.DisposeBuf(p);
}

// ---------------------------------------------------------------------------
// Blocks and items

TEST(BlockManager, ItemsAreMarkedAndInitialisedOnAllocation) {
    TBlockManager bm;
    // With record size 7 a block holds ten items; the first allocation takes one and leaves nine
    // on the free list.
    bm.SetRecordSize(7);
    TItemHeader* item = bm.AllocItem();
    EXPECT_EQ(bm.BlockCount(), 1);
    EXPECT_EQ(int(item->mark), 0xEE);
    EXPECT_EQ(int(item->status), 0);
    EXPECT_EQ(int(item->updateResult), 5);
    EXPECT_EQ(int(item->recordNo), 0);
    EXPECT_EQ(static_cast<TItemHeader*>(item->rollback), nullptr);
    EXPECT_EQ(int(item->block->usedItems), 1);
    EXPECT_EQ(int(item->block->itemCount), 10);
    EXPECT_EQ(FreeListLength(bm), 9);
    bm.FreeItem(item);
    EXPECT_EQ(bm.BlockCount(), 0);  // the last used item takes its block along
    EXPECT_EQ(FreeListLength(bm), 0);
}

TEST(BlockManager, WrongMarksAreAssertions) {
    TBlockManager bm;
    bm.SetRecordSize(3);
    TItemHeader* a = bm.AllocItem();
    TItemHeader* b = bm.AllocItem();
    bm.FreeItem(a);
    // Freeing the same item twice raises on the second call; b is then freed normally.
    EXPECT_THROW(bm.FreeItem(a), EAssertionFailed);
    bm.FreeItem(b);
}

TEST(BlockManager, FreeingTheLastUsedItemFreesTheBlockAndItsFreeItems) {
    TBlockManager bm;
    bm.SetRecordSize(5);
    std::vector<TItemHeader*> items;
    // Thirteen items need two blocks of ten, leaving seven free items in the second.
    for (int i = 0; i < 13; ++i) items.push_back(bm.AllocItem());  // 2 blocks
    EXPECT_EQ(bm.BlockCount(), 2);
    EXPECT_EQ(FreeListLength(bm), 7);
    // After nine releases the first block still holds item 9, so its nine freed items join the
    // list: 7 + 9 = 16.
    for (int i = 0; i < 9; ++i) bm.FreeItem(items[i]);  // first block keeps one
    EXPECT_EQ(bm.BlockCount(), 2);
    EXPECT_EQ(FreeListLength(bm), 16);
    // Releasing item 9, the first block's last used item, frees that block and takes its free
    // items off the list.
    bm.FreeItem(items[9]);
    EXPECT_EQ(bm.BlockCount(), 1);
    EXPECT_EQ(FreeListLength(bm), 7);  // only the second block's free items remain
    // Every remaining free item must belong to the second block, which holds items 10 to 12.
    for (TItemHeader* i = bm.FirstFree(); i; i = i->next) {
        TBlockHeader* b = i->block;
        TBlockHeader* expected = items[10]->block;
        EXPECT_EQ(b, expected);
    }
    for (int i = 10; i < 13; ++i) bm.FreeItem(items[i]);
    EXPECT_EQ(bm.BlockCount(), 0);
}

TEST(LinkFetchedBlock, ABlockOf25With3RowsLeaves22FreeItemsAndCompletesTheFetch) {
    auto data = MakeStore({{"I", itInteger, 0}});
    // AllocBlock(25) gives a block of 25 item slots, and records are written in place through
    // BlockRecord before the block is linked.
    TBlockHeader* block = data->AllocBlock(25);
    for (int i = 0; i < 3; ++i) {
        uint8_t* rec = data->BlockRecord(block, i);
        // Each slot is initialised before the put.
        data->InitRecord(rec);
        data->PutFieldAsVariant(1, rec, Variant(i + 1));
    }
    EXPECT_FALSE(data->FullyFetched());
    // Linking three used rows out of 25 leaves 22 free items, and filling fewer rows than slots
    // marks the fetch as complete.
    data->LinkFetchedBlock(block, 3);
    EXPECT_EQ(FreeListLength(data->BlockManager()), 22);
    EXPECT_TRUE(data->FullyFetched());
    EXPECT_EQ(data->RecordCount(), 3);
    EXPECT_EQ(int(block->usedItems), 3);
    auto buf = data->AllocRecBuf();
    data->SetToBegin();
    for (int i = 1; i <= 3; ++i) {
        ASSERT_TRUE(data->GetNextRecord(buf.get()));
        EXPECT_EQ(data->RecordNo(), i);
        EXPECT_EQ(data->GetFieldAsVariant(1, buf.get()).AsInt64(), i);
    }
    EXPECT_FALSE(data->GetNextRecord(buf.get()));
    EXPECT_TRUE(data->Eof());
}

TEST(LinkFetchedBlock, AFullBlockLeavesTheFetchOpenAndTheFetchHookSeesEveryRow) {
    auto data = MakeStore({{"I", itInteger, 0}});
    std::vector<int64_t> seen;
    data->OnRecordFetched = [&](uint8_t* rec) { seen.push_back(data->GetFieldAsVariant(1, rec).AsInt64()); };
    // Two rows fill a two-slot block, so linking it leaves the fetch open. OnRecordFetched runs
    // for each linked row in order.
    TBlockHeader* block = data->AllocBlock(2);
    for (int i = 0; i < 2; ++i) {
        data->InitRecord(data->BlockRecord(block, i));
        data->PutFieldAsVariant(1, data->BlockRecord(block, i), Variant(10 + i));
    }
    data->LinkFetchedBlock(block, 2);
    EXPECT_FALSE(data->FullyFetched());
    EXPECT_EQ(seen, (std::vector<int64_t>{10, 11}));
}

// ---------------------------------------------------------------------------
// Editing, numbering and navigation

TEST(StoreEditing, InsertAppendDeleteKeepRecordNumbersInOrder) {
    // A model list and the store go through the same random edits.
    auto data = MakeStore({{"I", itInteger, 0}});
    std::vector<int> model;
    // A fixed seed makes the 600 steps the same on every run.
    std::mt19937 rng(12345);
    auto buf = data->AllocRecBuf();
    int next = 0;
    for (int step = 0; step < 600; ++step) {
        // op 0 appends, 1 inserts and 2 or 3 delete, so deletes are twice as likely while the
        // model is non-empty; an empty model always appends.
        int op = int(rng() % 4);
        if (model.empty() || op == 0) {
            data->InitRecord(buf.get());
            data->PutFieldAsVariant(1, buf.get(), Variant(next));
            data->AppendRecord(buf.get());
            model.push_back(next++);
        } else if (op == 1) {
            // SetRecordNo(pos) makes pos current and InsertRecord puts the new record there. It
            // becomes record pos, and the model inserts at index pos - 1 to match.
            int pos = int(rng() % model.size()) + 1;
            data->SetRecordNo(pos);
            data->InitRecord(buf.get());
            data->PutFieldAsVariant(1, buf.get(), Variant(next));
            data->InsertRecord(buf.get());
            model.insert(model.begin() + (pos - 1), next++);
            EXPECT_EQ(data->RecordNo(), pos);
        } else {
            // Deleting the current record pos removes model index pos - 1.
            int pos = int(rng() % model.size()) + 1;
            data->SetRecordNo(pos);
            data->DeleteRecord();
            model.erase(model.begin() + (pos - 1));
        }
        ASSERT_EQ(data->RecordCount(), int(model.size()));
        // Every 50 steps and at the last one, a forward walk checks the numbering 1..n and each
        // value. SetRecordNo then jumps backwards in steps of 7 to check direct positioning.
        if (step % 50 == 0 || step == 599) {
            data->SetToBegin();
            int n = 0;
            while (data->GetNextRecord(buf.get())) {
                ASSERT_EQ(data->RecordNo(), n + 1);
                ASSERT_EQ(data->GetFieldAsVariant(1, buf.get()).AsInt64(), model[size_t(n)]);
                ++n;
            }
            ASSERT_EQ(n, int(model.size()));
            for (int k = int(model.size()); k >= 1; k -= 7) {
                data->SetRecordNo(k);
                data->GetRecord(buf.get());
                ASSERT_EQ(data->GetFieldAsVariant(1, buf.get()).AsInt64(), model[size_t(k - 1)]);
            }
        }
    }
}

TEST(StoreEditing, InsertBeforeTheFirstAndAtTheEnd) {
    auto data = MakeStore({{"I", itInteger, 0}});
    // An empty open store is at both Bof and Eof.
    EXPECT_TRUE(data->Bof());
    EXPECT_TRUE(data->Eof());
    AppendValues(*data, {Variant(2)});
    data->SetToBegin();
    auto buf = data->AllocRecBuf();
    data->PutFieldAsVariant(1, buf.get(), Variant(1));
    data->InsertRecord(buf.get());  // before the first
    data->SetToEnd();
    data->PutFieldAsVariant(1, buf.get(), Variant(3));
    data->InsertRecord(buf.get());  // after the last
    std::vector<int64_t> got;
    data->SetToBegin();
    while (data->GetNextRecord(buf.get())) got.push_back(data->GetFieldAsVariant(1, buf.get()).AsInt64());
    EXPECT_EQ(got, (std::vector<int64_t>{1, 2, 3}));
    // After the walk the store is at Eof. Three GetPriorRecord calls land on records 3, 2 and 1
    // and the fourth fails, so the chain is false and the store ends at Bof; a null buffer is
    // accepted when only moving.
    EXPECT_FALSE(data->GetPriorRecord(nullptr) && data->GetPriorRecord(nullptr) && data->GetPriorRecord(nullptr) &&
                 data->GetPriorRecord(nullptr));
    EXPECT_TRUE(data->Bof());
}

TEST(StoreEditing, OwnerHooksRunBeforeTheStoreChangesAndAFailingHookChangesNothing) {
    auto data = MakeStore({{"I", itInteger, 0}});
    std::vector<std::string> calls;
    // Each hook records the record count it sees. 0 on append and 1 on delete show that both hooks
    // run before the store changes.
    data->OnAppend = [&] { calls.push_back("append " + std::to_string(data->RecordCount())); };
    data->OnUpdate = [&] { calls.push_back("update"); };
    data->OnDelete = [&] { calls.push_back("delete " + std::to_string(data->RecordCount())); };
    AppendValues(*data, {Variant(1)});
    auto buf = data->AllocRecBuf();
    data->GetRecord(buf.get());
    data->PutFieldAsVariant(1, buf.get(), Variant(2));
    data->UpdateRecord(buf.get());
    data->DeleteRecord();
    EXPECT_EQ(calls, (std::vector<std::string>{"append 0", "update", "delete 1"}));

    // A hook that throws aborts the append: the exception reaches the caller, and no record, item
    // or block is left behind.
    data->OnAppend = [] { throw EDatabaseError("Update failed. Found 0 records"); };
    EXPECT_THROW(AppendValues(*data, {Variant(3)}), EDatabaseError);
    EXPECT_EQ(data->RecordCount(), 0);
    EXPECT_EQ(data->FirstItem(), nullptr);
    EXPECT_EQ(data->BlockManager().BlockCount(), 0);
}

TEST(StoreEditing, UpdateAndDeleteNeedACurrentRecord) {
    auto data = MakeStore({{"I", itInteger, 0}});
    auto buf = data->AllocRecBuf();
    // A store with no records has no current record, so UpdateRecord, PutRecord and DeleteRecord
    // each raise EAssertionFailed.
    try {
        data->UpdateRecord(buf.get());
        FAIL();
    } catch (const EAssertionFailed& e) {
        EXPECT_STREQ(e.what(), "Assertion failure");
    }
    EXPECT_THROW(data->PutRecord(buf.get()), EAssertionFailed);
    EXPECT_THROW(data->DeleteRecord(), EAssertionFailed);
}

TEST(StoreEditing, BookmarksSurviveNavigationButNotAReopen) {
    auto data = MakeStore({{"I", itInteger, 0}});
    for (int i = 1; i <= 5; ++i) AppendValues(*data, {Variant(i)});
    // Bookmarks taken at records 3 and 5 compare in record order, and SetToBookmark returns to
    // record 3 after a move away.
    data->SetRecordNo(3);
    TRecBookmark b3;
    data->GetBookmark(b3);
    data->SetRecordNo(5);
    TRecBookmark b5;
    data->GetBookmark(b5);
    EXPECT_LT(data->CompareBookmarks(b3, b5), 0);
    data->SetToBegin();
    data->SetToBookmark(b3);
    EXPECT_EQ(data->RecordNo(), 3);
    // Close and Open start a new generation, after which the old bookmark is reported invalid.
    data->Close();
    data->Open();
    EXPECT_FALSE(data->BookmarkValid(b3));
}

TEST(StoreEditing, SortingByIndexFieldNames) {
    auto data = MakeStore({{"N", itString, 10}, {"I", itInteger, 0}});
    AppendValues(*data, {Variant("b"), Variant(2)});
    AppendValues(*data, {Variant("a"), Variant(3)});
    AppendValues(*data, {Variant("B"), Variant(1)});
    auto order = [&] {
        std::vector<int64_t> got;
        auto buf = data->AllocRecBuf();
        data->SetToBegin();
        while (data->GetNextRecord(buf.get())) got.push_back(data->GetFieldAsVariant(2, buf.get()).AsInt64());
        return got;
    };
    data->SetIndexFieldNames("I DESC");
    EXPECT_EQ(order(), (std::vector<int64_t>{3, 2, 1}));
    data->SetIndexFieldNames("N CIS;I");
    EXPECT_EQ(order(), (std::vector<int64_t>{3, 1, 2}));
    // An unknown modifier, a leading semicolon and an empty part between semicolons are all format
    // errors with the same message; an unknown field name also raises EDatabaseError.
    for (const char* bad : {"N UP", ";N", "N;;I"}) {
        try {
            data->SetIndexFieldNames(bad);
            FAIL() << bad;
        } catch (const EDatabaseError& e) {
            EXPECT_STREQ(e.what(), "Invalid IndexFieldNames format!") << bad;
        }
    }
    EXPECT_THROW(data->SetIndexFieldNames("X"), EDatabaseError);
}

TEST(StoreEditing, OwnerFilterHidesRecordsFromNumbering) {
    auto data = MakeStore({{"I", itInteger, 0}});
    // The filter keeps odd values, so of 1 to 6 only three are counted and numbered.
    data->OnFilterRecord = [&](const uint8_t* rec) { return data->GetFieldAsVariant(1, rec).AsInt64() % 2 == 1; };
    for (int i = 1; i <= 6; ++i) AppendValues(*data, {Variant(i)});
    EXPECT_EQ(data->RecordCount(), 3);
    std::vector<int64_t> got;
    auto buf = data->AllocRecBuf();
    data->SetToBegin();
    while (data->GetNextRecord(buf.get())) got.push_back(data->GetFieldAsVariant(1, buf.get()).AsInt64());
    EXPECT_EQ(got, (std::vector<int64_t>{1, 3, 5}));
    data->OnFilterRecord = nullptr;
    // Refilter recounts with no filter set, so all six records are visible again.
    data->Refilter();
    EXPECT_EQ(data->RecordCount(), 6);
}

// ---------------------------------------------------------------------------
// Shared values and cached updates

TEST(CachedUpdates, AHeapPieceSharedWithARollbackCopySurvivesOneRelease) {
    auto data = MakeStore({{"S", itHeapWideString, 40}});
    // With cached updates on, changes keep rollback copies; CommitUpdates makes the appended row
    // the committed baseline.
    data->SetCachedUpdates(true);
    AppendValues(*data, {Variant(u"old value")});
    data->CommitUpdates();
    auto stored = data->AllocRecBuf();
    data->GetRecord(stored.get());
    // Right after the commit the stored piece has a single reference (count 101).
    THeapRef piece = TData::GetHeapRef(*data->Field(1), stored.get());
    ASSERT_NE(piece, 0u);
    EXPECT_EQ(data->StringHeap().RefCount(piece), 101);

    // Edit: the buffer gets fresh values, the item keeps the old ones.
    auto edit = data->AllocRecBuf();
    data->GetRecord(edit.get());
    // CopyComplexFields gives the edit buffer pieces of its own, as the heap slot test shows, so
    // the new value does not overwrite the stored piece.
    data->CopyComplexFields(stored.get(), edit.get());
    data->PutFieldAsVariant(1, edit.get(), Variant(u"new value"));
    data->UpdateRecord(edit.get());
    EXPECT_EQ(data->GetUpdateStatus(), isUpdated);
    EXPECT_EQ(data->StringHeap().RefCount(piece), 102);  // the rollback copy holds one more

    // The dataset releases the old row's values once: the rollback keeps them.
    data->FreeComplexFields(stored.get());
    EXPECT_EQ(data->StringHeap().RefCount(piece), 101);
    auto old = data->AllocRecBuf();
    // GetOldRecord reads the rollback copy, while GetRecord reads the current values.
    data->GetOldRecord(old.get());
    EXPECT_EQ(data->GetFieldAsVariant(1, old.get()), Variant(u"old value"));
    data->GetRecord(old.get());
    EXPECT_EQ(data->GetFieldAsVariant(1, old.get()), Variant(u"new value"));

    // CancelUpdates restores the rollback copy and clears the pending state.
    data->CancelUpdates();
    data->GetRecord(old.get());
    EXPECT_EQ(data->GetFieldAsVariant(1, old.get()), Variant(u"old value"));
    EXPECT_EQ(data->GetUpdateStatus(), isUnmodified);
    EXPECT_FALSE(data->UpdatesPending());
}

TEST(CachedUpdates, DeletedRecordsAreKeptHiddenAndInsertedOnesDroppedAtOnce) {
    auto data = MakeStore({{"I", itInteger, 0}});
    data->SetCachedUpdates(true);
    for (int i = 1; i <= 3; ++i) AppendValues(*data, {Variant(i)});
    // Appends made under cached updates stay pending until CommitUpdates.
    EXPECT_TRUE(data->UpdatesPending());
    data->CommitUpdates();
    EXPECT_FALSE(data->UpdatesPending());

    data->SetRecordNo(2);
    // Deleting a committed record hides it from numbering and keeps it as a pending deletion.
    data->DeleteRecord();
    EXPECT_EQ(data->RecordCount(), 2);
    EXPECT_TRUE(data->HasUpdatedOrDeletedRecords());
    EXPECT_EQ(data->RecordNo(), 2);  // moved to the neighbour (old record 3)

    AppendValues(*data, {Variant(4)});
    EXPECT_EQ(data->GetUpdateStatus(), isAppended);
    data->DeleteRecord();  // an inserted record goes at once
    EXPECT_EQ(data->RecordCount(), 2);

    int applied = 0;
    // OnApplyRecord sees only the hidden deletion; the record appended and deleted before applying
    // gives no call. Setting the action to uaApplied marks it as done.
    data->OnApplyRecord = [&](TItemStatus status, TUpdateAction& action) {
        EXPECT_EQ(status, isDeleted);
        ++applied;
        action = uaApplied;
    };
    data->ApplyUpdates();
    EXPECT_EQ(applied, 1);
    data->CommitUpdates();
    data->CancelUpdates();  // nothing left to revert
    EXPECT_EQ(data->RecordCount(), 2);
    std::vector<int64_t> got;
    auto buf = data->AllocRecBuf();
    data->SetToBegin();
    while (data->GetNextRecord(buf.get())) got.push_back(data->GetFieldAsVariant(1, buf.get()).AsInt64());
    EXPECT_EQ(got, (std::vector<int64_t>{1, 3}));
}

TEST(CachedUpdates, CancelBringsBackDeletedAndRemovesInsertedRecords) {
    auto data = MakeStore({{"I", itInteger, 0}});
    for (int i = 1; i <= 3; ++i) AppendValues(*data, {Variant(i)});
    // Caching starts after the three appends, so they are not pending.
    data->SetCachedUpdates(true);
    data->SetRecordNo(1);
    data->DeleteRecord();
    AppendValues(*data, {Variant(9)});
    EXPECT_EQ(data->RecordCount(), 3);
    // Caching cannot be switched off while updates are pending.
    EXPECT_THROW(data->SetCachedUpdates(false), EDatabaseError);
    // Cancel brings back record 1 and removes 9, leaving the original order.
    data->CancelUpdates();
    EXPECT_EQ(data->RecordCount(), 3);
    std::vector<int64_t> got;
    auto buf = data->AllocRecBuf();
    data->SetToBegin();
    while (data->GetNextRecord(buf.get())) got.push_back(data->GetFieldAsVariant(1, buf.get()).AsInt64());
    EXPECT_EQ(got, (std::vector<int64_t>{1, 2, 3}));
}

TEST(SharedObjects, BlobFieldsHoldReferenceCountedBlobs) {
    auto data = MakeStore({{"M", itMemo, 0}, {"V", itVariant, 0}});
    auto buf = data->AllocRecBuf();
    // CreateComplexFields gives the memo slot a blob object, yet the field reads null while the
    // blob holds no data.
    data->CreateComplexFields(buf.get());
    EXPECT_TRUE(data->GetNull(1, buf.get()));
    // GetFieldRef returns the object pointer kept in the slot.
    TBlob* blob = static_cast<TBlob*>(TData::GetFieldRef(*data->Field(1), buf.get()));
    blob->SetAsString("hello");
    EXPECT_FALSE(data->GetNull(1, buf.get()));  // a blob holding data is not null
    // AddRefComplexFields adds one reference to each object in the buffer. Each FreeComplexFields
    // drops one, and the slot is cleared only with the last.
    data->AddRefComplexFields(buf.get());
    EXPECT_EQ(blob->RefCount(), 2);
    data->FreeComplexFields(buf.get());
    EXPECT_EQ(TData::GetFieldRef(*data->Field(1), buf.get()), blob);  // not the last reference
    data->FreeComplexFields(buf.get());
    EXPECT_EQ(TData::GetFieldRef(*data->Field(1), buf.get()), nullptr);

    // Once the slot is cleared there is no object to reference, and the error text names the
    // field.
    try {
        data->AddRefComplexFields(buf.get());
        FAIL();
    } catch (const EAssertionFailed& e) {
        EXPECT_STREQ(e.what(), "Shared object for M=nil");
    }
}

TEST(SharedObjects, HeapSlotsHoldStoreReferencesThatCopyAddAndRelease) {
    auto data = MakeStore({{"I", itInteger, 0}, {"S", itHeapString, 100}, {"W", itHeapWideString, 40},
                           {"B", itHeapVarBytes, 100}});
    // The data area is 4 + 3 × 4 = 16 because each heap slot is a 4-byte reference; four flag
    // bytes make 20, raised to 21.
    EXPECT_EQ(data->RecordSize(), 4 + 3 * 4 + 4 + 1);
    TStringHeap& heap = data->StringHeap();
    auto buf = data->AllocRecBuf(), copy = data->AllocRecBuf();
    data->CreateComplexFields(buf.get());
    // Heap slots start out as the null reference 0.
    for (int n = 2; n <= 4; ++n) EXPECT_EQ(TData::GetHeapRef(*data->Field(n), buf.get()), 0u) << n;
    data->PutFieldAsVariant(2, buf.get(), Variant("eight bit"));
    data->PutFieldAsVariant(3, buf.get(), Variant(u"wide text"));
    data->PutFieldAsVariant(4, buf.get(), Variant(Bytes{1, 2, 3}));
    // GetHeapData gives the piece's bytes, and the 8-bit text is stored with a terminator.
    EXPECT_STREQ(reinterpret_cast<const char*>(data->GetHeapData(*data->Field(2), buf.get())), "eight bit");

    // The copy gets new pieces with the same size and bytes, not shared references to the
    // originals.
    data->CopyComplexFields(buf.get(), copy.get());
    for (int n = 2; n <= 4; ++n) {
        THeapRef from = TData::GetHeapRef(*data->Field(n), buf.get());
        THeapRef to = TData::GetHeapRef(*data->Field(n), copy.get());
        EXPECT_NE(from, to) << n;  // a piece of its own
        EXPECT_EQ(heap.PieceSize(from), heap.PieceSize(to)) << n;
        EXPECT_EQ(std::memcmp(heap.At(from), heap.At(to), size_t(heap.PieceSize(from))), 0) << n;
    }
    std::memset(copy.get() + data->DataSize(), 0, 4);  // the copy's fields are not null
    EXPECT_EQ(data->GetFieldAsVariant(3, copy.get()), Variant(u"wide text"));
    EXPECT_EQ(data->GetFieldAsVariant(4, copy.get()), Variant(Bytes{1, 2, 3}));

    // AddRef followed by one Free leaves the original count of 101, and the slot keeps its
    // reference.
    data->AddRefComplexFields(buf.get());
    THeapRef wide = TData::GetHeapRef(*data->Field(3), buf.get());
    EXPECT_EQ(heap.RefCount(wide), 102);
    data->FreeComplexFields(buf.get());
    EXPECT_EQ(heap.RefCount(wide), 101);
    EXPECT_EQ(TData::GetHeapRef(*data->Field(3), buf.get()), wide);  // not the last reference
    data->FreeComplexFields(buf.get());
    // The second release clears every heap slot to 0, while the copy's separate pieces stay
    // readable.
    for (int n = 2; n <= 4; ++n) EXPECT_EQ(TData::GetHeapRef(*data->Field(n), buf.get()), 0u) << n;
    EXPECT_EQ(data->GetFieldAsVariant(2, copy.get()), Variant("eight bit"));
    data->FreeComplexFields(copy.get());
}

TEST(SharedObjects, AVariantSharesTheObjectAndReleasesItsReference) {
    // NewShared creates a blob holding one reference.
    TBlob* blob = NewShared<TBlob>();
    {
        // Share wraps the object for a variant. While the variant lives, the object has a second
        // reference, and it is dropped when the variant goes out of scope.
        std::shared_ptr<TSharedObject> shared = TSharedObject::Share(blob);
        Variant v(shared);
        EXPECT_EQ(blob->RefCount(), 2);
    }
    EXPECT_EQ(blob->RefCount(), 1);
    blob->Release();
}

TEST(SharedObjects, BlobRollbackAndCompressedForm) {
    TBlob* blob = NewShared<TBlob>();
    blob->SetAsString("first");
    // Commit fixes first as the baseline, and EnableRollback lets Cancel undo later writes.
    blob->Commit();
    blob->EnableRollback();
    blob->SetAsString("second");
    EXPECT_TRUE(blob->Modified());
    blob->Cancel();
    EXPECT_EQ(blob->AsString(), "first");
    blob->Release();

    TCompressedBlob* cblob = NewShared<TCompressedBlob>();
    std::string text(5000, 'x');
    cblob->SetAsString(text);
    // 5000 identical bytes pack to under 200 stored bytes, while Size and AsString still give the
    // unpacked content.
    cblob->SetCompressed(true);
    EXPECT_TRUE(cblob->Compressed());
    EXPECT_LT(cblob->StoredBytes().size(), 200u);
    EXPECT_EQ(cblob->Size(), 5000u);
    EXPECT_EQ(cblob->AsString(), text);
    TCompressedBlob* other = NewShared<TCompressedBlob>();
    // Stored bytes from one compressed blob load into another and read back as the same text.
    other->SetStoredBytes(cblob->StoredBytes());
    EXPECT_EQ(other->AsString(), text);
    other->Write(0, 1, "y");  // a write unpacks first
    EXPECT_FALSE(other->Compressed());
    EXPECT_EQ(other->AsString(), "y" + text.substr(1));
    other->Release();
    cblob->Release();

    // Pieces: writes across the piece size read back whole.
    TBlob* big = NewShared<TBlob>();
    std::vector<uint8_t> bytes(200000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7);
    // 200000 bytes written in one call read back whole, and Read returns the count of bytes
    // copied.
    big->Write(0, bytes.size(), bytes.data());
    EXPECT_EQ(big->AsBytes(), bytes);
    uint8_t part[10];
    EXPECT_EQ(big->Read(65500, 10, part), 10u);
    EXPECT_EQ(std::memcmp(part, bytes.data() + 65500, 10), 0);
    // Truncate shortens the blob to 70000 bytes.
    big->Truncate(70000);
    EXPECT_EQ(big->Size(), 70000u);
    big->Release();
}

TEST(FreeData, CloseFreesRecordsAndStringsAndStartsANewGeneration) {
    auto data = MakeStore({{"S", itHeapString, 40}, {"M", itMemo, 0}});
    // The 3000-character value is larger than the 2000-byte size classes, so it takes a piece of
    // its exact size.
    AppendValues(*data, {Variant(std::string(3000, 'a')), Variant("memo")});
    AppendValues(*data, {Variant("short"), Variant("memo2")});
    EXPECT_TRUE(data->StringHeap().SysGetMemUsed());
    // Close frees the records, the heap and every block, and reopening gives a different
    // generation.
    int generation = data->Generation();
    data->Close();
    EXPECT_FALSE(data->Active());
    EXPECT_EQ(data->RecordCount(), 0);
    EXPECT_TRUE(data->StringHeap().Empty());
    EXPECT_EQ(data->BlockManager().BlockCount(), 0);
    data->Open();
    EXPECT_NE(data->Generation(), generation);
    EXPECT_TRUE(data->Bof());
    EXPECT_TRUE(data->Eof());
}

namespace {
// InternalOpen allocates a block and then fails, so the test can see whether Open releases it.
class TFailingOpenStore : public TMemData {
protected:
    void InternalOpen() override {
        AllocBlock(4);
        throw EDatabaseError("no server");
    }
};
}  // namespace

TEST(FreeData, AFailedOpenLeavesTheStoreInactiveWithItsDataFreed) {
    TFailingOpenStore data;
    // Open lets the exception through and leaves the store inactive with the block released.
    EXPECT_THROW(data.Open(), EDatabaseError);
    EXPECT_FALSE(data.Active());
    EXPECT_EQ(data.BlockManager().BlockCount(), 0);
}
