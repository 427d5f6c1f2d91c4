// Every type that has a slot in the record, written at the largest value the
// slot takes and at one past it, between two neighbouring fields: no byte of
// the record outside the field's own slot and null byte may change. The
// record is filled with a pattern first, so a write that runs one byte over
// its slot (a terminating zero placed after the last character instead of on
// it) shows as a changed neighbour byte. Values are written both as Variants
// and in their storage form, the two ways callers fill a record.
#include "data/common/MemData.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "data/common/DAErrors.h"
#include "runtime/FMTBcd.h"
#include "tests/support/CaseName.h"

using namespace orvane;

namespace {

constexpr uint8_t Pattern = 0xA5;

TBcd Bcd(const char* text) {
    TBcd b{};
    EXPECT_TRUE(TryStrToBcd(text, b)) << text;
    return b;
}

std::string Chars(size_t n) { return std::string(n, 'x'); }
std::u16string Units(size_t n) { return std::u16string(n, u'\u00e9'); }
Bytes Run(size_t n) { return Bytes(n, 0xEE); }

// The largest value of a field and the value one past it. `stored` is what
// reading the field gives after writing `past`; nullopt when the store
// refuses `past` (an integer out of its range) and keeps the old value.
struct BoundsCase {
    uint16_t type;
    int length;
    Variant max;
    Variant past;
    std::optional<Variant> stored;
};

// 9999-12-31 and the day after it, as date-time values.
constexpr double LastDay = 2958465.0;

const std::vector<BoundsCase>& Cases() {
    static const std::vector<BoundsCase> cases = {
        {itString, 10, Variant(Chars(10)), Variant(Chars(11)), Variant(Chars(10))},
        {itGuid, 38, Variant(Chars(38)), Variant(Chars(39)), Variant(Chars(38))},
        {itWideString, 10, Variant(Units(10)), Variant(Units(11)), Variant(Units(10))},
        {itBytes, 10, Variant(Run(10)), Variant(Run(11)), Variant(Run(10))},
        {itVarBytes, 10, Variant(Run(10)), Variant(Run(11)), Variant(Run(10))},
        // Heap values are held whole in the heap piece; the slot is the
        // piece's reference whatever the length.
        {itHeapString, 10, Variant(Chars(10)), Variant(Chars(2001)), Variant(Chars(2001))},
        {itHeapWideString, 10, Variant(Units(10)), Variant(Units(11)), Variant(Units(10))},
        {itHeapVarBytes, 10, Variant(Run(10)), Variant(Run(2001)), Variant(Run(2001))},
        {itInt8, 0, Variant(int64_t(127)), Variant(int64_t(128)), std::nullopt},
        {itUInt8, 0, Variant(int64_t(255)), Variant(int64_t(256)), std::nullopt},
        {itSmallint, 0, Variant(int64_t(32767)), Variant(int64_t(32768)), std::nullopt},
        {itWord, 0, Variant(int64_t(65535)), Variant(int64_t(65536)), std::nullopt},
        {itInteger, 0, Variant(int64_t(INT32_MAX)), Variant(int64_t(INT32_MAX) + 1), std::nullopt},
        {itLongWord, 0, Variant(int64_t(UINT32_MAX)), Variant(int64_t(UINT32_MAX) + 1), std::nullopt},
        {itLargeint, 0, Variant(INT64_MAX), Variant(INT64_MIN), Variant(INT64_MIN)},
        {itBoolean, 0, Variant(true), Variant(int64_t(2)), Variant(true)},
        {itFloat, 0, Variant(DBL_MAX), Variant(std::numeric_limits<double>::infinity()),
         Variant(std::numeric_limits<double>::infinity())},
        {itCurrency, 0, Variant(DBL_MAX), Variant(std::numeric_limits<double>::infinity()),
         Variant(std::numeric_limits<double>::infinity())},
        {itSingle, 0, Variant(double(FLT_MAX)), Variant(std::numeric_limits<double>::infinity()),
         Variant(std::numeric_limits<double>::infinity())},
        {itDate, 0, Variant(TDateTime{LastDay}), Variant(TDateTime{LastDay + 1}), Variant(TDateTime{LastDay + 1})},
        {itTime, 0, Variant(TDateTime{0.75}), Variant(TDateTime{1.75}), Variant(TDateTime{1.75})},
        {itDateTime, 0, Variant(TDateTime{LastDay + 0.5}), Variant(TDateTime{LastDay + 1.5}),
         Variant(TDateTime{LastDay + 1.5})},
        {itTimeStamp, 0, Variant(TDateTime{LastDay + 0.5}), Variant(TDateTime{LastDay + 1.5}),
         Variant(TDateTime{LastDay + 1.5})},
        {itBCD, 0, Variant(TCurrency{INT64_MAX}), Variant(TCurrency{INT64_MIN}), Variant(TCurrency{INT64_MIN})},
        // Precision 12 keeps the slot at the packed record's 34 bytes.
        {itFMTBCD, 12, Variant(Bcd("9999999999999999999999999999999999999999999999999999999999999999")),
         Variant(Bcd("-9999999999999999999999999999999999999999999999999999999999999999")),
         Variant(Bcd("-9999999999999999999999999999999999999999999999999999999999999999"))},
        {itBlob, 0, Variant(Run(100)), Variant(Run(20000)), Variant(Run(20000))},
        {itMemo, 0, Variant(Chars(100)), Variant(Chars(20000)), Variant(Chars(20000))},
        {itWideMemo, 0, Variant(Units(100)), Variant(Units(20000)), Variant(Units(20000))},
        {itVariant, 0, Variant(Chars(100)), Variant(Chars(20000)), Variant(Chars(20000))},
    };
    return cases;
}

void PrintTo(const BoundsCase& c, std::ostream* os) { *os << DataTypeName(c.type); }

// Field 1 and 3 are the neighbours (3 and 5 bytes, so that the field under
// test starts at an odd offset, or the next even one for UTF-16 text).
std::unique_ptr<TMemData> MakeStore(const BoundsCase& c) {
    auto data = std::make_unique<TMemData>();
    data->SetAutoInitFields(false);
    data->Fields().Add("BEFORE", itBytes, 2);
    data->Fields().Add("F", c.type, c.length);
    data->Fields().Add("AFTER", itBytes, 4);
    data->InitFields();
    data->Open();
    return data;
}

// A record that is the pattern everywhere, but for the field's reference
// when the field holds one (a nil heap reference, a new blob or variant).
std::unique_ptr<uint8_t[]> PatternRecord(TMemData& data) {
    auto rec = data.AllocRecBuf();
    std::memset(rec.get(), Pattern, size_t(data.RecordSize()));
    const TFieldDesc& f = *data.Fields()[1];
    if (f.IsComplex()) data.CreateComplexField(rec.get(), f);
    return rec;
}

// Every byte of the record outside the field's slot and its null byte.
std::vector<uint8_t> OtherBytes(const TMemData& data, const uint8_t* rec) {
    const TFieldDesc& f = *data.Fields()[1];
    std::vector<uint8_t> out;
    for (int i = 0; i < data.RecordSize(); ++i) {
        bool own = (i >= f.offset && i < f.offset + f.size) || i == data.DataSize() + f.fieldNo - 1;
        if (!own) out.push_back(rec[i]);
    }
    return out;
}

// The storage form of a text or byte value, as PutField takes it: the
// characters with a terminating zero, the bytes of a fixed run, or a 16-bit
// length and the bytes.
std::vector<uint8_t> StorageForm(uint16_t type, const Variant& v) {
    std::vector<uint8_t> out;
    auto append = [&](const void* p, size_t n) {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        out.insert(out.end(), b, b + n);
    };
    switch (type) {
    case itString: case itGuid: case itHeapString: {
        std::string s = v.AsString();
        append(s.c_str(), s.size() + 1);
        break;
    }
    case itWideString: case itHeapWideString: {
        std::u16string s = v.AsWideString();
        append(s.c_str(), (s.size() + 1) * 2);
        break;
    }
    case itBytes: append(v.Get<Bytes>().data(), v.Get<Bytes>().size()); break;
    case itVarBytes: case itHeapVarBytes: {
        uint16_t n = uint16_t(v.Get<Bytes>().size());
        append(&n, 2);
        append(v.Get<Bytes>().data(), n);
        break;
    }
    default: break;
    }
    return out;
}

class RecordFieldBounds : public ::testing::TestWithParam<BoundsCase> {};
class RecordFieldStorageBounds : public ::testing::TestWithParam<BoundsCase> {};

// Blob and variant slots hold object references, not a storage form.
std::vector<BoundsCase> StorageCases() {
    std::vector<BoundsCase> cases;
    for (const BoundsCase& c : Cases())
        if (!IsBlobDataType(c.type) && c.type != itVariant) cases.push_back(c);
    return cases;
}

}  // namespace

TEST(RecordFieldBounds, EveryTypeWithARecordSlotHasACase) {
    std::map<uint16_t, int> seen;
    for (const BoundsCase& c : Cases()) ++seen[c.type];
    for (uint16_t t = 0; t <= itLastType; ++t) {
        bool hasSlot = DataTypeSize(t, 10) > 0;
        EXPECT_EQ(seen.count(t), hasSlot ? 1u : 0u) << DataTypeName(t);
    }
}

TEST_P(RecordFieldBounds, AVariantAtAndPastTheMaximumLeavesTheNeighboursAlone) {
    const BoundsCase& c = GetParam();
    auto data = MakeStore(c);
    for (bool past : {false, true}) {
        SCOPED_TRACE(past ? "one past the maximum" : "the maximum");
        auto rec = PatternRecord(*data);
        const std::vector<uint8_t> before = OtherBytes(*data, rec.get());
        const Variant& value = past ? c.past : c.max;
        if (past && !c.stored) {
            EXPECT_THROW(data->PutFieldAsVariant(2, rec.get(), value), EDatabaseError);
        } else {
            data->PutFieldAsVariant(2, rec.get(), value);
            EXPECT_EQ(data->GetFieldAsVariant(2, rec.get()), past ? *c.stored : c.max);
        }
        EXPECT_EQ(OtherBytes(*data, rec.get()), before);
        data->FreeComplexFields(rec.get());
    }
}

TEST_P(RecordFieldStorageBounds, TheStorageFormAtAndPastTheMaximumLeavesTheNeighboursAlone) {
    const BoundsCase& c = GetParam();
    auto data = MakeStore(c);
    for (bool past : {false, true}) {
        SCOPED_TRACE(past ? "one past the maximum" : "the maximum");
        std::vector<uint8_t> source = StorageForm(c.type, past ? c.past : c.max);
        if (source.empty()) {
            // A fixed-width value: its storage form is what the store reads
            // out of a field holding the maximum (there is nothing past it).
            if (past) continue;
            auto full = data->AllocRecBuf();
            data->PutFieldAsVariant(2, full.get(), c.max);
            source.assign(64, 0);
            bool blank = true;
            data->GetField(2, full.get(), source.data(), source.size(), blank);
            ASSERT_FALSE(blank);
        }
        auto rec = PatternRecord(*data);
        const std::vector<uint8_t> before = OtherBytes(*data, rec.get());
        data->PutField(2, rec.get(), source.data());
        EXPECT_EQ(data->GetFieldAsVariant(2, rec.get()), past ? *c.stored : c.max);
        EXPECT_EQ(OtherBytes(*data, rec.get()), before);
        data->FreeComplexFields(rec.get());
    }
}

std::string TypeCaseName(const ::testing::TestParamInfo<BoundsCase>& info) {
    return test::CaseName(DataTypeName(info.param.type));
}
INSTANTIATE_TEST_SUITE_P(EveryType, RecordFieldBounds, ::testing::ValuesIn(Cases()), TypeCaseName);
INSTANTIATE_TEST_SUITE_P(EveryStorageForm, RecordFieldStorageBounds, ::testing::ValuesIn(StorageCases()),
                         TypeCaseName);
