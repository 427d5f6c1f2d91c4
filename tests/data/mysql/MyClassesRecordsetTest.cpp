// TMySQLRecordset: column description and the type mapping, values of every
// kind read from the harness's MariaDB with UseUnicode on and off, fetching
// in blocks (also over a second connection), the LIMIT 0 metadata query,
// table infos and key flags; conversion errors against a scripted server.
#include "data/mysql/MyClassesRecordset.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <optional>

#include "data/mysql/MyClasses.h"
#include "data/mysql/MyClassesSQL.h"
#include "platform/CodePage.h"
#include "runtime/DateUtils.h"
#include "runtime/FMTBcd.h"
#include "tests/support/MyTestConnection.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/support/TestDb.h"

using namespace orvane;
using namespace orvane::test;

namespace {

using Row = std::vector<Variant>;

// Reads every record from the start into Variants; field numbers start at 1.
std::vector<Row> Rows(TMySQLRecordset& rs) {
    std::vector<Row> rows;
    auto buf = rs.AllocRecBuf();
    rs.SetToBegin();
    while (rs.GetNextRecord(buf.get())) {
        Row r;
        for (int f = 1; f <= rs.FieldCount(); ++f) r.push_back(rs.GetFieldAsVariant(f, buf.get()));
        rows.push_back(std::move(r));
    }
    return rows;
}

double Date(int y, int m, int d) {
    double v = 0;
    EXPECT_TRUE(TryEncodeDate(y, m, d, v));
    return v;
}

// A time as a fraction of a day: Time(12, 0, 0) is 0.5.
double Time(int h, int m, int s) { return (h * 3600.0 + m * 60.0 + s) / 86400.0; }

// --------------------------------------------------------------- pure

TEST(MySQLRecordsetMetadata, Limit0IsDerivedFromTheSelect) {
    struct Case {
        const char* Sql;
        const char* Expected;
    };
    // A top-level LIMIT, in either the count or the "offset, count" form, becomes LIMIT 0, and an
    // OFFSET clause stays. LIMIT 0 goes before FOR UPDATE, LOCK IN SHARE MODE or a closing ";",
    // and otherwise at the end. A LIMIT in a subquery, a string or a comment is not taken as the
    // clause.
    const Case cases[] = {
        {"SELECT * FROM t", "SELECT * FROM t LIMIT 0"},
        {"SELECT * FROM t LIMIT 5", "SELECT * FROM t LIMIT 0"},
        {"SELECT * FROM t LIMIT 5, 10", "SELECT * FROM t LIMIT 0"},
        {"SELECT * FROM t LIMIT 10 OFFSET 5", "SELECT * FROM t LIMIT 0 OFFSET 5"},
        {"SELECT * FROM t LIMIT ?", "SELECT * FROM t LIMIT 0"},
        {"SELECT * FROM t FOR UPDATE", "SELECT * FROM t LIMIT 0 FOR UPDATE"},
        {"SELECT * FROM t LOCK IN SHARE MODE", "SELECT * FROM t LIMIT 0 LOCK IN SHARE MODE"},
        {"SELECT * FROM t;", "SELECT * FROM t LIMIT 0 ;"},
        {"SELECT * FROM (SELECT a FROM t LIMIT 3) x", "SELECT * FROM (SELECT a FROM t LIMIT 3) x LIMIT 0"},
        {"SELECT 'LIMIT 5' FROM t -- LIMIT 5", "SELECT 'LIMIT 5' FROM t -- LIMIT 5 LIMIT 0"},
    };
    for (const Case& c : cases) EXPECT_EQ(TMySQLRecordset::MetadataSQL(c.Sql), c.Expected) << c.Sql;
}

// --------------------------------------------------------------- server

class MySQLRecordsetDb : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestDb()) GTEST_SKIP() << "no test database (run scripts/test-db start)";
        Table = UniqueTableName("rs_types");
    }
    void TearDown() override {
        if (TestDb()) Admin("DROP TABLE IF EXISTS " + Table);
    }
    std::string Admin(const std::string& sql) { return AdminSql(sql, TestDb()->Database); }
    std::unique_ptr<TMySQLRecordset> Open(TMySQLConnection& c, const std::string& sql,
                                          std::initializer_list<std::pair<int, Variant>> options = {}) {
        auto rs = std::make_unique<TMySQLRecordset>();
        rs->SetConnection(&c);
        for (const auto& [id, v] : options) rs->SetNumberedValue(id, v);
        rs->GetCommand()->AssignSQL(sql);
        rs->Open();
        return rs;
    }
    std::string Table;
};

// The SQL types are chosen so that the record set maps one column to each internal type.
const char* kEveryTypeColumns =
    "(id INT PRIMARY KEY, c_bool TINYINT(1), c_tiny TINYINT(4), c_utiny TINYINT UNSIGNED, c_small SMALLINT,"
    " c_int INT NOT NULL, c_uint INT UNSIGNED, c_big BIGINT, c_bit BIT(8), c_float FLOAT, c_double DOUBLE,"
    " c_dec DECIMAL(10,2), c_dec0 DECIMAL(10,0), c_date DATE, c_time TIME, c_tneg TIME, c_dt DATETIME,"
    " c_dtzero DATETIME, c_ts TIMESTAMP NULL, c_year YEAR, c_char CHAR(5), c_vc10 VARCHAR(10), c_vc40 VARCHAR(40),"
    " c_bin BINARY(4), c_vbin VARBINARY(10), c_text TEXT, c_blob BLOB, c_enum ENUM('a','b'), c_set SET('x','y'),"
    " KEY (c_small)) CHARACTER SET utf8mb4";

TEST_F(MySQLRecordsetDb, EveryTypeOpensWithItsInternalTypeAndValue) {
    std::string all;
    for (int i = 0; i < 256; ++i) all += char(i);
    const std::u16string turkish = u"\u015E\u011E\u0130\u015F\u011F\u0131";
    const std::string vc40 = "0123456789012345678901234567890123456789";
    // An empty sql_mode lets the zero datetime into the table.
    Admin("DROP TABLE IF EXISTS " + Table + "; CREATE TABLE " + Table + " " + kEveryTypeColumns +
          "; SET SESSION sql_mode=''; INSERT INTO " + Table +
          " VALUES (1, 1, -5, 200, -300, -70000, 4000000000, -9000000000000000000, b'10100101', 1.5, 2.25,"
          " 12345678.91, -42, '2024-02-29', '36:00:00', '-01:30:00', '2024-02-29 13:05:09', '0000-00-00 00:00:00',"
          " '2021-06-01 12:00:00', 2024, 'ab', '" + UnicodeToUtf8(turkish) + "', '" + vc40 +
          "', x'41FF4200', x'FF41', 'T\xC3\xBCrk\xC3\xA7" "e', x'" + HexOf(all) + "', 'b', 'x,y')");

    struct Column {
        const char* Name;
        uint16_t Unicode, Ansi;  // internal type with UseUnicode on / off
        int Length;
        Variant Value;
    };
    // BIT(8) b'10100101' reads as 165. Default DECIMAL columns read as float. The zero datetime
    // reads as null. Text columns hold an empty Variant here and get their value per mode further
    // down.
    const std::vector<Column> columns = {
        {"id", itInteger, itInteger, 11, int64_t(1)},
        {"c_bool", itBoolean, itBoolean, 1, true},
        {"c_tiny", itInt8, itInt8, 4, int64_t(-5)},
        {"c_utiny", itUInt8, itUInt8, 3, int64_t(200)},
        {"c_small", itSmallint, itSmallint, 6, int64_t(-300)},
        {"c_int", itInteger, itInteger, 11, int64_t(-70000)},
        {"c_uint", itLongWord, itLongWord, 10, int64_t(4000000000LL)},
        {"c_big", itLargeint, itLargeint, 20, int64_t(-9000000000000000000LL)},
        {"c_bit", itLargeint, itLargeint, 8, int64_t(165)},
        {"c_float", itFloat, itFloat, 12, 1.5},
        {"c_double", itFloat, itFloat, 22, 2.25},
        {"c_dec", itFloat, itFloat, 12, 12345678.91},
        {"c_dec0", itFloat, itFloat, 10, -42.0},
        {"c_date", itDate, itDate, 10, TDateTime{Date(2024, 2, 29)}},
        {"c_time", itTime, itTime, 10, TDateTime{1.5}},
        {"c_tneg", itTime, itTime, 10, TDateTime{-(1.0 / 24 + 1800.0 / 86400)}},
        {"c_dt", itDateTime, itDateTime, 19, TDateTime{Date(2024, 2, 29) + Time(13, 5, 9)}},
        {"c_dtzero", itDateTime, itDateTime, 19, Variant::Null()},
        {"c_ts", itDateTime, itDateTime, 19, TDateTime{Date(2021, 6, 1) + Time(12, 0, 0)}},
        {"c_year", itWord, itWord, 4, int64_t(2024)},
        {"c_char", itWideString, itString, 5, Variant()},
        {"c_vc10", itWideString, itString, 10, Variant()},
        {"c_vc40", itHeapWideString, itHeapString, 40, Variant()},
        {"c_bin", itString, itString, 4, std::string("A\xFF" "B")},
        {"c_vbin", itString, itString, 10, std::string("\xFF" "A")},
        {"c_text", itWideMemo, itMemo, 0, Variant()},
        {"c_blob", itBlob, itBlob, 0, orvane::Bytes(all.begin(), all.end())},
        {"c_enum", itWideString, itString, 1, Variant()},
        {"c_set", itWideString, itString, 3, Variant()},
    };
    for (bool unicode : {true, false}) {
        SCOPED_TRACE(unicode ? "UseUnicode" : "no UseUnicode");
        auto c = ConnectTestDb(unicode);
        auto rs = Open(*c, "SELECT * FROM " + Table);
        // The column count must match the list, because the checks walk both by index.
        ASSERT_EQ(rs->FieldCount(), int(columns.size()));
        auto rows = Rows(*rs);
        ASSERT_EQ(rows.size(), 1u);
        auto text = [&](const std::string& utf8) {
            // Without UseUnicode the session is latin1 (the server's default):
            // its bytes arrive unchanged, unrepresentable letters as '?'.
            return unicode ? Variant(Utf8ToUnicode(utf8))
                           : Variant(UnicodeToCodePage("ISO-8859-1", Utf8ToUnicode(utf8)));
        };
        for (size_t i = 0; i < columns.size(); ++i) {
            const Column& col = columns[i];
            // MyField is 1-based, so list entry i is field i + 1.
            const TMySQLFieldDesc* d = rs->MyField(int(i) + 1);
            SCOPED_TRACE(col.Name);
            EXPECT_EQ(d->name, col.Name);
            EXPECT_EQ(d->dataType, unicode ? col.Unicode : col.Ansi);
            EXPECT_EQ(d->length, col.Length);
            Variant expected = col.Value;
            std::string name = col.Name;
            if (name == "c_char") expected = text("ab");
            if (name == "c_vc10") expected = text(UnicodeToUtf8(turkish));
            if (name == "c_vc40") expected = text(vc40);
            if (name == "c_text") expected = text("T\xC3\xBCrk\xC3\xA7" "e");
            if (name == "c_enum") expected = text("b");
            if (name == "c_set") expected = text("x,y");
            // Doubles are compared within a few units of the last place, and datetimes within 1e-9
            // of a day, since both come from text.
            if (expected.Is<double>()) {
                ASSERT_TRUE(rows[0][i].Is<double>());
                EXPECT_DOUBLE_EQ(rows[0][i].Get<double>(), expected.Get<double>());
            } else if (expected.Is<TDateTime>()) {
                ASSERT_TRUE(rows[0][i].Is<TDateTime>());
                EXPECT_NEAR(rows[0][i].Get<TDateTime>().Value, expected.Get<TDateTime>().Value, 1e-9);
            } else {
                EXPECT_EQ(rows[0][i], expected);
            }
        }
        // Descriptor details.
        EXPECT_TRUE(rs->MyField(1)->isKey);
        EXPECT_TRUE(rs->MyField(1)->isPrimary);
        EXPECT_TRUE(rs->MyField(1)->required);
        EXPECT_TRUE(rs->MyField(5)->isKey);       // c_small: an ordinary index
        EXPECT_FALSE(rs->MyField(5)->isPrimary);
        EXPECT_FALSE(rs->MyField(5)->required);
        EXPECT_TRUE(rs->MyField(6)->required);    // c_int NOT NULL
        EXPECT_TRUE(rs->MyField(7)->isUnsigned);
        EXPECT_EQ(rs->MyField(12)->scale, 2);      // c_dec
        EXPECT_EQ(rs->MyField(13)->precision, 10); // c_dec0 (length 11 less one)
        EXPECT_TRUE(rs->MyField(21)->fixed);      // c_char
        EXPECT_FALSE(rs->MyField(22)->fixed);
        ASSERT_NE(rs->MyField(1)->tableInfo, nullptr);
        EXPECT_EQ(rs->MyField(1)->tableInfo->TableName(), Table);
        EXPECT_EQ(rs->MyField(1)->tableInfo->TableAlias(), "");
        EXPECT_EQ(rs->TablesInfo().Count(), 1);
        // The TIMESTAMP column c_ts is field 19. It is the table's row version field, and the
        // highest timestamp read is that row's, 2021-06-01 12:00.
        EXPECT_EQ(rs->RowVersionField(rs->MyField(19)->tableInfo), rs->MyField(19));
        EXPECT_NEAR(rs->MaxTimestamp(rs->MyField(19)->tableInfo), Date(2021, 6, 1) + 0.5, 1e-9);
        rs->Close();
    }
}

TEST_F(MySQLRecordsetDb, BytesAndTurkishTextWrittenAsLiteralsReadBackUnchanged) {
    std::string all;
    for (int i = 0; i < 256; ++i) all += char(i);
    const orvane::Bytes bytes(all.begin(), all.end());
    const std::u16string turkish = u"\u015E\u011E\u0130\u015F\u011F\u0131";
    Admin("DROP TABLE IF EXISTS " + Table + "; CREATE TABLE " + Table +
          " (id INT PRIMARY KEY, s VARCHAR(100), vb VARBINARY(300), bl BLOB) CHARACTER SET utf8mb4");
    for (bool unicode : {true, false}) {
        SCOPED_TRACE(unicode ? "UseUnicode" : "no UseUnicode");
        auto c = ConnectTestDb(unicode);
        TMySQLCommand cmd;
        cmd.SetConnection(c.get());
        cmd.AssignSQL("INSERT INTO " + Table + " VALUES (1, :s, :vb, :bl)");
        // Without UseUnicode the text param is ANSI; both forms must read back as the same text.
        cmd.Params()[0]->DataType = unicode ? itWideString : itString;
        cmd.Params()[0]->SetValue(unicode ? Variant(turkish) : Variant(UnicodeToAnsi(turkish)));
        cmd.Params()[1]->DataType = itVarBytes;
        cmd.Params()[1]->SetValue(bytes);
        cmd.Params()[2]->DataType = itBlob;
        cmd.Params()[2]->SetValue(bytes);
        cmd.Execute();
        // With binary-as-string off, VARBINARY(300) becomes heap var bytes instead of a string.
        auto rs = Open(*c, "SELECT s, vb, bl FROM " + Table, {{TMySQLRecordset::prBinaryAsString, false}});
        EXPECT_EQ(rs->Field(2)->dataType, itHeapVarBytes);
        auto rows = Rows(*rs);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0][0], unicode ? Variant(turkish) : Variant(UnicodeToAnsi(turkish)));
        EXPECT_EQ(rows[0][1], Variant(bytes));
        EXPECT_EQ(rows[0][2], Variant(bytes));
        rs->Close();
        Admin("DELETE FROM " + Table);
    }
}

TEST_F(MySQLRecordsetDb, OptionsChangeTheMapping) {
    Admin("DROP TABLE IF EXISTS " + Table + "; CREATE TABLE " + Table +
          " (d2 DECIMAL(10,2), d6 DECIMAL(20,6), b TINYINT(1), big BIGINT(5), dt DATETIME, vb VARBINARY(10),"
          " bn BINARY(3), vbl VARBINARY(40), v40 VARCHAR(40), v300 VARCHAR(300), i INT) CHARACTER SET utf8mb4;"
          " SET SESSION sql_mode=''; INSERT INTO " + Table +
          " VALUES (-12.34, 12345678901234.123456, 1, 7, '0000-00-00 00:00:00', x'00FF', x'010203',"
          " x'0A0B', 'forty', 'three hundred', 5)");
    auto c = ConnectTestDb(true);
    TBcd bcd{};
    ASSERT_TRUE(TryStrToBcd("12345678901234.123456", bcd));
    {
        // These connection options are reset at the end of the block, because the next block
        // reuses the connection.
        c->SetNumberedValue(TCRConnection::prEnableBCD, true);
        c->SetNumberedValue(TCRConnection::prEnableFMTBCD, true);
        c->SetNumberedValue(TMySQLConnection::prOptimizedBigint, true);
        auto rs = Open(*c, "SELECT * FROM " + Table,
                       {{TMySQLRecordset::prEnableBoolean, false},
                        {TMySQLRecordset::prNullForZeroDate, false},
                        {TMySQLRecordset::prBinaryAsString, false},
                        {TCRRecordSet::prLongStrings, false},
                        {TCRRecordSet::prFlatBuffers, true}});
        // DECIMAL(10,2) fits BCD and DECIMAL(20,6) needs FMTBCD. TINYINT(1) without booleans is
        // Int8, and BIGINT(5) with optimized bigint is Integer. Flat buffers with long strings off
        // keep VARBINARY(40) inline, while VARCHAR(300) becomes a wide memo.
        const uint16_t types[] = {itBCD,     itFMTBCD,       itInt8,      itInteger,  itDateTime, itVarBytes,
                                  itBytes,   itVarBytes,     itWideString, itWideMemo, itInteger};
        for (int i = 0; i < 11; ++i) EXPECT_EQ(rs->Field(i + 1)->dataType, types[i]) << i;
        auto rows = Rows(*rs);
        ASSERT_EQ(rows.size(), 1u);
        // BCD arrives as TCurrency in ten-thousandths: -12.34 is -123400.
        EXPECT_EQ(rows[0][0], Variant(TCurrency{-123400}));
        ASSERT_TRUE(rows[0][1].Is<TBcd>());
        EXPECT_EQ(BcdToStr(rows[0][1].Get<TBcd>()), "12345678901234.123456");
        EXPECT_EQ(rows[0][2], Variant(int64_t(1)));
        EXPECT_EQ(rows[0][3], Variant(int64_t(7)));
        EXPECT_EQ(rows[0][4], Variant(TDateTime{0.0}));  // zero date kept as 0 without NullForZeroDate
        EXPECT_EQ(rows[0][5], Variant(orvane::Bytes{0x00, 0xFF}));
        EXPECT_EQ(rows[0][6], Variant(orvane::Bytes{1, 2, 3}));
        EXPECT_EQ(rows[0][7], Variant(orvane::Bytes{0x0A, 0x0B}));
        EXPECT_EQ(rows[0][8], Variant(std::u16string(u"forty")));
        EXPECT_EQ(rows[0][9], Variant(std::u16string(u"three hundred")));
        rs->Close();
        c->SetNumberedValue(TCRConnection::prEnableBCD, false);
        c->SetNumberedValue(TCRConnection::prEnableFMTBCD, false);
        c->SetNumberedValue(TMySQLConnection::prOptimizedBigint, false);
    }
    {
        // Fields as strings: every column but blobs is 8-bit text; the
        // heap and memo rules for long columns still apply.
        auto rs = Open(*c, "SELECT d2, b, dt, i, v300 FROM " + Table, {{TMySQLRecordset::prFieldsAsString, true}});
        for (int i = 1; i <= 4; ++i) EXPECT_EQ(rs->Field(i)->dataType, itString) << i;
        EXPECT_EQ(rs->Field(5)->dataType, itHeapString);
        auto rows = Rows(*rs);
        EXPECT_EQ(rows[0][0], Variant(std::string("-12.34")));
        EXPECT_EQ(rows[0][2], Variant(std::string("0000-00-00 00:00:00")));
        EXPECT_EQ(rows[0][3], Variant(std::string("5")));
    }
    {
        // Decimal mapping flag off: FMTBCD wins over BCD.
        auto plain = ConnectTestDb(true);
        // A fresh connection, so none of the options from the first block are set.
        plain->SetNumberedValue(TMySQLConnection::prDecimalMapping, false);
        plain->SetNumberedValue(TCRConnection::prEnableBCD, true);
        auto rs = Open(*plain, "SELECT d2, d6 FROM " + Table);
        EXPECT_EQ(rs->Field(1)->dataType, itBCD);
        EXPECT_EQ(rs->Field(2)->dataType, itBCD);
        rs->Close();
        // The command-level FMTBCD option changes the mapping on the next Open, after Close.
        rs->GetCommand()->SetOption(TCRCommand::prEnableFMTBCD, true);
        rs->Open();
        EXPECT_EQ(rs->Field(1)->dataType, itFMTBCD);
    }
}

TEST_F(MySQLRecordsetDb, ExpressionsWithoutTableAndNullColumns) {
    auto c = ConnectTestDb(true);
    // Expressions have no table info. The NULL column reports length 0 and comes out as a heap
    // wide string, while 30000 characters becomes a wide memo.
    auto rs = Open(*c, "SELECT 1 AS one, NULL AS nothing, 'x' AS ex, REPEAT('a', 30000) AS lng");
    EXPECT_EQ(rs->MyField(1)->tableInfo, nullptr);
    EXPECT_EQ(rs->TablesInfo().Count(), 0);
    EXPECT_TRUE(rs->Field(2)->readOnly);
    EXPECT_EQ(rs->Field(2)->dataType, itHeapWideString);  // length 0
    EXPECT_EQ(rs->Field(4)->dataType, itWideMemo);
    auto rows = Rows(*rs);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], Variant(int64_t(1)));
    EXPECT_TRUE(rows[0][1].IsNull());
    EXPECT_EQ(rows[0][2], Variant(std::u16string(u"x")));
    EXPECT_EQ(rows[0][3], Variant(std::u16string(30000, u'a')));
}

TEST_F(MySQLRecordsetDb, WideValuesAreCutAtTheFieldSize) {
    // A value longer than the declared column (a CONCAT on a VARCHAR(10)
    // reported with the column's length) is cut to the field.
    Admin("DROP TABLE IF EXISTS " + Table + "; CREATE TABLE " + Table +
          " (v VARCHAR(10)) CHARACTER SET utf8mb4; INSERT INTO " + Table + " VALUES ('abcdefghij')");
    auto c = ConnectTestDb(true);
    auto rs = std::make_unique<TMySQLRecordset>();
    rs->SetConnection(c.get());
    rs->GetCommand()->AssignSQL("SELECT v FROM " + Table);
    // The hook runs after the fields are created and before rows are stored, so the shrunken
    // length of 4 cuts the stored value.
    rs->OnFieldsCreated = [&] { rs->Field(1)->length = 4; rs->Field(1)->size = 10; };
    rs->Open();
    EXPECT_EQ(Rows(*rs)[0][0], Variant(std::u16string(u"abcd")));
}

TEST_F(MySQLRecordsetDb, TablesAliasesAndJoins) {
    std::string other = UniqueTableName("rs_other");
    Admin("DROP TABLE IF EXISTS " + Table + ", " + other + "; CREATE TABLE " + Table +
          " (id INT PRIMARY KEY, v VARCHAR(10)); CREATE TABLE " + other +
          " (id INT PRIMARY KEY, w VARCHAR(10)); INSERT INTO " + Table + " VALUES (1, 'a'); INSERT INTO " + other +
          " VALUES (1, 'b')");
    auto c = ConnectTestDb(true);
    // Each field keeps the table and alias it came from; baseName is the column name without the
    // alias.
    auto rs = Open(*c, "Select a.id, a.v, b.w From " + Table + " a JOIN " + other + " b ON a.id = b.id");
    ASSERT_EQ(rs->TablesInfo().Count(), 2);
    ASSERT_NE(rs->MyField(1)->tableInfo, nullptr);
    EXPECT_EQ(rs->MyField(1)->tableInfo->TableName(), Table);
    EXPECT_EQ(rs->MyField(1)->tableInfo->TableAlias(), "a");
    EXPECT_EQ(rs->MyField(3)->tableInfo->TableName(), other);
    EXPECT_EQ(rs->MyField(3)->tableInfo->TableAlias(), "b");
    EXPECT_EQ(rs->MyField(2)->baseName, "v");
    EXPECT_EQ(Rows(*rs).size(), 1u);
    Admin("DROP TABLE " + other);
}

TEST_F(MySQLRecordsetDb, RowsComeInBlocksOfFetchRows) {
    Admin("DROP TABLE IF EXISTS " + Table + "; CREATE TABLE " + Table +
          " (id INT PRIMARY KEY, v VARCHAR(40)); INSERT INTO " + Table +
          " SELECT seq, CONCAT('row ', seq) FROM seq_1_to_60");
    auto c = ConnectTestDb(true);
    // Fetch all: every row is read during the open, in blocks of 25.
    auto rs = Open(*c, "SELECT id, v FROM " + Table + " ORDER BY id", {{TCRRecordSet::prFetchRows, 25}});
    EXPECT_TRUE(rs->FullyFetched());
    EXPECT_EQ(rs->RecordCount(), 60);
    EXPECT_EQ(rs->GetNumberedValue(TMySQLRecordset::prRowsFetched), Variant(60));
    EXPECT_EQ(rs->BlockManager().BlockCount(), 3);
    // With all rows read, no server result stays open.
    EXPECT_FALSE(rs->HasResult());
    auto rows = Rows(*rs);
    ASSERT_EQ(rows.size(), 60u);
    EXPECT_EQ(rows[59][1], Variant(std::u16string(u"row 60")));
    rs->Close();
    EXPECT_EQ(rs->RecordCount(), 0);
}

TEST_F(MySQLRecordsetDb, WithoutFetchAllRowsArriveOnDemandOverASecondConnection) {
    Admin("DROP TABLE IF EXISTS " + Table + "; CREATE TABLE " + Table + " (id INT PRIMARY KEY); INSERT INTO " +
          Table + " SELECT seq FROM seq_1_to_1000");
    auto c = ConnectTestDb(true);
    uint32_t mainThread = c->MySQLAPI().mysql_thread_id(c->GetMySQL());
    // Without fetch-all, only the first block of 10 is read at open, and the result stays pending
    // on a separate session, as the differing thread id shows.
    auto rs = Open(*c, "SELECT id FROM " + Table + " ORDER BY id",
                   {{TCRRecordSet::prFetchAll, false}, {TCRRecordSet::prFetchRows, 10}});
    EXPECT_EQ(rs->RecordCount(), 10);
    EXPECT_FALSE(rs->FullyFetched());
    EXPECT_TRUE(rs->HasResult());
    uint32_t fetchThread = rs->GetCommand()->MySQLConnection()->MySQLAPI().mysql_thread_id(
        rs->GetCommand()->MySQLConnection()->GetMySQL());
    EXPECT_NE(fetchThread, mainThread);
    // The main connection is free while rows are pending.
    TMySQLCommand other;
    other.SetConnection(c.get());
    other.AssignSQL("UPDATE " + Table + " SET id = id WHERE id = 1");
    other.Execute();
    EXPECT_EQ(other.RowsAffected(), 1);
    // Moving past the fetched rows reads the next block.
    auto buf = rs->AllocRecBuf();
    rs->SetToBegin();
    // Reading 15 records goes past the first block of 10, which loads the second and brings the
    // count to 20.
    for (int i = 0; i < 15; ++i) ASSERT_TRUE(rs->GetNextRecord(buf.get()));
    EXPECT_EQ(rs->RecordCount(), 20);
    EXPECT_EQ(rs->GetFieldAsVariant(1, buf.get()), Variant(int64_t(15)));
    // Closing early ends the statement by killing the fetch connection.
    rs->Close();
    EXPECT_FALSE(rs->HasResult());
    // The fetch session's id must no longer be listed by the server after Close.
    std::string list = Admin("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " +
                             std::to_string(fetchThread));
    EXPECT_EQ(list, "0\n");
    other.Execute();
    EXPECT_EQ(other.RowsAffected(), 1);

    // Without a second connection the rows come over the main one; a close
    // reads the rest away.
    auto rs2 = Open(*c, "SELECT id FROM " + Table,
                    {{TCRRecordSet::prFetchAll, false}, {TMySQLRecordset::prCreateConnection, false}});
    EXPECT_EQ(rs2->GetCommand()->MySQLConnection(), c.get());
    // The first block holds 25 rows here, as no FetchRows is given.
    EXPECT_EQ(rs2->RecordCount(), 25);
    rs2->Close();
    other.Execute();
    EXPECT_EQ(other.RowsAffected(), 1);

    // The connection closed under pending rows: the next block fails with
    // a lost connection, and the record set can still be closed.
    rs2->Open();
    c->Disconnect();
    rs2->SetToBegin();
    auto buf2 = rs2->AllocRecBuf();
    // The 25 stored rows are still readable after the disconnect; the next one needs a block from
    // the closed session.
    for (int i = 0; i < 25; ++i) ASSERT_TRUE(rs2->GetNextRecord(buf2.get()));
    try {
        rs2->GetNextRecord(buf2.get());
        FAIL() << "no error";
    } catch (const EMyError& e) {
        EXPECT_EQ(e.ErrorCode(), CR_SERVER_LOST);
    }
    rs2->Close();
    EXPECT_FALSE(rs2->Active());
}

TEST_F(MySQLRecordsetDb, StatementWithoutResultSetFailsAndLeavesTheConnectionUsable) {
    Admin("DROP TABLE IF EXISTS " + Table + "; CREATE TABLE " + Table + " (id INT)");
    auto c = ConnectTestDb(true);
    auto rs = std::make_unique<TMySQLRecordset>();
    rs->SetConnection(c.get());
    // The first statement returns no result set, so Open refuses with a database error.
    rs->GetCommand()->AssignSQL("INSERT INTO " + Table + " VALUES (1); SELECT 1");
    try {
        rs->Open();
        FAIL() << "no error";
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Query must return exactly result set - use Execute");
    }
    EXPECT_FALSE(rs->Active());
    // The failure leaves the command inactive and the connection ready, as the next Open shows.
    EXPECT_EQ(rs->GetCommand()->CursorState(), csInactive);
    rs->GetCommand()->AssignSQL("SELECT COUNT(*) FROM " + Table);
    rs->Open();
    EXPECT_EQ(Rows(*rs)[0][0], Variant(int64_t(1)));
}

TEST_F(MySQLRecordsetDb, ServerErrorsDuringOpenAndFetchRaiseEMyError) {
    auto c = ConnectTestDb(true);
    auto rs = std::make_unique<TMySQLRecordset>();
    rs->SetConnection(c.get());
    rs->GetCommand()->AssignSQL("SELECT * FROM no_such_table_anywhere");
    EXPECT_THROW(rs->Open(), EMyError);
    // An error in the middle of the rows (a multi-statement second result
    // fails after the first was read).
    rs->GetCommand()->AssignSQL("SELECT 1; SELECT * FROM no_such_table_anywhere");
    EXPECT_THROW(rs->Open(), EMyError);
    EXPECT_FALSE(rs->Active());
    rs->GetCommand()->AssignSQL("SELECT 2");
    rs->Open();
    EXPECT_EQ(Rows(*rs)[0][0], Variant(int64_t(2)));
}

TEST_F(MySQLRecordsetDb, PrepareDescribesWithLimit0AndKeepsTheText) {
    Admin("DROP TABLE IF EXISTS " + Table + "; CREATE TABLE " + Table +
          " (id INT PRIMARY KEY, v VARCHAR(10)); INSERT INTO " + Table + " VALUES (1, 'a'), (2, 'b')");
    auto c = ConnectTestDb(true);
    auto rs = std::make_unique<TMySQLRecordset>();
    rs->SetConnection(c.get());
    std::vector<std::string> sent;
    rs->GetCommand()->OnExecute = [&](const std::string& t) { sent.push_back(t); };
    rs->GetCommand()->AssignSQL("SELECT id, v FROM " + Table + " WHERE id >= :lo ORDER BY id");
    rs->GetCommand()->Params()[0]->DataType = itInteger;
    rs->GetCommand()->Params()[0]->SetValue(1);
    // Prepare describes the fields by running the LIMIT 0 form of the text with the params
    // inlined, and fetches no rows.
    rs->Prepare();
    ASSERT_EQ(rs->FieldCount(), 2);
    EXPECT_EQ(rs->Field(2)->dataType, itWideString);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], "SELECT id, v FROM " + Table + " WHERE id >= 1 ORDER BY id LIMIT 0");
    // The parsed text keeps its marker and gets no LIMIT; Open later sends the full statement.
    EXPECT_EQ(rs->GetCommand()->ParsedSQL(), "SELECT id, v FROM " + Table + " WHERE id >= ? ORDER BY id");
    rs->Open();
    EXPECT_EQ(Rows(*rs).size(), 2u);
    EXPECT_EQ(sent.back(), "SELECT id, v FROM " + Table + " WHERE id >= 1 ORDER BY id");
}

// --------------------------------------------------------------- scripted

TBytes Greeting() {
    // The server's opening packet, which the connection reads before it logs in.
    return Join({TBytes{10}, test::Bytes("10.11.6-MariaDB"), TBytes{0}, TBytes{7, 0, 0, 0},
                 TBytes{1, 2, 3, 4, 5, 6, 7, 8}, TBytes{0}, TBytes{0xFF, 0xF7}, TBytes{33}, TBytes{2, 0},
                 TBytes(13, 0), TBytes{9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}, TBytes{0}});
}

// Fixed packets the script sends after the login and to close the column and row lists.
const TBytes kOk = {0, 0, 0, 2, 0, 0, 0};
const TBytes kEof = {0xFE, 0, 0, 2, 0};

// The length is a single byte, so the strings must stay under 256 bytes.
TBytes LenStr(const std::string& s) { return Join({TBytes{uint8_t(s.size())}, test::Bytes(s)}); }

// Six length-prefixed names, then a fixed byte, two bytes of character set and four of length
// (both low byte first), the type, two bytes of flags and three trailing bytes. FetchScripted
// writes the decimals into the first trailing byte.
TBytes ColumnDef(const std::string& name, uint8_t type, uint32_t length, uint16_t flags = 0, uint16_t charset = 33) {
    return Join({LenStr("def"), LenStr("db"), LenStr("t"), LenStr("t"), LenStr(name), LenStr(name), TBytes{0x0C},
                 TBytes{uint8_t(charset), uint8_t(charset >> 8)},
                 TBytes{uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16), uint8_t(length >> 24)},
                 TBytes{type}, TBytes{uint8_t(flags), uint8_t(flags >> 8)}, TBytes{0, 0, 0}});
}

// One column of a scripted result: its metadata and the raw value of its
// one row, and the options the connection and the record set get first.
struct ScriptedColumn {
    // Set by the tests to a MYSQL_TYPE_ value, or to a number no type uses.
    uint8_t Type;
    uint32_t Length;
    TBytes Value;
    uint16_t Flags = 0;
    uint16_t Charset = 33;
    // With UseUnicode the connection sends one more query after login, so the script answers it
    // with an OK.
    bool UseUnicode = true;
    std::vector<std::pair<int, Variant>> ConnectionProps = {};
    std::vector<std::pair<int, Variant>> RecordSetProps = {};
};

// Opens "SELECT v FROM t" against a peer that answers with the column and
// one row holding its raw value; runs opened on the open record set and
// returns the error text.
std::string OpenScripted(const ScriptedColumn& column, const std::function<void(TMySQLRecordset&)>& opened = {}) {
    TScriptedPeer peer;
    // The packet sequence follows the login: greeting at 0, the client's reply, then OK at 2.
    peer.SendPacket(0, Greeting()).ReceivePacket().SendPacket(2, kOk);
    if (column.UseUnicode) peer.ReceivePacket().SendPacket(1, kOk);  // SET NAMES utf8
    // The query answer: column count, column definition, end marker, one row, end marker. The row
    // value has one length byte, so it must stay short.
    peer.ReceivePacket()
        .SendPacket(1, {1})
        .SendPacket(2, ColumnDef("v", column.Type, column.Length, column.Flags, column.Charset))
        .SendPacket(3, kEof)
        .SendPacket(4, Join({TBytes{uint8_t(column.Value.size())}, column.Value}))
        .SendPacket(5, kEof);
    peer.Start();
    auto c = std::make_unique<TMySQLConnection>();
    c->SetNumberedValue(TMySQLConnection::prUseUnicode, column.UseUnicode);
    for (const auto& [prop, value] : column.ConnectionProps) c->SetNumberedValue(prop, value);
    c->SetNumberedValue(TCRConnection::prPort, peer.Port());
    c->SetServer("127.0.0.1");
    c->SetUsername("u");
    c->Connect("");
    TMySQLRecordset rs;
    rs.SetConnection(c.get());
    for (const auto& [prop, value] : column.RecordSetProps) rs.SetNumberedValue(prop, value);
    rs.GetCommand()->AssignSQL("SELECT v FROM t");
    // An empty error text means that Open, the callback and Close all succeeded.
    std::string error;
    try {
        rs.Open();
        if (opened) opened(rs);
        rs.Close();
    } catch (const std::exception& e) {
        error = e.what();
    }
    c->Disconnect();
    // Wait fails when the client did not follow the script to its end.
    EXPECT_TRUE(peer.Wait()) << peer.Error();
    return error;
}

std::string OpenScripted(uint8_t type, uint32_t length, const TBytes& value) {
    return OpenScripted(ScriptedColumn{type, length, value});
}

// Opens "SELECT v FROM t" against a peer that answers with one column and
// one row per value (null for nullopt), at most 200 rows per result, and
// hands every stored record to `check` with its row number.
void FetchScripted(uint8_t type, uint32_t length, const std::vector<std::optional<std::string>>& values,
                   const std::function<void(TMySQLRecordset&, const uint8_t*, size_t)>& check, uint16_t decimals = 0) {
    // Row packets take one-byte sequence numbers starting at 4, so batches of 200 end at 203, with
    // the end marker at 204.
    for (size_t first = 0; first < values.size(); first += 200) {
        size_t count = std::min<size_t>(200, values.size() - first);
        TScriptedPeer peer;
        peer.SendPacket(0, Greeting()).ReceivePacket().SendPacket(2, kOk);
        peer.ReceivePacket().SendPacket(1, kOk);  // SET NAMES utf8
        TBytes column = ColumnDef("v", type, length);
        // Writes the decimals into the column definition; the first trailing byte sits three from
        // the end.
        column[column.size() - 3] = uint8_t(decimals);
        peer.ReceivePacket().SendPacket(1, {1}).SendPacket(2, column).SendPacket(3, kEof);
        for (size_t i = 0; i < count; ++i) {
            const auto& v = values[first + i];
            // The single byte 0xFB is the row packet for null.
            peer.SendPacket(uint8_t(4 + i), v ? Join({TBytes{uint8_t(v->size())}, test::Bytes(*v)}) : TBytes{0xFB});
        }
        peer.SendPacket(uint8_t(4 + count), kEof);
        peer.Start();
        TMySQLConnection conn;
        conn.SetNumberedValue(TMySQLConnection::prUseUnicode, true);
        conn.SetNumberedValue(TCRConnection::prPort, peer.Port());
        conn.SetServer("127.0.0.1");
        conn.SetUsername("u");
        conn.Connect("");
        TMySQLRecordset rs;
        rs.SetConnection(&conn);
        rs.GetCommand()->AssignSQL("SELECT v FROM t");
        rs.Open();
        auto rec = rs.AllocRecBuf();
        rs.SetToBegin();
        // The row counter starts at the batch's first index, so check gets the row's place in the
        // whole list.
        size_t row = first;
        while (rs.GetNextRecord(rec.get())) check(rs, rec.get(), row++);
        EXPECT_EQ(row, first + count);
        rs.Close();
        conn.Disconnect();
        ASSERT_TRUE(peer.Wait()) << peer.Error();
    }
}

double StoredDouble(TMySQLRecordset& rs, const uint8_t* rec) {
    double v;
    // Reads the 8 raw bytes at the field's offset, so the value stored in the record is tested
    // rather than a Variant conversion.
    std::memcpy(&v, rec + rs.Field(1)->offset, 8);
    return v;
}

TEST(MySQLRecordsetScripted, MalformedValuesRaiseTheirTexts) {
    struct Case {
        uint8_t Type;
        uint32_t Length;
        TBytes Value;
        const char* Error;
    };
    // A UTF-8 error is reported by its kind and also on the heap path (length 300). A double must
    // be all number. A six-digit hour is rejected, as are an unknown type id and a TIMESTAMP of
    // length 9. An empty text expects success.
    const Case cases[] = {
        {MYSQL_TYPE_VAR_STRING, 30, {'a', 0xC3, 0xC3}, "malformed trail byte"},
        {MYSQL_TYPE_VAR_STRING, 30, {0xE2, 0x82, 0xC0}, "malformed trail byte or out of range char"},
        {MYSQL_TYPE_VAR_STRING, 30, {'a', 0xE2, 0x82}, "incomplete multibyte char"},
        {MYSQL_TYPE_VAR_STRING, 300, {0xC3}, "incomplete multibyte char"},
        {MYSQL_TYPE_VAR_STRING, 30, {0xC3, 0xBC}, ""},
        {MYSQL_TYPE_DOUBLE, 22, {'1', '.', '5', 'x'}, "'1.5x' is not a valid floating point value"},
        {MYSQL_TYPE_DOUBLE, 22, {'-', '1', 'e', '+', '3'}, ""},
        {MYSQL_TYPE_DOUBLE, 22, {'1', 'e'}, "'1e' is not a valid floating point value"},
        {MYSQL_TYPE_TIME, 10, {'1', '2', '3', '4', '5', '6', ':', '0', '0'}, "Wrong time format. Field v, value 123456:00"},
        {MYSQL_TYPE_TIME, 10, {'1', '2', ':', '3', '4', ':', '5', '6'}, ""},
        {17, 10, {'1'}, "Unknown MySQL datatype (17)"},
        {MYSQL_TYPE_TIMESTAMP, 9, {'1'}, "Invalid FIELD_TYPE_TIMESTAMP Field.Length (9)"},
    };
    for (const Case& c : cases) EXPECT_EQ(OpenScripted(c.Type, c.Length, c.Value), c.Error) << int(c.Type);
}

TEST(MySQLRecordsetScripted, OldTimestampFormatsAreReadByTheirLength) {
    struct Case {
        uint32_t Length;
        std::string Value;
        double Expected;
    };
    auto day = [](int y, int m, int d) {
        double v = 0;
        TryEncodeDate(y, m, d, v);
        return v;
    };
    // The field length picks the layout: 14 and 8 carry four-digit years, 12, 10, 6 and 2
    // two-digit ones, and 4 gives year and month with day 1. Two-digit years 68 fall in 2068 but
    // 70 and 99 in the 1900s. The fraction at length 23 is dropped.
    const Case cases[] = {
        {14, "20240229130509", day(2024, 2, 29) + (13 * 3600 + 5 * 60 + 9) / 86400.0},
        {12, "680229130509", day(2068, 2, 29) + (13 * 3600 + 5 * 60 + 9) / 86400.0},
        {10, "7001011205", day(1970, 1, 1) + (12 * 3600 + 5 * 60) / 86400.0},
        {4, "0402", day(2004, 2, 1)},
        {19, "2021-06-01 12:00:00", day(2021, 6, 1) + 0.5},
        {23, "2021-06-01 12:00:00.125", day(2021, 6, 1) + 0.5},
        {8, "19991231", day(1999, 12, 31)},
        {6, "700101", day(1970, 1, 1)},
        {2, "99", day(1999, 1, 1)},
    };
    for (const Case& c : cases) {
        size_t rows = 0;
        FetchScripted(MYSQL_TYPE_TIMESTAMP, c.Length, {c.Value}, [&](TMySQLRecordset& rs, const uint8_t* rec, size_t) {
            ++rows;
            Variant v = rs.GetFieldAsVariant(1, rec);
            ASSERT_TRUE(v.Is<TDateTime>()) << c.Value;
            EXPECT_NEAR(v.Get<TDateTime>().Value, c.Expected, 1e-9) << c.Value;
        });
        // The check must run exactly once, so that the assertions inside it count.
        EXPECT_EQ(rows, 1u) << c.Value;
    }
}

// Text values are decoded by the library's one strict UTF-8 decoder:
// overlong forms and encoded surrogates are invalid like any other bad
// sequence, and fail the fetch with the text of their kind.
TEST(MySQLRecordsetScripted, OverlongFormsAndSurrogatesAreMalformed) {
    struct Case {
        TBytes Value;
        const char* Error;
    } cases[] = {
        {{0xC0, 0x80}, "malformed trail byte"},
        {{'a', 0xE0, 0x80, 0xAF}, "malformed trail byte or out of range char"},
        {{0xED, 0xA0, 0x80}, "malformed trail byte or out of range char"},
        {{0xED, 0xBF, 0xBF}, "malformed trail byte or out of range char"},
        {{0xF0, 0x80, 0x80, 0xAF}, "malformed trail byte or out of range char"},
        {{0xF4, 0x90, 0x80, 0x80}, "malformed trail byte or out of range char"},
        {{0xEF, 0xBF, 0xBD}, ""},  // U+FFFD itself is a character
    };
    // Length 30 yields an inline wide string and 300 a heap one, so both decoding paths are
    // checked.
    for (uint32_t length : {30u, 300u})  // inline and heap wide strings
        for (const Case& c : cases)
            EXPECT_EQ(OpenScripted(MYSQL_TYPE_VAR_STRING, length, c.Value), c.Error) << test::Hex(c.Value) << " " << length;
}

// Every type whose row of the data type table has a text form arrives in a
// scripted result and reads back as its value: the column that produces it
// and the value are in the list, and a type with a text form but no entry
// fails here.
TEST(MySQLRecordsetScripted, EveryTextFormOfTheTypeTableStoresItsValue) {
    const uint16_t kUnsigned = 32, kBinary = 128;
    const std::vector<std::pair<int, Variant>> binaryAsBytes = {{TMySQLRecordset::prBinaryAsString, false}};
    auto day = [](int y, int m, int d) {
        double v = 0;
        TryEncodeDate(y, m, d, v);
        return v;
    };
    struct Case {
        ScriptedColumn Column;
        Variant Expected;
    };
    // Cases are keyed by internal type. Each gives the column fields in ScriptedColumn order,
    // ending with the UseUnicode flag and the connection and record set options. Lengths 10
    // against 40, and 30 against 120, decide between inline and heap. A charset of 63 with the
    // binary flag gives bytes.
    const std::map<uint16_t, Case> cases = {
        {itString, {{MYSQL_TYPE_VAR_STRING, 10, test::Bytes("abc"), 0, 33, false}, Variant(std::string("abc"))}},
        {itHeapString, {{MYSQL_TYPE_VAR_STRING, 40, test::Bytes("abc"), 0, 33, false}, Variant(std::string("abc"))}},
        {itWideString, {{MYSQL_TYPE_VAR_STRING, 30, test::Bytes("ab\xC3\xBC")}, Variant(std::u16string(u"ab\u00FC"))}},
        {itHeapWideString,
         {{MYSQL_TYPE_VAR_STRING, 120, test::Bytes("ab\xC3\xBC")}, Variant(std::u16string(u"ab\u00FC"))}},
        {itBytes,
         {{MYSQL_TYPE_STRING, 3, TBytes{1, 2, 3}, kBinary, 63, true, {}, binaryAsBytes}, Variant(orvane::Bytes{1, 2, 3})}},
        {itVarBytes,
         {{MYSQL_TYPE_VAR_STRING, 10, TBytes{0, 0xFF}, kBinary, 63, true, {}, binaryAsBytes},
          Variant(orvane::Bytes{0, 0xFF})}},
        {itHeapVarBytes,
         {{MYSQL_TYPE_VAR_STRING, 40, TBytes{0, 0xFF}, kBinary, 63, true, {}, binaryAsBytes},
          Variant(orvane::Bytes{0, 0xFF})}},
        {itBlob, {{MYSQL_TYPE_BLOB, 65535, TBytes{0, 1}, kBinary, 63}, Variant(orvane::Bytes{0, 1})}},
        {itMemo, {{MYSQL_TYPE_BLOB, 65535, test::Bytes("memo"), 0, 33, false}, Variant(std::string("memo"))}},
        {itWideMemo, {{MYSQL_TYPE_BLOB, 65535, test::Bytes("\xC3\xBC")}, Variant(std::u16string(u"\u00FC"))}},
        {itBoolean, {{MYSQL_TYPE_TINY, 1, test::Bytes("1")}, Variant(true)}},
        {itInt8, {{MYSQL_TYPE_TINY, 4, test::Bytes("-5")}, Variant(int64_t(-5))}},
        {itUInt8, {{MYSQL_TYPE_TINY, 3, test::Bytes("200"), kUnsigned}, Variant(int64_t(200))}},
        {itSmallint, {{MYSQL_TYPE_SHORT, 6, test::Bytes("-300")}, Variant(int64_t(-300))}},
        {itWord, {{MYSQL_TYPE_SHORT, 5, test::Bytes("65535"), kUnsigned}, Variant(int64_t(65535))}},
        {itInteger, {{MYSQL_TYPE_LONG, 11, test::Bytes("-70000")}, Variant(int64_t(-70000))}},
        {itLongWord, {{MYSQL_TYPE_LONG, 10, test::Bytes("4000000000"), kUnsigned}, Variant(int64_t(4000000000))}},
        {itLargeint, {{MYSQL_TYPE_LONGLONG, 20, test::Bytes("5000000000000")}, Variant(int64_t(5000000000000))}},
        {itFloat, {{MYSQL_TYPE_DOUBLE, 22, test::Bytes("2.25")}, Variant(2.25)}},
        {itBCD,
         {{MYSQL_TYPE_NEWDECIMAL, 7, test::Bytes("-12.34"), 0, 63, true, {{TCRConnection::prEnableBCD, true}}},
          Variant(TCurrency{-123400})}},
        {itFMTBCD,
         {{MYSQL_TYPE_NEWDECIMAL, 7, test::Bytes("-1234"), 0, 63, true, {{TCRConnection::prEnableFMTBCD, true}}},
          Variant(std::string("-1234"))}},
        {itDate, {{MYSQL_TYPE_DATE, 10, test::Bytes("2024-02-29")}, Variant(TDateTime{day(2024, 2, 29)})}},
        {itTime, {{MYSQL_TYPE_TIME, 10, test::Bytes("36:00:00")}, Variant(TDateTime{1.5})}},
        {itDateTime,
         {{MYSQL_TYPE_DATETIME, 19, test::Bytes("2024-02-29 12:00:00")}, Variant(TDateTime{day(2024, 2, 29) + 0.5})}},
    };
    // Every type in the table is visited: one with no text form must have no case, and one with a
    // text form must have one.
    for (uint16_t t = 0; t <= itLastType; ++t) {
        if (DataTypeTable[t].textForm == tfNone) {
            EXPECT_EQ(cases.count(t), 0u) << DataTypeName(t) << " has no text form";
            continue;
        }
        auto it = cases.find(t);
        if (it == cases.end()) {
            ADD_FAILURE() << DataTypeName(t) << " has a text form and no column that produces it here";
            continue;
        }
        const Case& c = it->second;
        std::string error = OpenScripted(c.Column, [&](TMySQLRecordset& rs) {
            // The mapped type is asserted first, so that a column producing another type is
            // reported as such.
            ASSERT_EQ(rs.Field(1)->dataType, t) << DataTypeName(t);
            auto rec = rs.AllocRecBuf();
            rs.SetToBegin();
            ASSERT_TRUE(rs.GetNextRecord(rec.get()));
            Variant v = rs.GetFieldAsVariant(1, rec.get());
            if (v.Is<TBcd>())  // packed BCD compares by its text: precision and scale are the field's
                EXPECT_EQ(BcdToStr(v.Get<TBcd>()), c.Expected.AsString());
            else
                EXPECT_EQ(v, c.Expected) << DataTypeName(t);
        });
        // An empty error text shows that the open, read and close all succeeded.
        EXPECT_EQ(error, "") << DataTypeName(t);
    }
}

// Decimal texts of every digit count around the short form read inline
// (up to 15 digits, no exponent) and of every place of the point store the
// correctly rounded double, bit for bit: the one the general reading
// (from_chars) gives, which the longer texts and exponents take.
TEST(MySQLRecordsetScripted, DecimalTextsStoreTheCorrectlyRoundedDouble) {
    std::vector<std::optional<std::string>> texts;
    // Digits are all nines, a one-zeros-one pattern, or mixed. The point goes at several places,
    // and places beyond the digit count are skipped; for example, 4 digits of pattern 1 at 2
    // places give "10.01".
    for (int digits = 1; digits <= 18; ++digits)
        for (int places : {0, 1, 2, digits / 2, digits - 1, digits})
            for (int pattern = 0; pattern < 3; ++pattern)
                for (const char* sign : {"", "-", "+"}) {
                    std::string d;
                    for (int k = 0; k < digits; ++k)
                        d += pattern == 0 ? '9' : pattern == 1 ? (k == 0 || k == digits - 1 ? '1' : '0')
                                                                : char('0' + (k * 7 + digits * 3 + 1) % 10);
                    if (places > digits) continue;
                    if (places > 0) d.insert(d.size() - size_t(places), ".");
                    texts.push_back(sign + d);
                }
    // These add texts around 2 to the 53rd, leading zeros, a bare point, exponents and the largest
    // finite double.
    for (const char* t : {"9007199254740992", "9007199254740993", "900719925474099.3", "0.1", "0.3", "-0", "0",
                          "0.0", "00000000000000.5", "0000000000000001", ".5", "5.", "-.5", "1e5", "1.5E-3", "-2.5e+2",
                          "123456789012345", "1234567890123456", "0.000000000000001", "0.0000000000000001",
                          "99999999999999.99", "1234.25", "2.25", "17976931348623157e292"})
        texts.push_back(t);
    // Both DOUBLE and NEWDECIMAL columns with these decimals map to float, so both go through the
    // same check.
    for (uint8_t type : {uint8_t(MYSQL_TYPE_DOUBLE), uint8_t(MYSQL_TYPE_NEWDECIMAL)})
        FetchScripted(type, 40, texts, [&](TMySQLRecordset& rs, const uint8_t* rec, size_t row) {
            ASSERT_EQ(rs.Field(1)->dataType, itFloat);
            const std::string& text = *texts[row];
            // std::from_chars does not accept a leading '+', so the reference value is read past
            // it.
            const char* first = text.data() + (text[0] == '+' ? 1 : 0);
            double want = 0;
            ASSERT_EQ(std::from_chars(first, text.data() + text.size(), want).ec, std::errc()) << text;
            // Comparing bits tells -0 from 0 and catches rounding by one unit.
            EXPECT_EQ(std::bit_cast<uint64_t>(StoredDouble(rs, rec)), std::bit_cast<uint64_t>(want))
                << text << " stored " << StoredDouble(rs, rec) << " want " << want;
        }, 31);
    // A few with their exact values written out.
    const std::vector<std::optional<std::string>> known = {"1234.25", "-0", "0.5", "9007199254740992", "1e22"};
    const double values[] = {1234.25, -0.0, 0.5, 9007199254740992.0, 1e22};
    FetchScripted(MYSQL_TYPE_DOUBLE, 40, known, [&](TMySQLRecordset& rs, const uint8_t* rec, size_t row) {
        EXPECT_EQ(std::bit_cast<uint64_t>(StoredDouble(rs, rec)), std::bit_cast<uint64_t>(values[row])) << *known[row];
    }, 31);
}

// DATE and DATETIME texts store the calendar's value whether their date
// repeats the row before (the day is then taken over) or not: a repeated
// date with a bad time, a bad date after a good one, a date back after
// another, separators that are not read, a fraction after the seconds.
TEST(MySQLRecordsetScripted, DateTextsStoreTheCalendarValueWhetherTheDateRepeatsOrNot) {
    struct Case {
        std::string Text;
        std::optional<double> Expected;  // nullopt: stored as null
    };
    // A bad time, an impossible day, the zero date or a short text read as null. Hour 25 runs into
    // the next day, a slash separator is not read, and a fraction is dropped. Repeating a bad date
    // after a good one must not reuse the earlier day.
    const Case datetimes[] = {
        {"2024-01-01 00:00:01", Date(2024, 1, 1) + Time(0, 0, 1)},
        {"2024-01-01 23:59:59", Date(2024, 1, 1) + Time(23, 59, 59)},
        {"2024-01-01 1x:00:00", std::nullopt},
        {"2024-01-01 12:00:00", Date(2024, 1, 1) + Time(12, 0, 0)},
        {"2024-01-02 00:00:00", Date(2024, 1, 2)},
        {"2024-01-01 06:00:00", Date(2024, 1, 1) + Time(6, 0, 0)},
        {"2024-02-29 12:00:00", Date(2024, 2, 29) + Time(12, 0, 0)},
        {"2023-02-29 12:00:00", std::nullopt},
        {"2023-02-29 12:00:00", std::nullopt},
        {"2023-02-28 12:00:00", Date(2023, 2, 28) + Time(12, 0, 0)},
        {"0000-00-00 00:00:00", std::nullopt},
        {"2023-02-28 25:00:00", Date(2023, 2, 28) + Time(25, 0, 0)},
        {"2023/02/28 08:00:00", Date(2023, 2, 28) + Time(8, 0, 0)},
        {"2023-02-28 08:00:00.5", Date(2023, 2, 28) + Time(8, 0, 0)},
        {"1899-12-30 00:00:00", 0.0},
        {"1899-12-29 06:00:00", Date(1899, 12, 29) - Time(6, 0, 0)},
        {"0001-01-01 00:00:00", Date(1, 1, 1)},
        {"9999-12-31 23:59:59", Date(9999, 12, 31) + Time(23, 59, 59)},
        {"2024-01-01", Date(2024, 1, 1)},
        {"2024-01-0", std::nullopt},
        {"2024-13-01 00:00:00", std::nullopt},
    };
    const Case dates[] = {
        {"2024-03-01", Date(2024, 3, 1)},   {"2024-03-01", Date(2024, 3, 1)}, {"2024x03x01", Date(2024, 3, 1)},
        {"2024-03-02", Date(2024, 3, 2)},   {"2024-03-32", std::nullopt},     {"2024-03-02", Date(2024, 3, 2)},
        {"0000-00-00", std::nullopt},       {"2024-03-01", Date(2024, 3, 1)},
    };
    auto run = [](uint8_t type, uint32_t length, const auto& cases) {
        std::vector<std::optional<std::string>> texts;
        for (const Case& c : cases) texts.push_back(c.Text);
        // Null must match an absent expectation, and the stored double must equal the calendar
        // value exactly.
        FetchScripted(type, length, texts, [&](TMySQLRecordset& rs, const uint8_t* rec, size_t row) {
            const Case& c = cases[row];
            ASSERT_EQ(rs.GetNull(1, rec), !c.Expected.has_value()) << c.Text;
            if (c.Expected) {
                EXPECT_EQ(StoredDouble(rs, rec), *c.Expected) << c.Text;
            }
        });
    };
    run(MYSQL_TYPE_DATETIME, 19, datetimes);
    run(MYSQL_TYPE_DATE, 10, dates);
}

// Heap and inline wide strings: ASCII runs of every length around a word
// before, between and after multibyte characters read back as the same
// UTF-16 text.
TEST(MySQLRecordsetScripted, AsciiRunsOfEveryLengthReadBackAsTheirText) {
    struct Other {
        std::string Utf8;
        std::u16string Utf16;
    };
    const Other others[] = {{"", u""}, {"\xC3\xBC", u"\u00FC"}, {"\xE2\x82\xAC", u"\u20AC"},
                            {"\xF0\x9F\x98\x80", u"\U0001F600"}};
    std::vector<std::optional<std::string>> texts;
    std::vector<std::u16string> wide;
    // Runs of 0 to 40 printable ASCII characters sit before, and between copies of, an empty,
    // two-, three- or four-byte UTF-8 character.
    for (size_t run = 0; run <= 40; ++run)
        for (const Other& o : others) {
            std::string ascii;
            std::u16string ascii16;
            for (size_t i = 0; i < run; ++i) {
                ascii += char(' ' + (i * 11) % 95);
                ascii16 += char16_t(' ' + (i * 11) % 95);
            }
            texts.push_back(ascii + o.Utf8);
            wide.push_back(ascii16 + o.Utf16);
            texts.push_back(o.Utf8 + ascii + o.Utf8);
            wide.push_back(o.Utf16 + ascii16 + o.Utf16);
        }
    // An inline field of 31 characters holds the first 31 units, a
    // surrogate pair that does not fit left out whole.
    auto cut = [](std::u16string w, size_t room) {
        // Cuts to room units, dropping a high surrogate left at the end. With 30 ASCII units
        // before U+1F600, unit 30 is the high surrogate, so 30 units remain.
        if (w.size() > room) w.resize(room - (w[room - 1] >= 0xD800 && w[room - 1] <= 0xDBFF ? 1 : 0));
        return w;
    };
    // 300 bytes is 100 characters, a heap field; 93 bytes is 31 characters, an inline field, whose
    // value the cut lambda truncates.
    for (uint32_t length : {300u, 93u}) {  // heap (100 characters), then inline (31) wide strings
        FetchScripted(MYSQL_TYPE_VAR_STRING, length, texts, [&](TMySQLRecordset& rs, const uint8_t* rec, size_t row) {
            ASSERT_EQ(rs.Field(1)->dataType, length == 300 ? itHeapWideString : itWideString);
            Variant v = rs.GetFieldAsVariant(1, rec);
            ASSERT_TRUE(v.Is<std::u16string>()) << *texts[row];
            EXPECT_EQ(v.Get<std::u16string>(), length == 300 ? wide[row] : cut(wide[row], 31)) << *texts[row];
        });
    }
}

}  // namespace
