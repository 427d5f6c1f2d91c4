// The update statements as text: the MySQL generator and the dataset service
// over a dataset whose columns a test describes the way the record set
// would (names, types, table, key and auto-increment flags). No server.
#include "data/mysql/MyServices.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "data/common/CRAccessRecordSet.h"
#include "data/common/CRAccessSQL.h"
#include "data/common/DBAccessDataSet.h"
#include "data/mysql/MyClassesRecordset.h"
#include "data/mysql/MyClassesSQL.h"

namespace orvane {
namespace {

// Describes one column the way a record set would report it; TTestDataSet turns each one into a
// TMySQLFieldDesc, so these defaults give a plain ten-character string column of table AYAR that
// is neither key nor auto-increment.
struct TColumn {
    std::string Name;
    uint16_t Type = itWideString;
    int Length = 10;
    // Key alone marks a non-primary key column; the descriptor's isKey is Key or Primary, so a
    // primary column is always a key column as well.
    bool Key = false;
    bool Primary = false;
    bool AutoIncrement = false;
    // The name must match an entry of the dataset's table list, because the constructor looks the
    // column's table info up by this name.
    std::string Table = "AYAR";  // empty: a column without a table
    uint8_t MySQLType = 253;     // VAR_STRING
    // Copied to isTimestamp; the row-version tests set it together with a timestamp MySQLType.
    bool TimestampFlag = false;
};

// Forward declaration; TTestService only needs the name.
class TTestDataSet;

// The service of the test dataset: the table list and the options come from
// the test instead of a query.
class TTestService : public TCustomMyDataSetService {
public:
    // Keeps a reference to the table list owned by TTestDataSet, so the service must not outlive
    // that dataset.
    TTestService(TMemDataSet& dataSet, TCRTablesInfo& tables) : TCustomMyDataSetService(dataSet), FTables(tables) {}

    // Hands the generator the list built in the TTestDataSet constructor instead of one parsed
    // from a query.
    TCRTablesInfo* TablesInfo() const override { return &FTables; }
    bool QuoteNames() const override { return Quote; }
    bool SetFieldsReadOnly() const override { return FieldsReadOnly; }
    std::string KeyFieldsOption() const override { return KeyFieldsText; }
    std::string UpdatingTableOption() const override { return UpdatingTableText; }
    // The same name the dataset gives itself, so error texts such as "T: Key field 'NOPE' not
    // found" carry it.
    std::string DataSetName() const override { return "T"; }
    bool FullRefresh() const override { return FullRefreshOn; }
    std::string DataSetSQL() const override { return SQL; }

    // Tests set these public fields before Open, since the options are read while the dataset
    // opens and its fields are laid out.
    bool Quote = false;
    bool FieldsReadOnly = true;
    bool FullRefreshOn = false;
    std::string SQL;
    std::string KeyFieldsText;
    std::string UpdatingTableText;

private:
    // Not owned: it refers to the TTestDataSet's FTables.
    TCRTablesInfo& FTables;
};

// A dataset over a plain store laid out from the test's columns. Rows are
// added with LocalUpdate on, so that nothing is posted anywhere.
class TTestDataSet : public TMemDataSet {
public:
    // Builds the table list first, then one field descriptor per column linked to its table's
    // info. The service is only made later through CreateDataSetService, where it receives the
    // same list.
    explicit TTestDataSet(const std::vector<TColumn>& columns, const std::vector<std::string>& tables = {"AYAR"})
        : FTables(NewMyTablesInfo()) {
        SetName("T");
        for (const std::string& t : tables) {
            TCRTableInfo* info = FTables->Add();
            info->SetTableName(t);
        }
        TMemData& d = Data();
        // Auto init is off so that the descriptors added below become the fields, rather than
        // fields laid out by the store on its own.
        d.SetAutoInitFields(false);
        for (const TColumn& c : columns) {
            auto f = std::make_unique<TMySQLFieldDesc>();
            f->name = c.Name;
            f->baseName = c.Name;
            f->dataType = c.Type;
            f->length = uint16_t(c.Length);
            // Size follows from type and length together; the memo, blob and integer columns in
            // the tests pass length 0.
            f->size = DataTypeSize(c.Type, c.Length);
            f->isKey = c.Key || c.Primary;
            f->autoIncrement = c.AutoIncrement;
            f->isPrimary = c.Primary;
            f->mySQLType = c.MySQLType;
            f->isTimestamp = c.TimestampFlag;
            // A column whose Table is empty keeps no table info, which the service then treats as
            // outside the updating table.
            if (!c.Table.empty()) f->tableInfo = FTables->Items(FTables->FindByName(c.Table));
            d.Fields().Add(std::move(f));
        }
        // Must come after every descriptor has been added, so that the store's layout covers all
        // the columns.
        d.InitFields();
    }

    // The cast holds only because CreateDataSetService below makes a TTestService.
    TTestService& Service() { return static_cast<TTestService&>(DataSetService()); }
    TCRTablesInfo& Tables() { return *FTables; }

    // Adds a row (nullptr-like empty optional = NULL) without posting it.
    void AddRow(const std::vector<const char*>& values) {
        // LocalUpdate keeps Post from reaching the service, so the row enters the store as already
        // saved and later edits are compared against it.
        SetLocalUpdate(true);
        Append();
        // Only the given values are set; a nullptr entry or a column beyond the vector leaves the
        // field NULL.
        for (size_t i = 0; i < values.size(); ++i)
            if (values[i]) Fields()[int(i)]->SetAsString(values[i]);
        Post();
        SetLocalUpdate(false);
    }

protected:
    // Field definitions come from the descriptors laid out in the constructor.
    bool FieldDefsFromStore() const override { return true; }
    std::unique_ptr<TDataSetService> CreateDataSetService() override {
        return std::make_unique<TTestService>(*this, *FTables);
    }

private:
    std::unique_ptr<TCRTablesInfo> FTables;
};

// With keyed true ROWNO is the primary key (Key stays false, Primary takes keyed); with false
// neither column is a key and the generator has to fall back on other columns.
std::vector<TColumn> Road(bool keyed = true) {
    return {TColumn{"ROWNO", itWideString, 10, false, keyed}, TColumn{"A40", itWideString, 10}};
}

std::vector<std::string> Names(const TDAParams& params) {
    std::vector<std::string> names;
    for (int i = 0; i < params.Count(); ++i) names.push_back(params[i]->Name);
    return names;
}

// Marker positions are one-based offsets into the built text, which is why the first test looks at
// Text[p - 1].
std::vector<int> Positions(TCustomMySQLGenerator& g) {
    std::vector<int> positions;
    for (int i = 0; i < g.ParamsInfo().Count(); ++i) positions.push_back(g.MarkerPosition(i));
    return positions;
}

struct TGenerated {
    std::string Text;
    std::vector<std::string> Params;
    std::vector<int> Positions;
    std::vector<bool> Old;
};

// Builds one statement into a fresh TDAParams and then reads the generator's ParamsInfo, which
// describes the most recent build only; so positions and Old flags have to be taken before
// anything else builds on the same generator.
TGenerated Generate(TTestDataSet& ds, TStatementType type, bool modifiedOnly = true, int index = -1) {
    TDAParams params;
    TCustomMySQLGenerator& g = ds.Service().MySQLGenerator();
    TGenerated r;
    r.Text = g.BuildChangeStatement(type, modifiedOnly, index, &params);
    r.Params = Names(params);
    r.Positions = Positions(g);
    for (int i = 0; i < g.ParamsInfo().Count(); ++i) r.Old.push_back(g.ParamsInfo()[i]->Old);
    return r;
}

// Edits the first row, setting the given fields by name.
void EditRow(TTestDataSet& ds, const std::vector<std::pair<std::string, const char*>>& values) {
    // Leaves the row in edit state without posting it, so the generator sees the old values beside
    // the pending new ones.
    ds.First();
    ds.Edit();
    for (const auto& [name, value] : values) {
        // A null value clears the field to NULL, while InsertRow simply skips it.
        if (value) ds.FieldByName(name)->SetAsString(value);
        else ds.FieldByName(name)->Clear();
    }
}

void InsertRow(TTestDataSet& ds, const std::vector<std::pair<std::string, const char*>>& values) {
    // The new row stays in insert state; fields not named keep NULL.
    ds.Insert();
    for (const auto& [name, value] : values)
        if (value) ds.FieldByName(name)->SetAsString(value);
}

// --- the road's statements

TEST(MySQLGenerator, UpdateOfTheSettingsRowIsFiveLinesWithMarkersAt27And47) {
    // ROWNO is the primary key, so it alone forms the WHERE clause and A40, the only changed
    // field, forms the SET list.
    TTestDataSet ds(Road());
    ds.Open();
    ds.AddRow({"0", "0"});
    EditRow(ds, {{"A40", "1"}});
    TGenerated r = Generate(ds, stUpdate);
    // Tracing the text: "UPDATE AYAR" plus CRLF gives 13 characters, "SET" plus CRLF 18, "  A40 =
    // " 26, so the first ? is character 27; the CRLF, "WHERE", CRLF and "  ROWNO = " bring it to
    // 46, so the second ? is 47.
    EXPECT_EQ(r.Text, "UPDATE AYAR\r\nSET\r\n  A40 = ?\r\nWHERE\r\n  ROWNO = ?");
    EXPECT_EQ(r.Params, (std::vector<std::string>{"A40", "Old_ROWNO"}));
    // The key parameter takes the row's old value, so the row is found even when its key has been
    // changed.
    EXPECT_EQ(r.Old, (std::vector<bool>{false, true}));
    EXPECT_EQ(r.Positions, (std::vector<int>{27, 47}));
    for (int p : r.Positions) EXPECT_EQ(r.Text[size_t(p - 1)], '?');
}

TEST(MySQLGenerator, InsertOfTheSettingsRowIsFourLinesWithMarkersAt46And49) {
    TTestDataSet ds(Road());
    ds.Open();
    InsertRow(ds, {{"ROWNO", "0"}, {"A40", "1"}});
    TGenerated r = Generate(ds, stInsert);
    // "INSERT INTO AYAR" plus CRLF is 18 characters, "  (ROWNO, A40)" plus CRLF 34, "VALUES" plus
    // CRLF 42, "  (" 45, so the markers sit at 46 and, after ", ", at 49.
    EXPECT_EQ(r.Text, "INSERT INTO AYAR\r\n  (ROWNO, A40)\r\nVALUES\r\n  (?, ?)");
    // Inserted values are new values, so no Old_ prefix appears.
    EXPECT_EQ(r.Params, (std::vector<std::string>{"ROWNO", "A40"}));
    EXPECT_EQ(r.Old, (std::vector<bool>{false, false}));
    EXPECT_EQ(r.Positions, (std::vector<int>{46, 49}));
}

TEST(MySQLGenerator, UnchangedValuesGiveNoStatementAndNoParameters) {
    struct Case {
        const char* Name;
        std::vector<const char*> Row;
        std::vector<std::pair<std::string, const char*>> Set;
    } cases[] = {
        {"same text", {"0", "1"}, {{"A40", "1"}, {"ROWNO", "0"}}},
        {"null stays null", {"0", nullptr}, {{"A40", nullptr}}},
        {"nothing set", {"0", "1"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TTestDataSet ds(Road());
        ds.Open();
        ds.AddRow(c.Row);
        EditRow(ds, c.Set);
        // A stale entry placed beforehand shows that a build with nothing to write still empties
        // the target list.
        TDAParams params;
        params.Add("stale", ptInput);
        EXPECT_EQ(ds.Service().SQLGenerator().BuildChangeStatement(stUpdate, true, -1, &params), "");
        EXPECT_EQ(params.Count(), 0);
    }
}

TEST(MySQLGenerator, NullAndValueCountAsChanged) {
    struct Case {
        const char* Name;
        const char* Old;
        const char* New;  // nullptr: set to NULL
    } cases[] = {{"value to null", "1", nullptr}, {"null to value", nullptr, "1"}, {"null to empty", nullptr, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TTestDataSet ds(Road());
        ds.Open();
        ds.AddRow({"0", c.Old});
        EditRow(ds, {{"A40", c.New}});
        EXPECT_EQ(Generate(ds, stUpdate).Text, "UPDATE AYAR\r\nSET\r\n  A40 = ?\r\nWHERE\r\n  ROWNO = ?");
    }
}

// --- conditions

TEST(MySQLGenerator, KeylessTableComparesEveryColumnAndOldNullGivesIsNull) {
    {
        // Without a key or auto-increment column the WHERE clause compares every non-blob column
        // by its old value.
        TTestDataSet ds(Road(false));
        ds.Open();
        ds.AddRow({"0", "0"});
        EditRow(ds, {{"A40", "1"}});
        TGenerated r = Generate(ds, stUpdate);
        EXPECT_EQ(r.Text, "UPDATE AYAR\r\nSET\r\n  A40 = ?\r\nWHERE\r\n  ROWNO = ? AND A40 = ?");
        EXPECT_EQ(r.Params, (std::vector<std::string>{"A40", "Old_ROWNO", "Old_A40"}));
        EXPECT_EQ(r.Old, (std::vector<bool>{false, true, true}));
    }
    {
        TTestDataSet ds(Road(false));
        ds.Open();
        // An old NULL turns into IS NULL with no marker, which leaves the update with two
        // parameters instead of three.
        ds.AddRow({"0", nullptr});
        EditRow(ds, {{"A40", "1"}});
        TGenerated r = Generate(ds, stUpdate);
        EXPECT_EQ(r.Text, "UPDATE AYAR\r\nSET\r\n  A40 = ?\r\nWHERE\r\n  ROWNO = ? AND A40 IS NULL");
        EXPECT_EQ(r.Params, (std::vector<std::string>{"A40", "Old_ROWNO"}));
    }
}

// Each case builds a DELETE, whose text is only the table and the row condition, so the chosen
// condition is all that differs between them.
TEST(MySQLGenerator, WhereClauseChoosesKeysThenAutoIncrementThenNonBlobColumns) {
    struct Case {
        const char* Name;
        std::vector<TColumn> Columns;
        const char* Where;
    } cases[] = {
        {"primary key only, other keys dropped",
         {TColumn{"ROWNO", itWideString, 10, true, true}, TColumn{"A40", itWideString, 10, true}, TColumn{"B", itInteger, 0, false, false, true}},
         "ROWNO = ?"},
        {"non-primary keys (unique, multiple) together",
         {TColumn{"ROWNO", itWideString, 10, true}, TColumn{"A40", itWideString, 10, true}, TColumn{"B", itInteger}},
         "ROWNO = ? AND A40 = ?"},
        {"auto-increment without key", {TColumn{"ROWNO", itWideString, 10}, TColumn{"A40", itWideString, 10}, TColumn{"B", itInteger, 0, false, false, true}},
         "B = ?"},
        {"no key: memo columns left out",
         {TColumn{"ROWNO", itWideString, 10}, TColumn{"A40", itWideString, 10}, TColumn{"M", itWideMemo, 0}},
         "ROWNO = ? AND A40 = ?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TTestDataSet ds(c.Columns);
        // With this flag off the auto-increment column B is not made read-only, so it stays among
        // the columns the generator works with.
        ds.Service().SetProp(TDADataSetService::prReadOnlyAutoInc, false);
        ds.Open();
        // Every column gets "5", memo included, so every column would be a candidate for the
        // condition.
        std::vector<const char*> row(c.Columns.size(), "5");
        ds.AddRow(row);
        EditRow(ds, {{"A40", "6"}});
        TGenerated r = Generate(ds, stDelete);
        EXPECT_EQ(r.Text, std::string("DELETE FROM AYAR\r\nWHERE\r\n  ") + c.Where);
    }
}

TEST(MySQLGenerator, NothingToFindTheRowByFailsWithKeyFieldsNotFound) {
    // Memo and blob columns are never compared and there is neither key nor auto-increment column,
    // so no column is left to find the row by.
    TTestDataSet ds({TColumn{"M", itWideMemo, 0}, TColumn{"B", itBlob, 0}});
    ds.Open();
    ds.AddRow({"x", "y"});
    ds.First();
    TDAParams params;
    try {
        ds.Service().SQLGenerator().BuildChangeStatement(stDelete, true, -1, &params);
        FAIL() << "no error";
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Key fields not found");
    }
}

// --- options

TEST(MySQLGenerator, UpdateAllFieldsWritesEveryDataFieldAndNullsInInsert) {
    {
        TTestDataSet ds(Road());
        ds.Open();
        ds.AddRow({"0", "0"});
        EditRow(ds, {{"A40", "1"}});
        TGenerated r = Generate(ds, stUpdate, false);
        EXPECT_EQ(r.Text, "UPDATE AYAR\r\nSET\r\n  ROWNO = ?, A40 = ?\r\nWHERE\r\n  ROWNO = ?");
        EXPECT_EQ(r.Params, (std::vector<std::string>{"ROWNO", "A40", "Old_ROWNO"}));
    }
    {
        TTestDataSet ds(Road());
        ds.Open();
        // Only ROWNO is assigned: with modifiedOnly the INSERT lists just that column, without it
        // A40 is written too as NULL.
        InsertRow(ds, {{"ROWNO", "0"}});
        EXPECT_EQ(Generate(ds, stInsert, true).Text, "INSERT INTO AYAR\r\n  (ROWNO)\r\nVALUES\r\n  (?)");
        TGenerated all = Generate(ds, stInsert, false);
        EXPECT_EQ(all.Text, "INSERT INTO AYAR\r\n  (ROWNO, A40)\r\nVALUES\r\n  (?, ?)");
        // The same text as the insert of both columns, hence the same 46 and 49.
        EXPECT_EQ(all.Positions, (std::vector<int>{46, 49}));
    }
}

// The backticks shift the markers: "UPDATE `AYAR`" plus CRLF is 15 characters, with "SET" and CRLF
// 20, "  `A40` = " 30, giving 31; the CRLF, "WHERE", CRLF and "  `ROWNO` = " reach 52, giving 53.
TEST(MySQLGenerator, QuoteNamesPutsTableColumnsAndParameterNamesInBackticks) {
    TTestDataSet ds(Road());
    ds.Service().Quote = true;
    ds.Open();
    ds.AddRow({"0", "0"});
    EditRow(ds, {{"A40", "1"}});
    TGenerated r = Generate(ds, stUpdate);
    EXPECT_EQ(r.Text, "UPDATE `AYAR`\r\nSET\r\n  `A40` = ?\r\nWHERE\r\n  `ROWNO` = ?");
    EXPECT_EQ(r.Params, (std::vector<std::string>{"`A40`", "`Old_ROWNO`"}));
    EXPECT_EQ(r.Positions, (std::vector<int>{31, 53}));
}

// A space and a non-ASCII letter make the generator quote a name even with QuoteNames off;
// parameter names are quoted the same way.
TEST(MySQLGenerator, NamesThatNeedQuotesGetThemWithoutQuoteNames) {
    // The table name is given already quoted both in the list and in each column, so the column's
    // table lookup finds it.
    TTestDataSet ds({TColumn{"ROW NO", itWideString, 10, true, true, false, "`my table`"},
                     TColumn{"Şube", itWideString, 10, false, false, false, "`my table`"}},
                    {"`my table`"});
    ds.Open();
    ds.AddRow({"0", "0"});
    EditRow(ds, {{"Şube", "1"}});
    TGenerated r = Generate(ds, stUpdate);
    EXPECT_EQ(r.Text, "UPDATE `my table`\r\nSET\r\n  `Şube` = ?\r\nWHERE\r\n  `ROW NO` = ?");
    EXPECT_EQ(r.Params, (std::vector<std::string>{"`Şube`", "`Old_ROW NO`"}));
}

TEST(MySQLGenerator, WithoutTargetParamsMarkersAreNamed) {
    TTestDataSet ds(Road());
    ds.Open();
    ds.AddRow({"0", "0"});
    EditRow(ds, {{"A40", "1"}});
    TCustomMySQLGenerator& g = ds.Service().MySQLGenerator();
    // Without a target list the markers are written as named markers and ParamsInfo is left empty.
    EXPECT_EQ(g.BuildChangeStatement(stUpdate, true), "UPDATE AYAR\r\nSET\r\n  A40 = :A40\r\nWHERE\r\n  ROWNO = :Old_ROWNO");
    EXPECT_EQ(g.ParamsInfo().Count(), 0);
}

TEST(MySQLGenerator, BatchIndexPrefixesParameterNames) {
    TTestDataSet ds(Road());
    ds.Open();
    ds.AddRow({"0", "0"});
    EditRow(ds, {{"A40", "1"}});
    // A non-negative index puts P_<index>_ in front of every parameter name, the Old_ ones
    // included.
    TGenerated r = Generate(ds, stUpdate, true, 2);
    EXPECT_EQ(r.Params, (std::vector<std::string>{"P_2_A40", "P_2_Old_ROWNO"}));
}

TEST(MySQLGenerator, DatabasePrefixFromTheFromListIsKept) {
    TTestDataSet ds(Road());
    // Setting the full name on the MySQL table info carries the database prefix into the
    // statement.
    static_cast<TMyTableInfo*>(ds.Tables().Items(0))->SetTableNameFull("vavurozovudu.AYAR");
    ds.Open();
    InsertRow(ds, {{"ROWNO", "0"}, {"A40", "1"}});
    EXPECT_EQ(Generate(ds, stInsert).Text, "INSERT INTO vavurozovudu.AYAR\r\n  (ROWNO, A40)\r\nVALUES\r\n  (?, ?)");
}

// --- lock, refresh, row version

TEST(MySQLGenerator, LockStatementSelectsTheRowForUpdateOrInShareMode) {
    // A lock needs only the row condition, so no field is edited; ds.First() makes the added row
    // current.
    TTestDataSet ds(Road());
    ds.Open();
    ds.AddRow({"0", "0"});
    ds.First();
    TGenerated r = Generate(ds, stLock);
    EXPECT_EQ(r.Text, "SELECT * FROM AYAR\r\nWHERE\r\n  ROWNO = ?\r\nFOR UPDATE");
    // "SELECT * FROM AYAR" plus CRLF is 20 characters, "WHERE" plus CRLF 27, "  ROWNO = " 37, so
    // the single marker is 38.
    EXPECT_EQ(r.Positions, (std::vector<int>{38}));
    // The lock type is read when the statement is built, so switching it between two builds
    // changes the closing clause.
    ds.Service().SetLockType(mltLockInShareMode);
    EXPECT_EQ(Generate(ds, stLock).Text, "SELECT * FROM AYAR\r\nWHERE\r\n  ROWNO = ?\r\nLOCK IN SHARE MODE");
}

TEST(MySQLGenerator, RefreshSelectsTheTableColumnsUnderAliases) {
    TTestDataSet ds(Road());
    ds.Open();
    ds.AddRow({"0", "0"});
    ds.First();
    TGenerated r = Generate(ds, stRefresh);
    // Columns are aliased by their position in the field list, _0 and _1.
    EXPECT_EQ(r.Text, "SELECT ROWNO AS _0, A40 AS _1 FROM AYAR\r\nWHERE\r\n  ROWNO = ?");
    EXPECT_EQ(r.Params, (std::vector<std::string>{"ROWNO"}));
    // A refresh looks the row up by its current key, so the parameter is ROWNO, not Old_ROWNO.
    EXPECT_EQ(r.Old, (std::vector<bool>{false}));
}

// With FullRefresh the row condition is merged into the dataset's own SQL instead of a generated
// SELECT, and the text keeps named markers while the parameter list still gets ROWNO.
TEST(MySQLGenerator, FullRefreshAddsTheRowsConditionsToTheDatasetsOwnSelect) {
    struct Case {
        const char* Name;
        std::string Select;
        std::string Expected;
    } cases[] = {
        {"without WHERE", "Select ROWNO, A40 From AYAR",
         "Select ROWNO, A40 From AYAR\r\nWHERE\r\n  ROWNO = :ROWNO"},
        {"WHERE with OR, ORDER BY after it",
         "Select ROWNO, A40 From AYAR Where ROWNO = '0' or A40 = 'order by' Order By ROWNO",
         "Select ROWNO, A40 From AYAR Where (ROWNO = '0' or A40 = 'order by')\r\n  AND\r\n  ROWNO = :ROWNO\r\nOrder By ROWNO"},
        {"clause keywords inside brackets and comments",
         "Select ROWNO, (Select max(x) From y Where z = 1) m From AYAR /* where */ Limit 5",
         "Select ROWNO, (Select max(x) From y Where z = 1) m From AYAR\r\nWHERE\r\n  ROWNO = :ROWNO\r\nLimit 5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TTestDataSet ds(Road());
        ds.Service().FullRefreshOn = true;
        ds.Service().SQL = c.Select;
        ds.Open();
        ds.AddRow({"0", "0"});
        ds.First();
        TGenerated r = Generate(ds, stRefresh);
        EXPECT_EQ(r.Text, c.Expected);
        EXPECT_EQ(r.Params, (std::vector<std::string>{"ROWNO"}));
    }
}

// Unlike the plain column in the "same text" case above, a memo counts as written whenever it was
// assigned, even with unchanged text; left untouched it stays out of SET.
TEST(MySQLGenerator, BlobIsInTheUpdateOnlyWhenItsContentChanged) {
    std::vector<TColumn> columns = {TColumn{"ROWNO", itWideString, 10, true, true}, TColumn{"A40", itWideString, 10},
                                    TColumn{"M", itWideMemo, 0}};
    struct Case {
        const char* Name;
        const char* A40;
        const char* M;
        std::string Set;
    } cases[] = {
        {"memo untouched", "1", nullptr, "A40 = ?"},
        {"memo written with the same text", "1", "text", "A40 = ?, M = ?"},
        {"memo changed", nullptr, "other", "M = ?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TTestDataSet ds(columns);
        ds.Open();
        ds.AddRow({"0", "0", "text"});
        std::vector<std::pair<std::string, const char*>> set;
        if (c.A40) set.emplace_back("A40", c.A40);
        if (c.M) set.emplace_back("M", c.M);
        EditRow(ds, set);
        EXPECT_EQ(Generate(ds, stUpdate).Text, "UPDATE AYAR\r\nSET\r\n  " + c.Set + "\r\nWHERE\r\n  ROWNO = ?");
    }
}

TEST(MySQLGenerator, RefreshQuickAndCheckDeletedStatements) {
    std::vector<TColumn> columns = {TColumn{"ROWNO", itWideString, 10, true, true}, TColumn{"A40", itWideString, 10}};
    TTestDataSet ds(columns);
    ds.Open();
    ds.AddRow({"0", "0"});
    ds.First();
    // Checking for deleted rows selects only the key columns of the whole table, with no row
    // condition.
    EXPECT_EQ(Generate(ds, stRefreshCheckDeleted).Text, "SELECT ROWNO FROM AYAR");
    // No row-version column (and no record set that saw one): refused.
    try {
        Generate(ds, stRefreshQuick);
        FAIL() << "no error";
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Timestamp field required");
    }
}

// TS is a flagged timestamp column; with prCheckRowVersion on it joins the row condition.
TEST(MySQLGenerator, CheckRowVersionAddsTheTimestampOrEveryOtherColumn) {
    std::vector<TColumn> columns = {TColumn{"ROWNO", itWideString, 10, true, true}, TColumn{"A40", itWideString, 10},
                                    TColumn{"TS", itInteger, 0, false, false, false, "AYAR", 7, true}};
    {
        TTestDataSet ds(columns);
        ds.Service().SetProp(TDADataSetService::prCheckRowVersion, true);
        ds.Open();
        ds.AddRow({"0", "0", "20240102"});
        EditRow(ds, {{"A40", "1"}});
        EXPECT_EQ(Generate(ds, stUpdate).Text, "UPDATE AYAR\r\nSET\r\n  A40 = ?\r\nWHERE\r\n  ROWNO = ? AND TS = ?");
    }
    {
        TTestDataSet ds(columns);
        ds.Service().SetProp(TDADataSetService::prCheckRowVersion, true);
        ds.Open();
        // When the row's TS is NULL the condition also compares A40 and tests TS with IS NULL.
        ds.AddRow({"0", "0", nullptr});
        EditRow(ds, {{"A40", "1"}});
        EXPECT_EQ(Generate(ds, stDelete).Text, "DELETE FROM AYAR\r\nWHERE\r\n  ROWNO = ? AND A40 = ? AND TS IS NULL");
    }
}

// --- failures

TEST(MySQLGenerator, StatementTypesItDoesNotBuildFailWithBadStatementType) {
    TTestDataSet ds(Road());
    ds.Open();
    ds.AddRow({"0", "0"});
    ds.First();
    // The generator builds only change, lock and refresh statements; each of these three types is
    // refused.
    for (TStatementType t : {stQuery, stCustom, stBatchUpdate}) {
        TDAParams params;
        try {
            ds.Service().SQLGenerator().BuildChangeStatement(t, true, -1, &params);
            ADD_FAILURE() << "no error for " << int(t);
        } catch (const EDatabaseError& e) {
            EXPECT_STREQ(e.what(), "Bad statement type");
        }
    }
}

TEST(MySQLGenerator, TableInfoWithoutNameFails) {
    TTestDataSet ds(Road());
    ds.Open();
    ds.AddRow({"0", "0"});
    // The name is emptied after Open, so the failure comes from building the statement, not from
    // opening.
    ds.Tables().Items(0)->SetTableName("");
    ds.First();
    try {
        ds.Service().SQLGenerator().BuildChangeStatement(stDelete, true);
        FAIL() << "no error";
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "TableInfo name must be provided");
    }
}

TEST(MySQLGenerator, NoUpdatingTableGivesNoStatement) {
    // An empty table list and a column without a table leave no updating table, and the insert
    // builds to an empty string instead of failing.
    TTestDataSet ds({TColumn{"X", itInteger, 0, false, false, false, ""}}, {});
    // Keeps X writable, so the insert has a field to set.
    ds.Service().FieldsReadOnly = false;
    ds.Open();
    InsertRow(ds, {{"X", "1"}});
    EXPECT_EQ(ds.Service().UpdatingTableIndex(), -1);
    EXPECT_EQ(Generate(ds, stInsert).Text, "");
}

// --- the service

TEST(MyDataSetService, UpdatingTableIsTheFirstTableOrTheNamedOne) {
    // Index is the expected UpdatingTableIndex, Added whether the named table had to be added to
    // the list, and a non-empty Error the text Open must throw.
    struct Case {
        const char* Name;
        std::vector<std::string> Tables;
        std::string Option;
        int Index;
        bool Added;
        std::string Error;
    } cases[] = {
        {"first of the list", {"AYAR", "B"}, "", 0, false, ""},
        {"named", {"AYAR", "B"}, "b", 1, false, ""},
        {"unknown", {"AYAR"}, "X", -1, false, "Wrong UpdatingTable value - table X is unknown"},
        {"empty list, named: added", {}, "AYAR", 0, true, ""},
        {"empty list, no name", {}, "", -1, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TTestDataSet ds({TColumn{"X", itInteger, 0, false, false, false, ""}}, c.Tables);
        ds.Service().UpdatingTableText = c.Option;
        if (c.Error.empty()) {
            ds.Open();
            EXPECT_EQ(ds.Service().UpdatingTableIndex(), c.Index);
            EXPECT_EQ(ds.Service().UpdatingTableAdded(), c.Added);
        } else {
            try {
                ds.Open();
                ADD_FAILURE() << "no error";
            } catch (const EDatabaseError& e) {
                EXPECT_EQ(std::string(e.what()), c.Error);
            }
        }
    }
}

// AYAR is the updating table here: NAME belongs to table B and N has no table, so both fall
// outside it.
TEST(MyDataSetService, ReadOnlyFieldsAreThoseOutsideTheUpdatingTable) {
    std::vector<TColumn> columns = {TColumn{"ROWNO", itWideString, 10, true, true}, TColumn{"A40", itWideString, 10},
                                    TColumn{"NAME", itWideString, 10, false, false, false, "B"},
                                    TColumn{"N", itInteger, 0, false, false, false, ""},
                                    TColumn{"ID", itInteger, 0, false, false, true}};
    {
        TTestDataSet ds(columns, {"AYAR", "B"});
        ds.Open();
        TTestService& s = ds.Service();
        EXPECT_FALSE(ds.FieldByName("ROWNO")->ReadOnly());
        EXPECT_FALSE(ds.FieldByName("A40")->ReadOnly());
        EXPECT_TRUE(ds.FieldByName("NAME")->ReadOnly());
        EXPECT_TRUE(ds.FieldByName("N")->ReadOnly());
        // the base flag makes auto-increment fields read-only; the MySQL
        // provider clears it (they stay writable then)
        EXPECT_TRUE(ds.FieldByName("ID")->ReadOnly());
        EXPECT_EQ(ds.FieldByName("ID")->AutoGenerateValue(), arAutoInc);
        EXPECT_EQ(ds.FieldByName("A40")->AutoGenerateValue(), arNone);
        std::vector<std::string> data;
        // DataFields holds only columns of the updating table, read-only auto-increment ID
        // included, and leaves NAME and N out.
        for (TFieldDesc* f : s.DataFields()) data.push_back(f->name);
        EXPECT_EQ(data, (std::vector<std::string>{"ROWNO", "A40", "ID"}));
        EXPECT_EQ(s.IdentityField()->name, "ID");
        EXPECT_TRUE(s.HasWritableFields());
    }
    {
        TTestDataSet ds(columns, {"AYAR", "B"});
        // With this flag off ID stays writable.
        ds.Service().SetProp(TDADataSetService::prReadOnlyAutoInc, false);
        ds.Open();
        EXPECT_FALSE(ds.FieldByName("ID")->ReadOnly());
    }
    {
        TTestDataSet ds(columns, {"AYAR", "B"});
        // With FieldsReadOnly off nothing becomes read-only, and DataFields adds N, which has no
        // table, but still leaves out NAME from table B.
        ds.Service().FieldsReadOnly = false;
        ds.Open();
        EXPECT_FALSE(ds.FieldByName("NAME")->ReadOnly());
        std::vector<std::string> data;
        for (TFieldDesc* f : ds.Service().DataFields()) data.push_back(f->name);
        EXPECT_EQ(data, (std::vector<std::string>{"ROWNO", "A40", "N", "ID"}));
    }
}

TEST(MyDataSetService, KeyFieldsOptionNamesTheKey) {
    TTestDataSet ds(Road(false));
    // Names match regardless of case, the space after the semicolon is dropped, and the order of
    // the option is kept.
    ds.Service().KeyFieldsText = "a40; rowno";
    ds.Open();
    std::vector<std::string> keys;
    for (TFieldDesc* f : ds.Service().KeyFields()) keys.push_back(f->name);
    EXPECT_EQ(keys, (std::vector<std::string>{"A40", "ROWNO"}));

    TTestDataSet bad(Road(false));
    bad.Service().KeyFieldsText = "ROWNO;NOPE";
    bad.Open();
    // An unknown name is not reported at Open but when KeyFields is asked for, with the dataset's
    // name before the message.
    try {
        bad.Service().KeyFields();
        FAIL() << "no error";
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "T: Key field 'NOPE' not found");
    }
}

TEST(MyDataSetService, RowVersionFieldIsTheForemostFlaggedTimestampElseTheLast) {
    // Seven is the MySQLType every row-version column in these tests gets; flag sets isTimestamp.
    auto ts = [](const char* name, bool flag) { return TColumn{name, itDateTime, 0, false, false, false, "AYAR", 7, flag}; };
    struct Case {
        const char* Name;
        std::vector<TColumn> Columns;
        const char* Expected;
    } cases[] = {
        {"none flagged: the last", {ts("T1", false), ts("T2", false)}, "T2"},
        {"the foremost flagged", {ts("T1", false), ts("T2", true), ts("T3", true)}, "T2"},
        {"no timestamp", {TColumn{"A40"}}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TTestDataSet ds(c.Columns);
        ds.Open();
        TFieldDesc* f = ds.Service().TimestampField();
        if (c.Expected) {
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(f->name, c.Expected);
        } else {
            EXPECT_EQ(f, nullptr);
        }
    }
}

}  // namespace
}  // namespace orvane
