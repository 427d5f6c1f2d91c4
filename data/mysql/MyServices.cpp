/*
 * Generates MySQL statements and supplies the MySQL-specific dataset service and updater of the
 * update layer. The generator writes statement text into several builders, and each parameter
 * marker is recorded as a builder and an offset. MarkerPosition later turns that pair into a
 * character position in the joined text, and the updater passes every position to the command. The
 * service picks the key columns and the row-version column from the result's column descriptions,
 * and the generator reads both when it builds row-version conditions, quick refreshes and lock
 * statements.
 */
#include "data/mysql/MyServices.h"

#include "data/common/CRAccessSQL.h"
#include "data/common/DAErrors.h"
#include "data/common/DBAccessDataSet.h"
#include "data/mysql/MyClassesCommand.h"
#include "data/mysql/MyClassesRecordset.h"
#include "data/mysql/MyClassesSQL.h"
#include "runtime/DateUtils.h"
#include "runtime/SysUtils.h"

namespace orvane {

namespace {

constexpr const char* CRLF = "\r\n";

// Returns nullptr when the field description is not a MySQL one, so callers must check the result
// before dereferencing it.
const TMySQLFieldDesc* MyDesc(const TFieldDesc* field) { return dynamic_cast<const TMySQLFieldDesc*>(field); }

// Compares pointers, not names, so it finds only the very description objects held in the list.
bool Contains(const std::vector<TFieldDesc*>& list, const TFieldDesc* field) {
    for (const TFieldDesc* f : list)
        if (f == field) return true;
    return false;
}

// "YYYY-MM-DD HH:NN:SS" of a date-time value (days since 30 December 1899).
std::string DateTimeLiteral(double value) {
    // The milliseconds are decoded but never written, so the literal has whole-second precision.
    // For example, 1.5 gives '1899-12-31 12:00:00', quotes included.
    int year, month, day, hour, minute, second, msec;
    DecodeDate(value, year, month, day);
    DecodeTime(value, hour, minute, second, msec);
    return Format("'%.4d-%.2d-%.2d %.2d:%.2d:%.2d'",
                  {Arg(year), Arg(month), Arg(day), Arg(hour), Arg(minute), Arg(second)});
}

}  // namespace

// ---------------------------------------------------------------------------
// TCustomMySQLGenerator

TCustomMySQLGenerator::TCustomMySQLGenerator(TCustomMyDataSetService& service)
    : TDASQLGenerator(service), FMyService(service) {}

// Adds the lengths of the builders that come before the marker's builder, then adds the marker's
// 0-based offset plus one. For example, with a 20-character header and a 10-character middle, a
// marker at offset 3 of the next builder is at position 34. The result is only valid after the
// text is complete, because later appends change the builder lengths.
int TCustomMySQLGenerator::MarkerPosition(int index) const {
    auto* info = dynamic_cast<const TMyParamInfo*>(FParamsInfo.Items(index));
    Assert(info != nullptr, "Assertion failure");
    size_t position = 0;
    for (int kind = bkHeader; kind <= bkFooter; ++kind) {
        const AnsiStringBuilder& sb = Builder(TBuilderKind(kind));
        if (&sb == info->SB) break;
        position += sb.Length();
    }
    return int(position + info->Offset + 1);
}

// Keeps a pointer to the builder rather than to a position, because the builder's absolute start
// is only known once all the builders are filled.
std::unique_ptr<TDAParamInfo> TCustomMySQLGenerator::NewParamInfo(TBuilderKind builder, size_t offset) {
    auto info = std::make_unique<TMyParamInfo>();
    info->SB = &Builder(builder);
    info->Offset = offset;
    return info;
}

std::string TCustomMySQLGenerator::TableName() const {
    // The name as the FROM list wrote it, so that a database prefix given
    // there is kept.
    auto* my = dynamic_cast<const TMyTableInfo*>(FTableInfo);
    // Falls back to the plain table name when the table info is not MySQL's or has no full name.
    std::string name = my && !my->TableNameFull().empty() ? my->TableNameFull() : FTableInfo->TableName();
    return FService.SQLInfo().NormalizeObjectName(name, QuoteNames(), false);
}

void TCustomMySQLGenerator::GenerateConditions(TStatementType statementType,
                                               const std::vector<TFieldDesc*>& keyFields,
                                               const std::vector<TFieldDesc*>& dataFields, int index) {
    // Without row-version checking, and for INSERT, lock and refresh statements, only the base
    // class's key conditions are written.
    if (!FMyService.CheckRowVersion() || (statementType != stUpdate && statementType != stDelete)) {
        GenerateKeyConditions(statementType, keyFields, dataFields, index);
        return;
    }
    // The row must still be the version that was read: its key, and its
    // row-version column or, without one, every other comparable column.
    for (TFieldDesc* f : keyFields) AppendCondition(*f, statementType, index);
    TFieldDesc* timestamp = FMyService.TimestampField();
    // A row-version value that is null cannot match with an equality test, so the other columns
    // are compared instead.
    if (timestamp && !IsNull(*timestamp, true)) {
        AppendCondition(*timestamp, statementType, index);
    } else {
        for (TFieldDesc* f : dataFields)
            if (!f->IsBlob() && !Contains(keyFields, f)) AppendCondition(*f, statementType, index);
    }
    // Throws when no condition was written at all, for example when there are no keys and every
    // data column is a blob.
    if (Builder(bkConditions).Length() == 0) throw EDatabaseError("Key fields not found");
}

void TCustomMySQLGenerator::GenerateLockSQL(const std::vector<TFieldDesc*>& keyFields,
                                            const std::vector<TFieldDesc*>& dataFields, int index) {
    AnsiStringBuilder& header = Builder(bkHeader);
    header.Append("SELECT * FROM ");
    header.Append(FTableInfo->TableName());
    AnsiStringBuilder& middle = Builder(bkMiddle);
    middle.Append(CRLF);
    middle.Append("WHERE");
    middle.Append(CRLF);
    middle.Append("  ");
    // The conditions go to their own builder, which lies between the middle and the footer, so the
    // lock clause is appended after them.
    GenerateConditions(stLock, keyFields, dataFields, index);
    AnsiStringBuilder& footer = Builder(bkFooter);
    footer.Append(CRLF);
    // Any lock type other than share mode yields FOR UPDATE.
    footer.Append(FMyService.LockType() == mltLockInShareMode ? "LOCK IN SHARE MODE" : "FOR UPDATE");
}

void TCustomMySQLGenerator::GenerateRefreshQuickSQL(const std::vector<TFieldDesc*>&,
                                                    const std::vector<TFieldDesc*>&) {
    // Rows changed since the newest row version the dataset has seen.
    TFieldDesc* timestamp = FMyService.TimestampField();
    double newest = 0;
    // Throws when there is no row-version column or the service cannot report the newest value it
    // has seen.
    if (!timestamp || !FMyService.NewestTimestamp(newest)) throw EDatabaseError("Timestamp field required");
    AnsiStringBuilder& header = Builder(bkHeader);
    header.Append("SELECT ");
    AppendRefreshSelectList(header, RefreshFields());
    AnsiStringBuilder& middle = Builder(bkMiddle);
    middle.Append(" FROM ");
    middle.Append(TableName());
    middle.Append(CRLF);
    middle.Append("WHERE");
    middle.Append(CRLF);
    middle.Append("  ");
    AnsiStringBuilder& conditions = Builder(bkConditions);
    conditions.Append(FieldName(*timestamp));
    conditions.Append(" >= ");
    // Uses >= rather than >, so rows with the same second as the newest seen row come back again.
    // This matters because the literal drops milliseconds.
    conditions.Append(DateTimeLiteral(newest));
}

void TCustomMySQLGenerator::GenerateRefreshCheckDeletedSQL(const std::vector<TFieldDesc*>& keyFields,
                                                           const std::vector<TFieldDesc*>&) {
    // The keys of the rows that still exist; a row of the dataset whose key
    // is missing here was deleted by someone else.
    if (keyFields.empty()) throw EDatabaseError("Key fields not found");
    AnsiStringBuilder& header = Builder(bkHeader);
    header.Append("SELECT ");
    // The key columns are joined by commas. No WHERE clause is written, so every row of the table
    // is returned.
    for (size_t i = 0; i < keyFields.size(); ++i) {
        if (i > 0) header.Append(", ");
        header.Append(FieldName(*keyFields[i]));
    }
    AnsiStringBuilder& middle = Builder(bkMiddle);
    middle.Append(" FROM ");
    middle.Append(TableName());
}

std::unique_ptr<TParser> TCustomMySQLGenerator::CreateParser(const std::string& text) const {
    return std::make_unique<TMyParser>(text);
}

// ---------------------------------------------------------------------------
// TCustomMyDataSetService

TCustomMyDataSetService::TCustomMyDataSetService(TMemDataSet& dataSet) : TDADataSetService(dataSet) {}

std::unique_ptr<TDASQLGenerator> TCustomMyDataSetService::CreateSQLGenerator() {
    return std::make_unique<TCustomMySQLGenerator>(*this);
}

std::unique_ptr<TDataSetUpdater> TCustomMyDataSetService::CreateDataSetUpdater() {
    return std::make_unique<TCustomMyDataSetUpdater>(*this);
}

std::unique_ptr<TSQLInfo> TCustomMyDataSetService::CreateSQLInfo() const { return std::make_unique<TMySQLInfo>(); }

void TCustomMyDataSetService::SetProp(int prop, const Variant& value) {
    // Only CheckRowVersion is stored here; every other property is passed on to the base service.
    if (prop == prCheckRowVersion) {
        FCheckRowVersion = value.AsBoolean();
        return;
    }
    TDADataSetService::SetProp(prop, value);
}

void TCustomMyDataSetService::GetProp(int prop, Variant& value) const {
    if (prop == prCheckRowVersion) {
        value = FCheckRowVersion;
        return;
    }
    TDADataSetService::GetProp(prop, value);
}

// Returns false and leaves value untouched when the data is not a MySQL record set or there is no
// updating table.
bool TCustomMyDataSetService::NewestTimestamp(double& value) const {
    auto* recordSet = dynamic_cast<const TMySQLRecordset*>(&Data());
    TCRTableInfo* table = UpdatingTableInfo();
    if (!recordSet || !table) return false;
    value = recordSet->MaxTimestamp(table);
    return true;
}

void TCustomMyDataSetService::CloseCursor() {
    TDADataSetService::CloseCursor();
    // Cleared so that nothing uses a column of the closed cursor until FlagReadOnlyFields chooses
    // again.
    FTimestampField = nullptr;
}

std::vector<TFieldDesc*> TCustomMyDataSetService::CollectKeyFields() {
    // A non-blank KeyFields option overrides the server's column flags.
    if (!Trim(KeyFieldsOption()).empty()) return KeyFieldsFromOption();
    // Columns the server flags as part of some key; when any of them belongs
    // to the primary key, the primary key alone identifies the row.
    std::vector<TFieldDesc*> keys;
    bool anyPrimary = false;
    for (TFieldDesc* f : DataDescs()) {
        // Only columns of the updating table can go into its WHERE clause.
        if (!f->isKey || !IsUpdatingTableField(*f)) continue;
        keys.push_back(f);
        const TMySQLFieldDesc* my = MyDesc(f);
        if (my && my->isPrimary) anyPrimary = true;
    }
    // For example, with id flagged as primary and code as a unique key, only id is returned.
    // Without any primary column, every flagged column is returned.
    if (!anyPrimary) return keys;
    std::vector<TFieldDesc*> primary;
    for (TFieldDesc* f : keys)
        if (MyDesc(f)->isPrimary) primary.push_back(f);
    return primary;
}

void TCustomMyDataSetService::FlagReadOnlyFields() {
    // The choice runs after the base class flags read-only fields, so it happens each time the
    // fields are flagged.
    TDADataSetService::FlagReadOnlyFields();
    ChooseTimestampField();
}

void TCustomMyDataSetService::ChooseTimestampField() {
    FTimestampField = nullptr;
    const std::vector<TFieldDesc*>& fields = DataFields();
    // Walks the columns from last to first. Any flagged TIMESTAMP column replaces the current
    // choice, while an unflagged one is kept only if nothing was chosen yet. For example, with A,
    // B*, C*, D (* = flagged), the walk sets D, then C, then B, and ends on B.
    for (auto it = fields.rbegin(); it != fields.rend(); ++it) {
        const TMySQLFieldDesc* my = MyDesc(*it);
        if (!my || my->mySQLType != MYSQL_TYPE_TIMESTAMP) continue;
        if (!FTimestampField || my->isTimestamp) FTimestampField = *it;
    }
}

// ---------------------------------------------------------------------------
// TCustomMyDataSetUpdater

TCustomMyDataSetUpdater::TCustomMyDataSetUpdater(TCustomMyDataSetService& service)
    : TDADataSetUpdater(service), FMyService(service) {}

void TCustomMyDataSetUpdater::SetMarkerPositions(TStatementType statementType, TCRCommand& command,
                                                 bool generated) {
    // Positions exist only for generated text of these four statement kinds. A user's own SQL text
    // has no recorded markers.
    bool positioned = generated && (statementType == stInsert || statementType == stUpdate ||
                                    statementType == stDelete || statementType == stLock);
    // Setting the keep flag clears the positions of the previous text and
    // keeps these when the command takes the text at execution; clearing it
    // lets the next text be scanned for positions of its own.
    command.SetOption(TMySQLCommand::prKeepParamPositions, positioned);
    if (!positioned) return;
    TCustomMySQLGenerator& generator = FMyService.MySQLGenerator();
    // The positions are added in the generator's parameter order, which is the order in which the
    // markers were recorded.
    for (int i = 0; i < generator.ParamsInfo().Count(); ++i)
        command.SetOption(TMySQLCommand::prAddParamPosition, generator.MarkerPosition(i));
}

void TCustomMyDataSetUpdater::StoreInsertId() {
    TFieldDesc* identity = FMyService.IdentityField();
    TCustomDAConnection* connection = DADataSet().Connection();
    // Nothing is written when there is no auto-increment field or no open connection.
    if (!identity || !connection || !connection->IConnection()) return;
    int64_t id = connection->IConnection()->GetNumberedValue(TCRConnection::prLastInsertId).AsInt64();
    // A zero id means the statement did not produce an auto-increment value, so the field keeps
    // what the record already holds.
    if (id == 0) return;
    // Written straight into the record being posted: the field may be
    // read-only for the user, but the server's value belongs there.
    FMyService.Data().PutFieldAsVariant(identity->fieldNo, FMyService.NewRecBuf(), Variant(id));
}

}  // namespace orvane
