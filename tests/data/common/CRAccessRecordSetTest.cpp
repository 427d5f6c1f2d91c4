/*
 * Tests the table-info lists, the field descriptors and the fetching path of TCRRecordSet.
 * TGeneratedRecordSet overrides execute, descriptor creation and block filling so that rows come
 * from counters and not from a server. The tests then drive Open, Fetch, navigation and Close, and
 * check the record count, the block count and the field values. The last test checks which
 * numbered property identifiers are stored and which raise assertions.
 */
#include "data/common/CRAccessRecordSet.h"

#include <gtest/gtest.h>

#include "data/common/DAErrors.h"
#include "data/mysql/MyClassesSQL.h"

using namespace orvane;

// ---------------------------------------------------------------------------
// Table lists

TEST(TablesInfo, SortedLookupsFindTheFirstEntryCaseInsensitively) {
    TCRTablesInfo list;
    TCRTableInfo* a = list.Add();
    a->SetTableName("AYAR");
    a->SetTableAlias("x");
    TCRTableInfo* b = list.Add();
    b->SetTableName("zed");
    TCRTableInfo* c = list.Add();
    c->SetTableName("ayar");
    c->SetTableAlias("Y");
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(b->Index(), 1);
    // Both "AYAR" and "ayar" match without regard to case, and the one added first, at index 0,
    // wins.
    EXPECT_EQ(list.FindByName("Ayar"), 0);
    EXPECT_EQ(list.FindByName("ZED"), 1);
    EXPECT_EQ(list.FindByName("none"), -1);
    EXPECT_EQ(list.FindByAlias("y"), 2);
    // Only b has no alias set, so an empty alias finds it at index 1.
    EXPECT_EQ(list.FindByAlias(""), 1);
    a->SetTableName("other");  // the lists follow a renamed entry
    // Once a is renamed, c is the only entry left that matches "ayar".
    EXPECT_EQ(list.FindByName("ayar"), 2);
    EXPECT_EQ(list.FindByName("OTHER"), 0);
}

TEST(TablesInfo, DuringAnUpdateLookupsScanTheList) {
    TCRTablesInfo list;
    // While updating, the lists are not kept sorted, so lookups walk the entries in the order they
    // were added.
    list.BeginUpdate();
    TCRTableInfo* a = list.Add();
    a->SetTableName("b");
    TCRTableInfo* b = list.Add();
    b->SetTableName("a");
    EXPECT_TRUE(list.Updating());
    EXPECT_EQ(list.FindByName("A"), 1);
    EXPECT_EQ(list.FindByName("B"), 0);
    list.EndUpdate();
    EXPECT_FALSE(list.Updating());
    EXPECT_EQ(list.FindByName("A"), 1);
    EXPECT_EQ(list.FindByName("B"), 0);
}

TEST(TablesInfo, ABadIndexIsReported) {
    TCRTablesInfo list;
    list.Add();
    // With one entry, -1, 1 (equal to the count) and 5 are all out of range, and each one appears
    // in the message.
    for (int bad : {-1, 1, 5}) {
        try {
            list.Items(bad);
            FAIL() << bad;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), "List index out of bounds (" + std::to_string(bad) + ")");
        }
    }
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    // A cleared list finds nothing, not even for an empty name.
    EXPECT_EQ(list.FindByName(""), -1);
}

TEST(TablesInfo, TheFactoryGivesTheProviderClass) {
    auto list = NewMyTablesInfo();
    EXPECT_NE(dynamic_cast<TMyTableInfo*>(list->Add()), nullptr);
}

// ---------------------------------------------------------------------------
// Field descriptors

TEST(CRFieldDesc, BaseNameInSQLIsQuotedWhenAskedOrNeededAndKept) {
    TMySQLInfo info;
    TCRFieldDesc f;
    f.baseName = "A40";
    // A plain name is returned as it is unless quoting is asked for.
    EXPECT_EQ(f.BaseNameSQL(info, false), "A40");
    EXPECT_EQ(f.BaseNameSQL(info, true), "`A40`");
    f.baseName = "changed";  // computed once and kept
    // The first result is cached, so changing baseName afterwards has no effect.
    EXPECT_EQ(f.BaseNameSQL(info, false), "A40");
    TCRFieldDesc g;
    g.baseName = "my col";
    // The space forces backquotes even when quoting is not asked for.
    EXPECT_EQ(g.BaseNameSQL(info, false), "`my col`");
    // A new descriptor has no mapping: both lengths are -1 and the rule is null.
    EXPECT_EQ(f.mapLength, -1);
    EXPECT_EQ(f.mapScale, -1);
    EXPECT_EQ(f.mapRule, nullptr);
}

// ---------------------------------------------------------------------------
// Fetching into the store

namespace {

// A provider record set over generated rows: (N integer, S heap wide string).
class TGeneratedRecordSet : public TCRRecordSet {
public:
    // Number of rows the generator yields in one execution.
    int total = 0;
    // Row index at which FetchBlock throws, or -1 for never.
    int failAt = -1;
    // Rows yielded so far. ExecuteCommand resets it to 0, so reopening starts again at row 0.
    int produced = 0;
    // Counts the calls to ExecuteCommand.
    int executed = 0;

protected:
    void ExecuteCommand() override {
        ++executed;
        produced = 0;
    }
    void CreateFieldDescs() override {
        // The repeated "N" gives two fields with the same name, and the test later expects the
        // record set to rename the second one "N_1".
        for (const char* name : {"N", "S", "N"}) {
            auto f = CreateFieldDesc();
            f->name = name;
            f->baseName = name;
            f->dataType = name[0] == 'N' ? itInteger : itHeapWideString;
            f->length = 40;
            f->size = DataTypeSize(f->dataType, f->length);
            Fields().Add(std::move(f));
        }
    }
    // rowsRead is both an input and an output: filling continues from the current count until the
    // block holds maxRows or every row has been produced.
    void FetchBlock(TBlockHeader* block, int maxRows, int& rowsRead) override {
        while (rowsRead < maxRows && produced < total) {
            uint8_t* rec = BlockRecord(block, rowsRead);
            InitRecord(rec);
            ++rowsRead;
            // The failing row is counted and initialised before the throw, so the exception leaves
            // a partly filled block behind.
            if (produced == failAt) throw EDatabaseError("Lost connection to MySQL server during query");
            // Field numbers start at 1. The third field gets the negated row number.
            PutFieldAsVariant(1, rec, Variant(produced));
            // The letter cycles through a to z with produced modulo 26.
            PutFieldAsVariant(2, rec, Variant(u"row " + std::u16string(1, char16_t('a' + produced % 26))));
            PutFieldAsVariant(3, rec, Variant(-produced));
            ++produced;
        }
    }
};

}  // namespace

TEST(CRRecordSetFetch, FetchAllReadsEveryRowInBlocksOfFetchRows) {
    TGeneratedRecordSet rs;
    rs.total = 60;
    rs.SetNumberedValue(TCRRecordSet::prFetchRows, 25);
    rs.SetNumberedValue(TCRRecordSet::prFetchAll, true);
    rs.Open();
    EXPECT_EQ(rs.executed, 1);
    EXPECT_EQ(rs.RecordCount(), 60);
    EXPECT_EQ(rs.RowsFetched(), 60);
    EXPECT_TRUE(rs.FullyFetched());
    EXPECT_EQ(rs.BlockManager().BlockCount(), 3);  // 25 + 25 + 10 rows
    EXPECT_EQ(rs.GetNumberedValue(TCRRecordSet::prRecordCount), Variant(60));
    // Descriptors of the provider class, names made unique.
    ASSERT_EQ(rs.FieldCount(), 3);
    EXPECT_NE(dynamic_cast<TCRFieldDesc*>(rs.Field(2)), nullptr);
    EXPECT_EQ(rs.Field(3)->name, "N_1");
    auto buf = rs.AllocRecBuf();
    // Record numbers start at 1: record 42 is produced row 41, and 41 modulo 26 is 15, which gives
    // the letter 'p'.
    rs.SetRecordNo(42);
    rs.GetRecord(buf.get());
    EXPECT_EQ(rs.GetFieldAsVariant(1, buf.get()).AsInt64(), 41);
    EXPECT_EQ(rs.GetFieldAsVariant(2, buf.get()), Variant(u"row p"));
    rs.Close();
    EXPECT_EQ(rs.FieldCount(), 0);  // automatic descriptors go with the close
    EXPECT_EQ(rs.BlockManager().BlockCount(), 0);
}

TEST(CRRecordSetFetch, WithoutFetchAllTheNextBlockComesWhenNavigationPassesTheEnd) {
    TGeneratedRecordSet rs;
    rs.total = 30;
    rs.SetNumberedValue(TCRRecordSet::prFetchRows, 10);
    rs.SetNumberedValue(TCRRecordSet::prFetchAll, false);
    rs.Open();
    // Without fetch-all, Open reads only the first block of 10 rows.
    EXPECT_EQ(rs.RecordCount(), 10);
    EXPECT_FALSE(rs.FullyFetched());
    auto buf = rs.AllocRecBuf();
    rs.SetToBegin();
    int n = 0;
    while (rs.GetNextRecord(buf.get())) ++n;
    EXPECT_EQ(n, 30);
    EXPECT_TRUE(rs.FullyFetched());
    EXPECT_EQ(rs.RecordCount(), 30);
}

TEST(CRRecordSetFetch, AFailingFetchLeavesTheStoreInactiveAndFreed) {
    TGeneratedRecordSet rs;
    rs.total = 30;
    // Row 12 falls in the second block, so the first block of 10 is already stored when the fetch
    // fails.
    rs.failAt = 12;
    rs.SetNumberedValue(TCRRecordSet::prFetchRows, 10);
    rs.SetNumberedValue(TCRRecordSet::prFetchAll, true);
    EXPECT_THROW(rs.Open(), EDatabaseError);
    EXPECT_FALSE(rs.Active());
    EXPECT_EQ(rs.BlockManager().BlockCount(), 0);
    EXPECT_EQ(rs.RecordCount(), 0);
    rs.failAt = -1;
    // Reopening executes again, and produced starts again from 0, so all 30 rows arrive.
    rs.Open();
    EXPECT_EQ(rs.RecordCount(), 30);
}

TEST(CRRecordSetFetch, ACancelledFetchAddsNoRows) {
    TGeneratedRecordSet rs;
    rs.total = 30;
    rs.SetNumberedValue(TCRRecordSet::prFetchRows, 10);
    int before = 0, after = 0;
    // Call 1 comes from Open and succeeds. Call 2, from the first Fetch, sets cancel.
    rs.OnBeforeFetch = [&](bool& cancel) {
        if (++before == 2) cancel = true;
    };
    rs.OnAfterFetch = [&] { ++after; };
    rs.Open();  // fetch-all off by default: one block
    EXPECT_EQ(rs.RecordCount(), 10);
    EXPECT_FALSE(rs.Fetch());
    EXPECT_EQ(rs.RecordCount(), 10);
    // After BreakFetch, the next Fetch still calls the before-handler (call 3) but adds no rows.
    // Call 4 then fetches the second block, and the after-handler runs for the two fetches that
    // succeeded.
    rs.BreakFetch();
    EXPECT_FALSE(rs.Fetch());
    EXPECT_EQ(before, 3);  // asked with the cancel flag already set
    EXPECT_TRUE(rs.Fetch());
    EXPECT_EQ(rs.RecordCount(), 20);
    EXPECT_EQ(after, 2);
}

TEST(CRRecordSetProperties, KnownIdentifiersAreStoredAndUnknownOnesAreAssertions) {
    TGeneratedRecordSet rs;
    // The default for fetch rows is 25.
    EXPECT_EQ(rs.GetNumberedValue(TCRRecordSet::prFetchRows), Variant(25));
    rs.SetNumberedValue(TCRRecordSet::prFetchAll, true);
    EXPECT_TRUE(rs.FetchAll());
    rs.SetNumberedValue(TCRRecordSet::prUniDirectional, true);
    // Once forward-only is on, FetchAll reads false, even when fetch-all is set again afterwards.
    EXPECT_FALSE(rs.FetchAll());  // forward-only never fetches all
    rs.SetNumberedValue(TCRRecordSet::prFetchAll, true);
    EXPECT_FALSE(rs.FetchAll());
    rs.SetNumberedValue(TCRRecordSet::prUniDirectional, false);
    rs.SetNumberedValue(TCRRecordSet::prLockFetchAll, true);
    rs.SetNumberedValue(TCRRecordSet::prFetchAll, true);  // ignored while locked
    EXPECT_FALSE(rs.FetchAll());
    rs.SetNumberedValue(TCRRecordSet::prLongStrings, false);
    rs.SetNumberedValue(TCRRecordSet::prFlatBuffers, true);
    rs.SetNumberedValue(TCRRecordSet::prCompressBlobMode, int(cbClient));
    rs.SetNumberedValue(TCRRecordSet::prEncryptedFields, "A,B");
    // These numbered identifiers have no named constant here, yet each one is accepted and read
    // back as it was stored.
    for (int id : {44, 51, 52, 53, 55}) rs.SetNumberedValue(id, true);
    EXPECT_EQ(rs.GetNumberedValue(TCRRecordSet::prLongStrings), Variant(false));
    EXPECT_EQ(rs.GetNumberedValue(TCRRecordSet::prFlatBuffers), Variant(true));
    EXPECT_EQ(rs.GetNumberedValue(TCRRecordSet::prCompressBlobMode), Variant(int(cbClient)));
    EXPECT_EQ(rs.GetNumberedValue(TCRRecordSet::prEncryptedFields), Variant("A,B"));
    for (int id : {44, 51, 52, 53, 55}) EXPECT_EQ(rs.GetNumberedValue(id), Variant(true)) << id;
    try {
        // An unknown identifier raises EAssertionFailed, and the text of the exception is the
        // identifier itself.
        rs.SetNumberedValue(999, 1);
        FAIL();
    } catch (const EAssertionFailed& e) {
        EXPECT_STREQ(e.what(), "999");
    }
    EXPECT_THROW(rs.GetNumberedValue(1001), EAssertionFailed);
    // A fetch-row count of zero is rejected.
    EXPECT_THROW(rs.SetNumberedValue(TCRRecordSet::prFetchRows, 0), EAssertionFailed);
}
