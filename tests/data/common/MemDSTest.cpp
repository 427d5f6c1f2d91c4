// The dataset state machine over a plain memory store with locally defined
// fields: editing, posting through a recording updater, field access and
// the failure texts.
#include "data/common/MemDS.h"

#include "platform/CodePage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/Capture.h"

using namespace orvane;
using namespace orvane::test;

namespace {

// Records every updater call with the values it could read at that moment;
// can be told to fail.
struct TCallLog {
    // One entry per updater call, in call order: the action word, the dataset state as its
    // integer, then each field as name=new/old with NULL for a null value. An insert of ROWNO 0
    // and A40 1 logs "insert state=3 ROWNO=0/NULL A40=1/NULL".
    std::vector<std::string> calls;
    // How many of the next updater calls throw instead of returning. Each throw lowers it by one,
    // so 2 makes the first two calls fail and the third succeed.
    int failuresLeft = 0;
};

// All three apply methods go through Note, so inserts, modifies and deletes are logged alike and
// fail under the same counter.
class TRecordingUpdater : public TDataSetUpdater {
public:
    TRecordingUpdater(TDataSetService& s, TCallLog& log) : TDataSetUpdater(s), FLog(log) {}
    bool ApplyInsert() override { return Note("insert"); }
    bool ApplyModify() override { return Note("modify"); }
    bool ApplyDelete() override { return Note("delete"); }

private:
    // The entry is logged before the failure check, so a failing call still counts in calls. The
    // retry case expects 3 calls for 2 failures for this reason.
    bool Note(const std::string& what) {
        // What the updater sees: the new value in the active buffer and the
        // old one from the store's current item.
        std::string entry = what + " state=" + std::to_string(int(FDataSet.State()));
        // Fields are walked in FieldCount order, so entries list ROWNO before A40, the order
        // MakeSettings defines them in.
        for (int i = 0; i < FDataSet.FieldCount(); ++i) {
            TField* f = FDataSet.Fields()[i];
            Variant old = f->OldValue();
            entry += " " + f->FieldName() + "=" + (f->IsNull() ? "NULL" : f->AsString()) + "/" +
                     (old.IsNull() ? "NULL" : old.AsString());
        }
        FLog.calls.push_back(entry);
        // A failure throws EDatabaseError rather than returning false, so its text is what reaches
        // OnPostError and the caller of Post.
        if (FLog.failuresLeft > 0) {
            --FLog.failuresLeft;
            throw EDatabaseError("Update failed. Found 0 records");
        }
        return true;
    }
    // Held by reference, so the log must outlive the dataset. Each test declares the log before
    // the dataset, so the log is destroyed after it.
    TCallLog& FLog;
};

// Its only job is to hand each updater it creates the same log.
class TRecordingService : public TDataSetService {
public:
    TRecordingService(TMemDataSet& ds, TCallLog& log) : TDataSetService(ds), FLog(log) {}

protected:
    std::unique_ptr<TDataSetUpdater> CreateDataSetUpdater() override {
        return std::make_unique<TRecordingUpdater>(*this, FLog);
    }

private:
    TCallLog& FLog;
};

// Overriding CreateDataSetService passes the log down the chain from dataset to service to
// updater.
class TTestDataSet : public TMemDataSet {
public:
    explicit TTestDataSet(TCallLog& log) : TMemDataSet(nullptr), FLog(log) {}

protected:
    std::unique_ptr<TDataSetService> CreateDataSetService() override {
        return std::make_unique<TRecordingService>(*this, FLog);
    }

private:
    TCallLog& FLog;
};

// The settings table's shape: two short text columns, ROWNO required.
std::unique_ptr<TTestDataSet> MakeSettings(TCallLog& log, TFieldType type = ftWideString) {
    auto ds = std::make_unique<TTestDataSet>(log);
    // The name "T" prefixes dataset-level messages such as "T: Field 'A41' not found". Field-level
    // messages carry no prefix.
    ds->SetName("T");
    // Definitions must be added before Open. The third argument is the size, and the fourth marks
    // ROWNO required, which Post enforces.
    ds->FieldDefs().Add("ROWNO", type, 10, true);
    ds->FieldDefs().Add("A40", type, 10, false);
    ds->Open();
    return ds;
}

}  // namespace

TEST(MemDataSet, OpensEmptyAtBeginAndEnd) {
    TCallLog log;
    auto ds = MakeSettings(log);
    EXPECT_TRUE(ds->Active());
    EXPECT_EQ(ds->State(), dsBrowse);
    EXPECT_EQ(ds->RecordCount(), 0);
    EXPECT_TRUE(ds->IsEmpty());
    EXPECT_TRUE(ds->Bof());
    EXPECT_TRUE(ds->Eof());
    ASSERT_EQ(ds->FieldCount(), 2);
    EXPECT_NE(dynamic_cast<TWideStringField*>(ds->Fields()[0]), nullptr);
    EXPECT_TRUE(ds->Fields()[0]->IsNull());
    // A size of 10 gives 22 bytes, two for each of 11 characters.
    EXPECT_EQ(ds->Fields()[0]->DataSize(), 22);
}

TEST(MemDataSet, EditOnEmptyInsertsAndThePostedRowIsCurrentAndReadable) {
    TCallLog log;
    auto ds = MakeSettings(log);
    std::vector<std::string> events;
    ds->BeforeInsert = [&](TDataSet&) { events.push_back("BeforeInsert"); };
    ds->AfterInsert = [&](TDataSet&) { events.push_back("AfterInsert"); };
    ds->OnNewRecord = [&](TDataSet&) { events.push_back("OnNewRecord"); };
    ds->BeforeScroll = [&](TDataSet&) { events.push_back("BeforeScroll"); };
    ds->AfterScroll = [&](TDataSet&) { events.push_back("AfterScroll"); };
    ds->BeforeEdit = [&](TDataSet&) { events.push_back("BeforeEdit"); };
    ds->BeforePost = [&](TDataSet&) { events.push_back("BeforePost"); };
    ds->AfterPost = [&](TDataSet&) { events.push_back("AfterPost"); };

    // On an empty dataset Edit turns into an insert. The expected events hold BeforeInsert and
    // never the registered BeforeEdit.
    ds->Edit();
    EXPECT_EQ(ds->State(), dsInsert);
    ds->FieldNamed(u"ROWNO")->SetAsString("0");
    ds->FieldNamed(u"A40")->SetAsString("1");
    EXPECT_TRUE(ds->Modified());
    ds->Post();

    // Insert scrolls to the new row, so the scroll events come between BeforeInsert and
    // AfterInsert, and OnNewRecord fires before AfterInsert.
    EXPECT_EQ(events, (std::vector<std::string>{"BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert",
                                                "AfterScroll", "BeforePost", "AfterPost"}));
    ASSERT_EQ(log.calls.size(), 1u);
    // Both old values are NULL because no stored row exists yet.
    EXPECT_EQ(log.calls[0], "insert state=3 ROWNO=0/NULL A40=1/NULL");
    EXPECT_EQ(ds->State(), dsBrowse);
    EXPECT_EQ(ds->RecordCount(), 1);
    EXPECT_FALSE(ds->IsEmpty());
    // The posted row becomes the current one, at record number 1.
    EXPECT_EQ(ds->RecNo(), 1);
    // "rowno" finds ROWNO, so lookup by name ignores case.
    EXPECT_EQ(ds->FieldByName("rowno")->AsString(), "0");
    EXPECT_EQ(ds->FieldByName("A40")->AsString(), "1");
}

TEST(MemDataSet, EditHandsNewAndOldValuesToTheUpdaterAndKeepsTheStoreUntilItReturns) {
    TCallLog log;
    auto ds = MakeSettings(log);
    ds->Insert();
    ds->FieldByName("ROWNO")->SetAsString("0");
    ds->FieldByName("A40")->SetAsString("2");
    ds->Post();
    log.calls.clear();

    ds->Edit();
    EXPECT_EQ(ds->State(), dsEdit);
    EXPECT_TRUE(log.calls.empty());  // Edit alone reaches no updater
    ds->FieldByName("A40")->SetAsString("1");
    // During the edit the buffer holds the new value while OldValue still reads "2" from the
    // stored row.
    EXPECT_EQ(ds->FieldByName("A40")->OldValue().AsString(), "2");
    ds->Post();
    ASSERT_EQ(log.calls.size(), 1u);
    // state=2 is the edit state. Each pair shows the new value, then the stored one.
    EXPECT_EQ(log.calls[0], "modify state=2 ROWNO=0/0 A40=1/2");
    EXPECT_EQ(ds->FieldByName("A40")->AsString(), "1");
    EXPECT_EQ(ds->RecordCount(), 1);
}

TEST(MemDataSet, FailedPostStaysInEditWithTheNewValuesAndAnUnchangedStore) {
    TCallLog log;
    auto ds = MakeSettings(log);
    ds->Insert();
    ds->FieldByName("ROWNO")->SetAsString("0");
    ds->FieldByName("A40")->SetAsString("2");
    ds->Post();

    ds->Edit();
    ds->FieldByName("A40")->SetAsString("1");
    log.failuresLeft = 1;
    // MessageOf returns the text the call raised. After the failure the state stays dsEdit and the
    // buffer keeps "1".
    EXPECT_EQ(MessageOf([&] { ds->Post(); }), "Update failed. Found 0 records");
    EXPECT_EQ(ds->State(), dsEdit);
    EXPECT_EQ(ds->FieldByName("A40")->AsString(), "1");
    EXPECT_EQ(ds->FieldByName("A40")->OldValue().AsString(), "2");
    // Cancel drops the buffer and shows the stored "2" again, proving the failed Post wrote
    // nothing.
    ds->Cancel();
    EXPECT_EQ(ds->State(), dsBrowse);
    EXPECT_EQ(ds->FieldByName("A40")->AsString(), "2");

    // Closing in edit state drops the change without reaching the updater.
    log.calls.clear();
    ds->Edit();
    ds->FieldByName("A40")->SetAsString("3");
    ds->Close();
    EXPECT_TRUE(log.calls.empty());
    EXPECT_EQ(ds->State(), dsInactive);
}

TEST(MemDataSet, PostErrorEventFailsOrRetries) {
    struct Case {
        TDataAction action;
        int failures;
        const char* expected;
        TDataSetState stateAfter;
        int eventCalls;
        size_t updaterCalls;
        int recordCount;
    };
    // For daFail with one failure, the event and the updater each run once, the state stays
    // dsInsert and nothing is stored. For daRetry with two failures, each failure triggers the
    // event, which retries. The third call succeeds, giving 2 events, 3 updater calls, one stored
    // row and no error.
    const Case cases[] = {
        {daFail, 1, "Update failed. Found 0 records", dsInsert, 1, 1, 0},
        {daRetry, 2, "(no error)", dsBrowse, 2, 3, 1},
    };
    for (const Case& c : cases) {
        TCallLog log;
        auto ds = MakeSettings(log);
        int eventCalls = 0;
        ds->OnPostError = [&](TDataSet&, EDatabaseError&, TDataAction& a) {
            ++eventCalls;
            a = c.action;
        };
        ds->Insert();
        ds->FieldByName("ROWNO")->SetAsString("7");
        log.failuresLeft = c.failures;
        EXPECT_EQ(MessageOf([&] { ds->Post(); }), c.expected);
        EXPECT_EQ(eventCalls, c.eventCalls);
        EXPECT_EQ(log.calls.size(), c.updaterCalls);
        EXPECT_EQ(ds->State(), c.stateAfter);
        EXPECT_EQ(ds->RecordCount(), c.recordCount);
    }
}

TEST(MemDataSet, AbortActionRaisesSilentAbort) {
    TCallLog log;
    auto ds = MakeSettings(log);
    // With daAbort, Post raises EAbort instead of the database error, and the row stays in insert
    // state, unstored.
    ds->OnPostError = [&](TDataSet&, EDatabaseError&, TDataAction& a) { a = daAbort; };
    ds->Insert();
    ds->FieldByName("ROWNO")->SetAsString("7");
    log.failuresLeft = 1;
    EXPECT_THROW(ds->Post(), EAbort);
    EXPECT_EQ(ds->State(), dsInsert);
    EXPECT_EQ(ds->RecordCount(), 0);
}

TEST(MemDataSet, FieldAndStateFailures) {
    TCallLog log;
    auto ds = MakeSettings(log);
    ds->Insert();
    ds->FieldByName("ROWNO")->SetAsString("0");
    ds->FieldByName("A40")->SetAsString("1");
    ds->Post();

    struct Case {
        const char* what;
        std::function<void()> action;
        const char* message;
    };
    // Only the field-level "set in browse" message lacks the "T: " prefix.
    const Case cases[] = {
        {"set in browse", [&] { ds->FieldByName("A40")->SetAsString("2"); }, "Dataset not in edit or insert mode"},
        {"post in browse", [&] { ds->Post(); }, "T: Dataset not in edit or insert mode"},
        {"unknown field", [&] { ds->FieldNamed(u"A41"); }, "T: Field 'A41' not found"},
        {"unknown field by name", [&] { ds->FieldByName("NOPE"); }, "T: Field 'NOPE' not found"},
    };
    // Each case must fail before anything changes. The two checks after the loop confirm the row
    // and the state are untouched.
    for (const Case& c : cases) EXPECT_EQ(MessageOf(c.action), c.message) << c.what;
    EXPECT_EQ(ds->FieldByName("A40")->AsString(), "1");  // nothing changed
    EXPECT_EQ(ds->State(), dsBrowse);

}

TEST(MemDataSet, ClosedDatasetRefusesEditing) {
    TCallLog log;
    auto ds = MakeSettings(log);
    ds->Close();
    // A closed dataset refuses Insert with its name as prefix, and no row is added.
    EXPECT_EQ(MessageOf([&] { ds->Insert(); }), "T: Cannot perform this operation on a closed dataset");
    EXPECT_EQ(ds->RecordCount(), 0);
}

TEST(MemDataSet, ReadOnlyDatasetAndReadOnlyField) {
    TCallLog log;
    auto ds = MakeSettings(log);
    ds->SetReadOnly(true);
    // The read-only dataset refuses Edit before leaving browse state. A read-only field is refused
    // on its own, even in insert state.
    EXPECT_EQ(MessageOf([&] { ds->Edit(); }), "T: Cannot modify a read-only dataset");
    EXPECT_EQ(ds->State(), dsBrowse);
    ds->SetReadOnly(false);
    ds->Insert();
    ds->FieldByName("A40")->SetReadOnly(true);
    EXPECT_EQ(MessageOf([&] { ds->FieldByName("A40")->SetAsString("x"); }), "Field 'A40' cannot be modified");
}

TEST(MemDataSet, RequiredFieldLeftNullFailsBeforeTheUpdaterIsCalled) {
    TCallLog log;
    auto ds = MakeSettings(log);
    ds->Insert();
    ds->FieldByName("A40")->SetAsString("1");
    // The required check runs before the updater, so the log stays empty and the row is not
    // stored.
    EXPECT_EQ(MessageOf([&] { ds->Post(); }), "Field 'ROWNO' must have a value");
    EXPECT_TRUE(log.calls.empty());
    EXPECT_EQ(ds->State(), dsInsert);
    EXPECT_EQ(ds->RecordCount(), 0);
}

TEST(MemDataSet, TextIsCutToTheFieldSizeAndConvertedThroughTheAnsiCodePage) {
    // The expected outputs depend on a UTF-8 ANSI code page, so other code pages skip rather than
    // fail.
    if (!AnsiCodePageIsUtf8())
        GTEST_SKIP() << "the cases are written for a UTF-8 ANSI code page; this one is " << AnsiCodePageName();
    struct Case {
        TFieldType type;
        std::string in;
        std::string out;
    };
    // The ANSI code page of the tests is UTF-8: Turkish letters are one
    // character each in a wide field and two bytes each in an 8-bit one.
    const Case cases[] = {
        {ftWideString, "1", "1"},
        {ftWideString, "0123456789ABC", "0123456789"},
        {ftWideString, "ŞĞİşğıŞĞİşğı", "ŞĞİşğıŞĞİş"},
        {ftWideString, "", ""},
        {ftString, "0123456789ABC", "0123456789"},
        {ftString, "", ""},
    };
    // A wide field counts characters, so 12 Turkish letters are cut to 10. The ftString cases use
    // ASCII only, where bytes and characters match.
    for (const Case& c : cases) {
        TCallLog log;
        auto ds = MakeSettings(log, c.type);
        ds->Insert();
        ds->FieldByName("ROWNO")->SetAsString(c.in);
        EXPECT_EQ(ds->FieldByName("ROWNO")->AsString(), c.out) << c.in;
        // An empty text is a value, not null.
        EXPECT_FALSE(ds->FieldByName("ROWNO")->IsNull());
        EXPECT_TRUE(ds->FieldByName("A40")->IsNull());
        ds->Post();
        EXPECT_EQ(ds->FieldByName("ROWNO")->AsString(), c.out);
    }
}

TEST(MemDataSet, CancelOfInsertReturnsToTheRowBeforeAndDeleteReachesTheUpdater) {
    TCallLog log;
    auto ds = MakeSettings(log);
    // Append adds each row at the end, giving the order a, b, c.
    for (const char* v : {"a", "b", "c"}) {
        ds->Append();
        ds->FieldByName("ROWNO")->SetAsString(v);
        ds->Post();
    }
    EXPECT_EQ(ds->RecordCount(), 3);
    ds->First();
    EXPECT_EQ(ds->FieldByName("ROWNO")->AsString(), "a");
    ds->Next();
    EXPECT_EQ(ds->FieldByName("ROWNO")->AsString(), "b");
    ds->Insert();
    ds->FieldByName("ROWNO")->SetAsString("x");
    // Cancelling the insert removes the unposted row and returns to "b", the row that was current
    // before.
    ds->Cancel();
    EXPECT_EQ(ds->FieldByName("ROWNO")->AsString(), "b");
    EXPECT_EQ(ds->RecordCount(), 3);

    // Insert places the new row before the current one.
    ds->Insert();
    ds->FieldByName("ROWNO")->SetAsString("x");
    ds->Post();
    std::vector<std::string> order;
    for (ds->First(); !ds->Eof(); ds->Next()) order.push_back(ds->FieldByName("ROWNO")->AsString());
    EXPECT_EQ(order, (std::vector<std::string>{"a", "x", "b", "c"}));

    log.calls.clear();
    ds->First();
    // Delete reaches the updater as a delete. Afterwards the next row, "x", becomes current and
    // three rows remain.
    ds->Delete();
    ASSERT_EQ(log.calls.size(), 1u);
    EXPECT_EQ(log.calls[0].substr(0, 6), "delete");
    EXPECT_EQ(ds->RecordCount(), 3);
    EXPECT_EQ(ds->FieldByName("ROWNO")->AsString(), "x");
}

TEST(MemDataSet, LocalUpdateKeepsChangesInMemoryOnly) {
    TCallLog log;
    auto ds = MakeSettings(log);
    // With local update on, Post stores the row without calling the updater.
    ds->SetLocalUpdate(true);
    ds->Insert();
    ds->FieldByName("ROWNO")->SetAsString("0");
    ds->Post();
    EXPECT_TRUE(log.calls.empty());
    EXPECT_EQ(ds->RecordCount(), 1);
}

// A memo field's values live in blob objects, so an edit works on a copy. Cancel must leave
// "first" intact, and Post must store "second".
TEST(MemDataSet, ComplexValuesOfAnEditCopyNeverTouchTheStoredRow) {
    TCallLog log;
    TTestDataSet ds(log);
    ds.FieldDefs().Add("ID", ftInteger);
    ds.FieldDefs().Add("NOTE", ftWideMemo);
    ds.Open();
    ds.Insert();
    ds.FieldByName("ID")->SetAsInteger(1);
    ds.FieldByName("NOTE")->SetAsString("first");
    ds.Post();
    EXPECT_EQ(ds.FieldByName("NOTE")->AsString(), "first");

    ds.Edit();
    ds.FieldByName("NOTE")->SetAsString("changed");
    EXPECT_EQ(ds.FieldByName("NOTE")->OldValue().AsString(), "first");
    ds.Cancel();
    EXPECT_EQ(ds.FieldByName("NOTE")->AsString(), "first");

    ds.Edit();
    ds.FieldByName("NOTE")->SetAsString("second");
    ds.Post();
    EXPECT_EQ(ds.FieldByName("NOTE")->AsString(), "second");
    EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 1);
    ds.Edit();
    ds.FieldByName("NOTE")->SetAsString("left open");
    ds.Close();  // the edit copy's values are released with it
}
