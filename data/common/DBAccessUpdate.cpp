/*
 * Builds INSERT, UPDATE, DELETE and refresh SQL for a dataset's updating table, then runs it to
 * write a record's changes back or to read the row again. TDASQLGenerator writes each clause into
 * its own string builder and joins them in array order. For each marker it writes, it adds a
 * parameter and records which field and which record buffer (old or new) feeds it.
 * TDADataSetService gives the generator the dataset's options, record buffers and updating table,
 * and caches the key, data and identity field lists until CloseCursor clears them.
 * TDADataSetUpdater prefers a user statement and otherwise asks for a generated one. It binds
 * parameters from the generator's recorded info or by name, executes the statement and checks the
 * rows affected. A refresh is read through a provider record set and copied into the edit buffer
 * or the stored row.
 */
#include "data/common/DBAccessUpdate.h"

#include <algorithm>
#include <cstring>

#include "data/common/CRAccessCommand.h"
#include "data/common/CRAccessRecordSet.h"
#include "data/common/CRAccessSQL.h"
#include "data/common/CRParser.h"
#include "data/common/DAErrors.h"
#include "data/common/DBAccessDataSet.h"
#include "data/common/FieldTypeInfo.h"
#include "runtime/SysUtils.h"

namespace orvane {

namespace {

// Line break placed between clauses, so generated statements read as several lines.
constexpr const char* CRLF = "\r\n";

// The statement types the generator builds.
constexpr TStatementTypes GeneratedTypes = {stInsert, stUpdate, stDelete, stLock, stRefresh,
                                            stRefreshQuick, stRefreshCheckDeleted};

}  // namespace

// ---------------------------------------------------------------------------
// TDASQLGenerator

TDASQLGenerator::TDASQLGenerator(TDADataSetService& service) : FService(service) {
    // Every slot gets its builder at construction, so Clear, Builder and AssembleText use the
    // pointers without null checks.
    for (auto& b : FBuilders) b = std::make_unique<AnsiStringBuilder>(100);
}

TDASQLGenerator::~TDASQLGenerator() = default;

// Drops the cached buffers and table info so that each build reads the current ones from the
// service. FParams is not reset here; BuildChangeStatement sets it right after calling Clear.
void TDASQLGenerator::Clear() {
    for (auto& b : FBuilders) b->SetLength(0);
    FOldRecBuf = nullptr;
    FNewRecBuf = nullptr;
    FTableInfo = nullptr;
    FParamsInfo.Clear();
}

// The total is reserved first so the text is built with one allocation. The statement is the
// builders' pieces joined in array order, with empty builders adding nothing.
std::string TDASQLGenerator::AssembleText() const {
    std::string text;
    size_t total = 0;
    for (const auto& b : FBuilders) total += b->Length();
    text.reserve(total);
    for (const auto& b : FBuilders) text.append(b->View());
    return text;
}

bool TDASQLGenerator::QuoteNames() const { return FService.QuoteNames(); }

std::string TDASQLGenerator::TableName() const {
    // FTableInfo must already be set by BuildChangeStatement; the name is normalized and quoted as
    // the QuoteNames option asks.
    return FService.SQLInfo().NormalizeObjectName(FTableInfo->TableName(), QuoteNames(), false);
}

std::string TDASQLGenerator::FieldName(const TFieldDesc& field) const {
    const TSQLInfo& info = FService.SQLInfo();
    // A provider descriptor knows its base column and how to write it in SQL; other descriptors
    // fall back to baseName, then name.
    if (auto* cr = dynamic_cast<const TCRFieldDesc*>(&field)) return cr->BaseNameSQL(info, QuoteNames());
    // A descriptor of a plain store (no provider): its name is the column's.
    const std::string& name = field.baseName.empty() ? field.name : field.baseName;
    // Quoted when the option asks for it or when the SQL info says the name needs it. An unquoted
    // name goes out as it stands.
    return QuoteNames() || info.NeedsQuoting(name) ? info.Quote(name) : name;
}

// Fetched once per build and cached until Clear, so every marker of one statement reads the same
// buffer.
const uint8_t* TDASQLGenerator::OldRecBuf() {
    if (!FOldRecBuf) FOldRecBuf = FService.OldRecBuf();
    Assert(FOldRecBuf != nullptr, "Assertion failure");  // a statement needs a current record
    return FOldRecBuf;
}

const uint8_t* TDASQLGenerator::NewRecBuf() {
    if (!FNewRecBuf) FNewRecBuf = FService.NewRecBuf();
    Assert(FNewRecBuf != nullptr, "Assertion failure");
    return FNewRecBuf;
}

bool TDASQLGenerator::IsNull(const TFieldDesc& field, bool old) {
    // old picks the record as it was read, otherwise the record being posted.
    return FService.Data().GetNull(field.fieldNo, old ? OldRecBuf() : NewRecBuf());
}

// Compares the old and new record buffers of one field. UPDATE uses this to leave unchanged
// columns out when only modified fields are written.
bool TDASQLGenerator::IsModified(const TFieldDesc& field) {
    TData& data = FService.Data();
    const uint8_t* oldRec = OldRecBuf();
    const uint8_t* newRec = NewRecBuf();
    if (field.IsBlob()) {
        // An edit works on its own copy of every blob, so the objects always
        // differ: a blob counts as changed when it was written to, or when
        // the record holds another blob with other content.
        bool oldNull = data.GetNull(field.fieldNo, oldRec);
        bool newNull = data.GetNull(field.fieldNo, newRec);
        // One side NULL and the other not is a change, whatever the blob objects hold.
        if (oldNull != newNull) return true;
        // Both NULL: unchanged.
        if (newNull) return false;
        auto* oldBlob = static_cast<TBlob*>(TData::GetFieldRef(field, oldRec));
        auto* newBlob = static_cast<TBlob*>(TData::GetFieldRef(field, newRec));
        // Writing to the edit's blob marks it modified, which is enough without comparing bytes.
        if (newBlob && newBlob->Modified()) return true;
        // Same object and not written to: unchanged.
        if (oldBlob == newBlob) return false;
        if (!oldBlob || !newBlob) return true;
        // Two blob objects: the content decides, byte by byte.
        return oldBlob->AsBytes() != newBlob->AsBytes();
    }
    // Non-blob fields: any non-zero comparison result counts as a change.
    return data.CompareFields(oldRec, newRec, field.fieldNo) != 0;
}

// Receives the builder and the offset where the marker starts; this version ignores both and
// returns empty info for AppendParamMarker to fill.
std::unique_ptr<TDAParamInfo> TDASQLGenerator::NewParamInfo(TBuilderKind builder, size_t offset) {
    (void)builder;
    (void)offset;
    return std::make_unique<TDAParamInfo>();
}

// Writes one parameter marker and, when a params collection is attached, adds its parameter and
// info in the same step. For example, field ID with old=true and index 2 is named P_2_Old_ID; with
// index -1 and old=false it is just ID.
void TDASQLGenerator::AppendParamMarker(TBuilderKind builder, TFieldDesc& field, bool old, int index,
                                        TStatementType statementType) {
    std::string prefix = old ? "Old_" : "";
    if (index >= 0) prefix = "P_" + std::to_string(index) + "_" + prefix;
    std::string name = prefix + field.name;
    const TSQLInfo& sqlInfo = FService.SQLInfo();
    // Whether to quote is tested on the field name, but the quotes wrap the whole prefixed name.
    if (QuoteNames() || sqlInfo.NeedsQuoting(field.name)) name = sqlInfo.Quote(name);

    AnsiStringBuilder& sb = Builder(builder);
    // The marker's start, taken before anything is appended, is what NewParamInfo receives.
    size_t offset = sb.Length();
    // A refresh statement that reuses the dataset's own SELECT keeps named
    // markers, because the dataset's parameters are scanned with them.
    bool positional = FParams != nullptr &&
                      (statementType != stRefresh ||
                       (!FService.DataSetHasParams() && !FService.FullRefresh()));
    // For example, an UPDATE built with params gets "?". A refresh of a dataset with FullRefresh
    // set gets ":ID". Without params every marker is named.
    if (positional) {
        sb.Append('?');
    } else {
        sb.Append(':');
        sb.Append(name);
    }
    // Without a params collection only the text is built and no info is recorded.
    if (!FParams) return;

    // FParams and FParamsInfo grow in step; both were emptied at the start of the build. So info i
    // always describes parameter i, and BindChangeParams binds by that index.
    FParams->Add(name, ptInput);
    std::unique_ptr<TDAParamInfo> info = NewParamInfo(builder, offset);
    info->Field = FService.FieldOf(field);
    info->FieldDesc = &field;
    info->Old = old;
    info->ParamIndex = index;
    FParamsInfo.Add(std::move(info));
}

// Appends "column = marker" or "column IS NULL" to the WHERE conditions, joined by AND.
void TDASQLGenerator::AppendCondition(TFieldDesc& field, TStatementType statementType, int index) {
    AnsiStringBuilder& sb = Builder(bkConditions);
    if (sb.Length() > 0) sb.Append(" AND ");
    sb.Append(FieldName(field));
    // A row is found by the values it had when it was read. A refresh looks
    // for the row as the dataset holds it now, unless cached updates keep the
    // values it was read with. The NULL test looks at the value the marker
    // would carry, so that "= NULL" (which matches nothing) is never sent.
    bool old = statementType != stRefresh || FService.CachedUpdates();
    if (!IsNull(field, old)) {
        sb.Append(" = ");
        AppendParamMarker(bkConditions, field, old, index, statementType);
    } else {
        sb.Append(" IS NULL");
    }
}

// Picks how a row is found. Configured or flagged key fields come first, then the identity field,
// then every non-blob data field. Blobs are left out of the last choice because their values are
// not compared in SQL here.
void TDASQLGenerator::GenerateKeyConditions(TStatementType statementType,
                                            const std::vector<TFieldDesc*>& keyFields,
                                            const std::vector<TFieldDesc*>& dataFields, int index) {
    if (!keyFields.empty()) {
        for (TFieldDesc* f : keyFields) AppendCondition(*f, statementType, index);
        return;
    }
    if (TFieldDesc* identity = FService.IdentityField()) {
        AppendCondition(*identity, statementType, index);
        return;
    }
    for (TFieldDesc* f : dataFields)
        if (!f->IsBlob()) AppendCondition(*f, statementType, index);
    // Reached only without keys and without identity. It fails when there are no data fields or
    // every data field is a blob, since both leave the conditions empty.
    if (dataFields.empty() || Builder(bkConditions).Length() == 0)
        throw EDatabaseError("Key fields not found");
}

// Builds the WHERE conditions that every statement type routes through; here it builds the key
// conditions alone.
void TDASQLGenerator::GenerateConditions(TStatementType statementType,
                                         const std::vector<TFieldDesc*>& keyFields,
                                         const std::vector<TFieldDesc*>& dataFields, int index) {
    GenerateKeyConditions(statementType, keyFields, dataFields, index);
}

// Fills the column list and the VALUES list in parallel builders. When only modified fields are
// wanted, fields NULL in the new record are left out. For example, with A set and B NULL this
// gives "INSERT INTO T\r\n  (A)\r\nVALUES\r\n  (?)".
void TDASQLGenerator::GenerateInsertSQL(const std::vector<TFieldDesc*>& dataFields,
                                        bool modifiedFieldsOnly, int index) {
    AnsiStringBuilder& fields = Builder(bkFields);
    AnsiStringBuilder& values = Builder(bkFieldParams);
    for (TFieldDesc* f : dataFields) {
        if (modifiedFieldsOnly && IsNull(*f, false)) continue;
        // The separator goes into both builders, because each marker is written to the
        // field-params builder and not to the fields builder.
        if (fields.Length() > 0) {
            fields.Append(", ");
            values.Append(", ");
        }
        fields.Append(FieldName(*f));
        AppendParamMarker(bkFieldParams, *f, false, index, stInsert);
    }
    AnsiStringBuilder& header = Builder(bkHeader);
    header.Append("INSERT INTO ");
    header.Append(TableName());
    header.Append(CRLF);
    header.Append("  (");
    AnsiStringBuilder& middle = Builder(bkMiddle);
    middle.Append(")");
    middle.Append(CRLF);
    middle.Append("VALUES");
    middle.Append(CRLF);
    middle.Append("  (");
    Builder(bkFooter).Append(")");
}

// Writes "col = marker" for each data field, or each changed one, then the WHERE conditions. For
// example: "UPDATE T\r\nSET\r\n  A = ?\r\nWHERE\r\n  ID = ?".
void TDASQLGenerator::GenerateUpdateSQL(const std::vector<TFieldDesc*>& keyFields,
                                        const std::vector<TFieldDesc*>& dataFields,
                                        bool modifiedFieldsOnly, int index) {
    AnsiStringBuilder& fields = Builder(bkFields);
    for (TFieldDesc* f : dataFields) {
        if (modifiedFieldsOnly && !IsModified(*f)) continue;
        if (fields.Length() > 0) fields.Append(", ");
        fields.Append(FieldName(*f));
        fields.Append(" = ");
        AppendParamMarker(bkFields, *f, false, index, stUpdate);
    }
    // No header, middle or conditions are written, and no parameter was added, so AssembleText
    // returns an empty string. The updater treats that as no statement to run.
    if (fields.Length() == 0) return;  // nothing changed: no statement

    AnsiStringBuilder& header = Builder(bkHeader);
    header.Append("UPDATE ");
    header.Append(TableName());
    header.Append(CRLF);
    header.Append("SET");
    header.Append(CRLF);
    header.Append("  ");
    AnsiStringBuilder& middle = Builder(bkMiddle);
    middle.Append(CRLF);
    middle.Append("WHERE");
    middle.Append(CRLF);
    middle.Append("  ");
    GenerateConditions(stUpdate, keyFields, dataFields, index);
}

// DELETE needs only the header and the row's conditions; a row that cannot be found by keys,
// identity or data fields throws.
void TDASQLGenerator::GenerateDeleteSQL(const std::vector<TFieldDesc*>& keyFields,
                                        const std::vector<TFieldDesc*>& dataFields, int index) {
    AnsiStringBuilder& header = Builder(bkHeader);
    header.Append("DELETE FROM ");
    header.Append(TableName());
    header.Append(CRLF);
    header.Append("WHERE");
    header.Append(CRLF);
    header.Append("  ");
    GenerateConditions(stDelete, keyFields, dataFields, index);
}

void TDASQLGenerator::GenerateLockSQL(const std::vector<TFieldDesc*>&, const std::vector<TFieldDesc*>&,
                                      int) {
    throw EDatabaseError("Bad statement type");
}

// Top-level data fields of the updating table, in the dataset's field order. These are the columns
// the quick SELECT of a refresh reads.
std::vector<TFieldDesc*> TDASQLGenerator::RefreshFields() const {
    std::vector<TFieldDesc*> result;
    const TFieldDescs& fields = FService.Data().Fields();
    for (int i = 0; i < fields.Count(); ++i) {
        TFieldDesc* f = fields[i];
        if (f->HasParent() || f->kind != fdkData) continue;
        if (FService.IsUpdatingTableField(*f)) result.push_back(f);
    }
    return result;
}

// Each column is aliased "_" plus its field number less one. For example, fieldNo 3 becomes "_2",
// and CopyRefreshedValues maps "_2" back to field 3.
void TDASQLGenerator::AppendRefreshSelectList(AnsiStringBuilder& sb,
                                              const std::vector<TFieldDesc*>& fields) const {
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) sb.Append(", ");
        sb.Append(FieldName(*fields[i]));
        sb.Append(" AS _");
        sb.Append(std::to_string(fields[i]->fieldNo - 1));
    }
}

// The conditions come first because both branches need them. With neither FullRefresh nor a
// read-only dataset, the statement is a SELECT of the updating table's columns. Otherwise it is
// the dataset's own SQL narrowed to this row.
void TDASQLGenerator::GenerateRefreshSQL(const std::vector<TFieldDesc*>& keyFields,
                                         const std::vector<TFieldDesc*>& dataFields, int index) {
    GenerateConditions(stRefresh, keyFields, dataFields, index);
    if (!FService.FullRefresh() && !FService.DataSetReadOnly()) {
        AnsiStringBuilder& header = Builder(bkHeader);
        header.Append("SELECT ");
        AppendRefreshSelectList(header, RefreshFields());
        AnsiStringBuilder& middle = Builder(bkMiddle);
        middle.Append(" FROM ");
        middle.Append(TableName());
        if (!FTableInfo->TableAlias().empty()) {
            middle.Append(' ');
            middle.Append(FTableInfo->TableAlias());
        }
        middle.Append(CRLF);
        middle.Append("WHERE");
        middle.Append(CRLF);
        middle.Append("  ");
        return;
    }
    // The dataset's own SELECT with the row's conditions added to its WHERE
    // clause; the provider's generator knows where that clause goes.
    std::string conditions(Builder(bkConditions).View());
    std::string text = AddWhereConditions(FService.DataSetSQL(), std::string(CRLF) + "  " + conditions);
    // The whole statement now sits in the header; markers were written as
    // named markers, whose positions the command finds by scanning.
    for (auto& b : FBuilders) b->SetLength(0);
    Builder(bkHeader).Append(text);
}

void TDASQLGenerator::GenerateRefreshQuickSQL(const std::vector<TFieldDesc*>&, const std::vector<TFieldDesc*>&) {
    throw EDatabaseError("Bad statement type");
}

void TDASQLGenerator::GenerateRefreshCheckDeletedSQL(const std::vector<TFieldDesc*>&,
                                                     const std::vector<TFieldDesc*>&) {
    throw EDatabaseError("Bad statement type");
}

std::unique_ptr<TParser> TDASQLGenerator::CreateParser(const std::string& text) const {
    return std::make_unique<TSQLParser>(text);
}

// Adds the conditions to a SELECT. For example, "SELECT * FROM T WHERE A=1 OR B=2 ORDER BY C" with
// conditions "\r\n  ID = :ID" gives "SELECT * FROM T WHERE (A=1 OR B=2)\r\n  AND\r\n  ID =
// :ID\r\nORDER BY C", provided ORDER is among the parser's clause codes. Without a WHERE, the text
// gets "\r\nWHERE" and the conditions after the FROM list.
std::string TDASQLGenerator::AddWhereConditions(const std::string& sql,
                                                const std::string& conditions) const {
    // Find, at bracket depth 0 after the FROM list, the WHERE keyword and the
    // first clause that follows the conditions (GROUP, ORDER, ...). Only
    // lexemes count, so keywords inside strings, quoted names or comments
    // are never taken for clauses.
    std::unique_ptr<TParser> parser = CreateParser(sql);
    const std::vector<int>& clauses = parser->ClauseCodes();
    std::string lexeme;
    int depth = 0;
    bool afterFrom = false;
    size_t whereEnd = std::string::npos;   // just after WHERE
    size_t clauseStart = sql.size();        // where the clause after the conditions begins
    size_t lastEnd = 0;                     // end of the last lexeme before that clause
    // lastEnd follows each lexeme, so text is cut at the end of the last lexeme and not at
    // following whitespace.
    for (int code = parser->NextLexeme(lexeme); code != lcEnd; code = parser->NextLexeme(lexeme)) {
        if (lexeme == "(") ++depth;
        else if (lexeme == ")") --depth;
        // A FROM inside brackets, as in a subquery in the select list, does not start the outer
        // FROM list.
        if (depth == 0 && code == lxFROM) afterFrom = true;
        if (depth == 0 && afterFrom) {
            // Only the first top-level WHERE counts; the conditions start after its end.
            if (code == lxWHERE && whereEnd == std::string::npos) {
                whereEnd = parser->LexemePos() + parser->LexemeLength();
                lastEnd = whereEnd;
                continue;
            }
            if (code != lxWHERE && std::find(clauses.begin(), clauses.end(), code) != clauses.end()) {
                clauseStart = parser->LexemePos();
                break;
            }
            // A semicolon ends the statement, and it and any text after it go into the rest.
            if (code == lxSemicolon) {
                clauseStart = parser->LexemePos();
                break;
            }
        }
        lastEnd = parser->LexemePos() + parser->LexemeLength();
    }
    // If no clause or semicolon was found, clauseStart is still the text's length and the rest is
    // empty.
    std::string rest = sql.substr(clauseStart);
    std::string result;
    if (whereEnd != std::string::npos) {
        // The existing condition is bracketed so that an OR in it cannot
        // swallow the row's conditions.
        result = sql.substr(0, whereEnd) + " (" + Trim(sql.substr(whereEnd, lastEnd - whereEnd)) + ")" +
                 CRLF + "  AND" + conditions;
    } else {
        result = sql.substr(0, lastEnd) + CRLF + "WHERE" + conditions;
    }
    if (!rest.empty()) result += CRLF + rest;
    return result;
}

// Builds one statement of the given type for the current record and returns its text, or an empty
// string when there is nothing to run. The params collection, when given, is emptied and refilled
// with one parameter per marker. ParamsInfo then matches it until the next build.
std::string TDASQLGenerator::BuildChangeStatement(TStatementType statementType, bool modifiedFieldsOnly,
                                                  int index, TDAParams* params) {
    // Clear must run first so no clause or cached buffer from the last build leaks into this one.
    Clear();
    FParams = params;
    if (params) params->Clear();

    if (!GeneratedTypes.Contains(statementType)) throw EDatabaseError("Bad statement type");
    FTableInfo = FService.UpdatingTableInfo();
    // Without an updating table there is no statement; callers take the empty text to mean
    // "nothing done".
    if (!FTableInfo) return std::string();
    if (FTableInfo->TableName().empty()) throw EDatabaseError("TableInfo name must be provided");

    // References to the service's cached lists, which stay valid while the build runs.
    const std::vector<TFieldDesc*>& keyFields = FService.KeyFields();
    const std::vector<TFieldDesc*>& dataFields = FService.DataFields();
    switch (statementType) {
        case stInsert:
            GenerateInsertSQL(dataFields, modifiedFieldsOnly, index);
            break;
        case stUpdate:
            GenerateUpdateSQL(keyFields, dataFields, modifiedFieldsOnly, index);
            break;
        case stDelete:
            GenerateDeleteSQL(keyFields, dataFields, index);
            break;
        case stLock:
            GenerateLockSQL(keyFields, dataFields, index);
            break;
        case stRefresh:
            GenerateRefreshSQL(keyFields, dataFields, index);
            break;
        case stRefreshQuick:
            GenerateRefreshQuickSQL(keyFields, dataFields);
            break;
        case stRefreshCheckDeleted:
            GenerateRefreshCheckDeletedSQL(keyFields, dataFields);
            break;
        default:
            throw EDatabaseError("Bad statement type");
    }
    return AssembleText();
}

}  // namespace orvane

namespace orvane {

// ---------------------------------------------------------------------------
// TDADataSetService

TDADataSetService::TDADataSetService(TMemDataSet& dataSet) : TDataSetService(dataSet) {}

TDADataSetService::~TDADataSetService() = default;

// Created on first use and kept for the service's lifetime, so the ParamsInfo of the last build is
// still there when the updater binds.
TDASQLGenerator& TDADataSetService::SQLGenerator() {
    if (!FSQLGenerator) FSQLGenerator = CreateSQLGenerator();
    return *FSQLGenerator;
}

// Relies on Updater() holding the object that CreateDataSetUpdater made.
TDADataSetUpdater& TDADataSetService::DAUpdater() { return static_cast<TDADataSetUpdater&>(Updater()); }

std::unique_ptr<TDASQLGenerator> TDADataSetService::CreateSQLGenerator() {
    return std::make_unique<TDASQLGenerator>(*this);
}

std::unique_ptr<TDataSetUpdater> TDADataSetService::CreateDataSetUpdater() {
    return std::make_unique<TDADataSetUpdater>(*this);
}

std::unique_ptr<TSQLInfo> TDADataSetService::CreateSQLInfo() const { return std::make_unique<TSQLInfo>(); }

// Created on first use; the const method can set the member, which is mutable.
TSQLInfo& TDADataSetService::SQLInfo() const {
    if (!FSQLInfo) FSQLInfo = CreateSQLInfo();
    return *FSQLInfo;
}

// Only prReadOnlyAutoInc is kept here, and FlagReadOnlyFields reads it; every other property goes
// to the base service.
void TDADataSetService::SetProp(int prop, const Variant& value) {
    switch (prop) {
        case prReadOnlyAutoInc:
            FReadOnlyAutoInc = value.AsBoolean();
            break;
        default:
            TDataSetService::SetProp(prop, value);
    }
}

void TDADataSetService::GetProp(int prop, Variant& value) const {
    switch (prop) {
        case prReadOnlyAutoInc:
            value = FReadOnlyAutoInc;
            break;
        default:
            TDataSetService::GetProp(prop, value);
    }
}

// Resets the updating table and marks every cached field list unknown, so the next cursor computes
// them again.
void TDADataSetService::CloseCursor() {
    FUpdatingTableIndex = -1;
    FUpdatingTableAdded = false;
    FHasWritableFields = false;
    FKeyFields.clear();
    FDataFields.clear();
    FIdentityField = nullptr;
    FKeyFieldsKnown = FDataFieldsKnown = FIdentityFieldKnown = false;
}

// The order matters. CloseCursor clears stale caches, then the updating table is picked, then
// FlagReadOnlyFields runs, because it calls IsUpdatingTableField and DataFields, which read that
// table.
void TDADataSetService::PreInitCursor() {
    CloseCursor();
    PickUpdatingTable();
    FlagReadOnlyFields();
}

// Returns null for an unset index, a record set without table info, or an index past the table
// list.
TCRTableInfo* TDADataSetService::UpdatingTableInfo() const {
    TCRTablesInfo* tables = TablesInfo();
    if (FUpdatingTableIndex < 0 || !tables || FUpdatingTableIndex >= tables->Count()) return nullptr;
    return tables->Items(FUpdatingTableIndex);
}

// An empty UpdatingTable option picks the first table of the query. A name is looked up first as a
// table name, then as an alias, and an unknown name throws. A query with no tables but a named
// option gets a table info added for that name, and FUpdatingTableAdded records this.
void TDADataSetService::PickUpdatingTable() {
    FUpdatingTableIndex = -1;
    FUpdatingTableAdded = false;
    TCRTablesInfo* tables = TablesInfo();
    if (!tables) return;
    std::string name = SQLInfo().NormalizeObjectName(UpdatingTableOption(), false, false);
    if (tables->Count() > 0) {
        if (name.empty()) {
            FUpdatingTableIndex = 0;
            return;
        }
        int index = tables->FindByName(name);
        if (index < 0) index = tables->FindByAlias(name);
        if (index < 0) throw EDatabaseError(Format("Wrong UpdatingTable value - table %s is unknown", {Arg(name)}));
        FUpdatingTableIndex = index;
    } else if (!name.empty()) {
        TCRTableInfo* info = tables->Add();
        info->SetTableName(name);
        FUpdatingTableIndex = info->Index();
        FUpdatingTableAdded = true;
    }
}

// A descriptor that names its table belongs to the updating table only when it is the same table.
// Descriptors without a table count as writable unless SetFieldsReadOnly is on.
bool TDADataSetService::IsUpdatingTableField(const TFieldDesc& field) const {
    auto* cr = dynamic_cast<const TCRFieldDesc*>(&field);
    TCRTableInfo* table = cr ? cr->tableInfo : nullptr;
    if (table) return table == UpdatingTableInfo();
    return !SetFieldsReadOnly();
}

// Top-level data descriptors only; fields with a parent and non-data kinds are skipped.
std::vector<TFieldDesc*> TDADataSetService::DataDescs() const {
    std::vector<TFieldDesc*> result;
    const TFieldDescs& fields = Data().Fields();
    for (int i = 0; i < fields.Count(); ++i) {
        TFieldDesc* f = fields[i];
        if (!f->HasParent() && f->kind == fdkData) result.push_back(f);
    }
    return result;
}

// Computed once per cursor; CloseCursor makes it recompute.
const std::vector<TFieldDesc*>& TDADataSetService::KeyFields() {
    if (!FKeyFieldsKnown) {
        FKeyFields = CollectKeyFields();
        FKeyFieldsKnown = true;
    }
    return FKeyFields;
}

const std::vector<TFieldDesc*>& TDADataSetService::DataFields() {
    if (!FDataFieldsKnown) {
        FDataFields = CollectDataFields();
        FDataFieldsKnown = true;
    }
    return FDataFields;
}

TFieldDesc* TDADataSetService::IdentityField() {
    if (!FIdentityFieldKnown) {
        FIdentityField = FindIdentityField();
        FIdentityFieldKnown = true;
    }
    return FIdentityField;
}

// Parses the KeyFields option, split on ';' or ','. For example, "ID; Code," gives ID and Code.
// The empty piece after the trailing comma is skipped, and the loop ends once start passes the
// end. A name that matches no field throws with the dataset's name.
std::vector<TFieldDesc*> TDADataSetService::KeyFieldsFromOption() {
    std::vector<TFieldDesc*> result;
    std::string list = KeyFieldsOption();
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find_first_of(";,", start);
        if (end == std::string::npos) end = list.size();
        std::string name = Trim(list.substr(start, end - start));
        start = end + 1;
        if (name.empty()) continue;
        name = SQLInfo().NormalizeObjectName(name, false, true);
        TFieldDesc* field = Data().Fields().FindField(name);
        if (!field)
            throw EDatabaseError(Format("%s: Key field '%s' not found", {Arg(DataSetName()), Arg(name)}));
        result.push_back(field);
    }
    return result;
}

std::vector<TFieldDesc*> TDADataSetService::CollectKeyFields() {
    // A non-blank option wins over the key flags that the provider set on the descriptors.
    if (!Trim(KeyFieldsOption()).empty()) return KeyFieldsFromOption();
    std::vector<TFieldDesc*> result;
    for (TFieldDesc* f : DataDescs())
        if (f->isKey && IsUpdatingTableField(*f)) result.push_back(f);
    return result;
}

// Writable descriptors of the updating table. These are the columns INSERT and UPDATE may write
// and the fallback for finding a row.
std::vector<TFieldDesc*> TDADataSetService::CollectDataFields() {
    std::vector<TFieldDesc*> result;
    for (TFieldDesc* f : DataDescs())
        if (!f->readOnly && IsUpdatingTableField(*f)) result.push_back(f);
    return result;
}

// The first auto-increment field of the updating table; only provider descriptors, which know
// their table, can qualify.
TFieldDesc* TDADataSetService::FindIdentityField() {
    for (TFieldDesc* f : DataDescs()) {
        auto* cr = dynamic_cast<TCRFieldDesc*>(f);
        if (f->autoIncrement && cr && cr->tableInfo && cr->tableInfo == UpdatingTableInfo()) return f;
    }
    return nullptr;
}

// --- what the service reads of its dataset

namespace {

// Null when the dataset is not a DA dataset; each accessor below then gives its own default.
TCustomDADataSet* AsDADataSet(TMemDataSet& dataSet) { return dynamic_cast<TCustomDADataSet*>(&dataSet); }

}  // namespace

TMemData& TDADataSetService::Data() const { return FDataSet.Data(); }

// Table info exists only when the dataset's data is a provider record set.
TCRTablesInfo* TDADataSetService::TablesInfo() const {
    auto* recordSet = dynamic_cast<TCRRecordSet*>(&Data());
    return recordSet ? &recordSet->TablesInfo() : nullptr;
}

uint8_t* TDADataSetService::NewRecBuf() const { return FDataSet.NewRecBuf(); }

const uint8_t* TDADataSetService::OldRecBuf() const { return FDataSet.OldRecBuf(); }

TField* TDADataSetService::FieldOf(const TFieldDesc& desc) const { return FDataSet.GetField(desc); }

std::string TDADataSetService::DataSetName() const { return FDataSet.Name(); }

bool TDADataSetService::DataSetReadOnly() const { return FDataSet.ReadOnly(); }

bool TDADataSetService::CachedUpdates() const { return FDataSet.CachedUpdates(); }

bool TDADataSetService::DataSetHasParams() const {
    TCustomDADataSet* ds = AsDADataSet(FDataSet);
    return ds && ds->Params().Count() > 0;
}

std::string TDADataSetService::DataSetSQL() const {
    TCustomDADataSet* ds = AsDADataSet(FDataSet);
    return ds ? ds->FinalSQL() : std::string();
}

bool TDADataSetService::QuoteNames() const {
    TCustomDADataSet* ds = AsDADataSet(FDataSet);
    return ds && ds->Options().QuoteNames;
}

bool TDADataSetService::FullRefresh() const {
    TCustomDADataSet* ds = AsDADataSet(FDataSet);
    return ds && ds->Options().FullRefresh;
}

bool TDADataSetService::SetFieldsReadOnly() const {
    TCustomDADataSet* ds = AsDADataSet(FDataSet);
    // Without a DA dataset this is true, so descriptors without a table count as not writable.
    return !ds || ds->Options().SetFieldsReadOnly;
}

std::string TDADataSetService::KeyFieldsOption() const {
    TCustomDADataSet* ds = AsDADataSet(FDataSet);
    return ds ? ds->KeyFields() : std::string();
}

std::string TDADataSetService::UpdatingTableOption() const {
    TCustomDADataSet* ds = AsDADataSet(FDataSet);
    return ds ? ds->UpdatingTable() : std::string();
}

// The user's statement for the type. Types without one here, and datasets without DA support,
// return empty, which means "generate".
std::string TDADataSetService::UserSQL(TStatementType statementType) const {
    TCustomDADataSet* ds = AsDADataSet(FDataSet);
    if (!ds) return std::string();
    switch (statementType) {
        case stInsert: return ds->SQLInsert;
        case stUpdate: return ds->SQLUpdate;
        case stDelete: return ds->SQLDelete;
        case stLock: return ds->SQLLock;
        case stRefresh: return ds->SQLRefresh;
        default: return std::string();
    }
}

// With SetFieldsReadOnly on a writable dataset, every data field is locked first and descriptors
// outside the updating table are marked read-only. Then the fields in DataFields are unlocked,
// except auto-increment ones when FReadOnlyAutoInc is set. Auto-increment fields are flagged as
// generated by the server in every case.
void TDADataSetService::FlagReadOnlyFields() {
    TFields& fields = FDataSet.Fields();
    if (SetFieldsReadOnly() && !DataSetReadOnly()) {
        // Only the columns of the updating table can be written back.
        for (int i = 0; i < fields.Count(); ++i)
            if (fields[i]->FieldKind() == fkData) fields[i]->SetReadOnly(true);
        for (TFieldDesc* f : DataDescs())
            if (!IsUpdatingTableField(*f)) f->readOnly = true;
        for (TFieldDesc* f : DataFields()) {
            TField* field = FieldOf(*f);
            if (field && !(f->autoIncrement && FReadOnlyAutoInc)) field->SetReadOnly(false);
        }
    }
    for (TFieldDesc* f : DataDescs()) {
        if (!f->autoIncrement) continue;
        if (TField* field = FieldOf(*f)) field->SetAutoGenerateValue(arAutoInc);
    }
    // True when any field of any kind remains writable.
    FHasWritableFields = false;
    for (int i = 0; i < fields.Count(); ++i)
        if (!fields[i]->ReadOnly()) FHasWritableFields = true;
}

// ---------------------------------------------------------------------------
// TDADataSetUpdater

TDADataSetUpdater::TDADataSetUpdater(TDADataSetService& service)
    : TDataSetUpdater(service), FDAService(service) {}

TDADataSetUpdater::~TDADataSetUpdater() = default;

// The updater works only for DA datasets; other datasets fail the assertion.
TCustomDADataSet& TDADataSetUpdater::DADataSet() const {
    auto* ds = dynamic_cast<TCustomDADataSet*>(&FDataSet);
    Assert(ds != nullptr, "Assertion failure");
    return *ds;
}

// Null until GetUpdateCommand has made the command for that type.
TCustomDASQL* TDADataSetUpdater::UpdateCommand(TStatementType statementType) const {
    return FUpdateCommands[statementType].get();
}

std::unique_ptr<TCustomDASQL> TDADataSetUpdater::CreateUpdateCommand() {
    // An SQL object of the dataset's component layer, named after the
    // dataset so that its errors name it.
    return DADataSet().CreateExecSQL();
}

TCRCommand& TDADataSetUpdater::ProviderCommand(TCustomDASQL& command) {
    command.CheckICommand();
    return *command.ICommand();
}

// One command per statement type, made on first use and reused. Its connection is brought into
// line with the dataset's before each use.
TCustomDASQL& TDADataSetUpdater::GetUpdateCommand(TStatementType statementType) {
    std::unique_ptr<TCustomDASQL>& slot = FUpdateCommands[statementType];
    if (!slot) slot = CreateUpdateCommand();
    // The dataset's connection may have changed since the last statement.
    if (slot->Connection() != DADataSet().Connection()) slot->SetConnection(DADataSet().Connection());
    return *slot;
}

// Receives the command and whether its text was generated; this version does nothing.
void TDADataSetUpdater::SetMarkerPositions(TStatementType, TCRCommand&, bool) {}

void TDADataSetUpdater::SetCommandText(TStatementType statementType, TCustomDASQL& command,
                                       const std::string& text, bool generated) {
    // Makes sure the provider command exists before the text is set.
    TCRCommand& icommand = ProviderCommand(command);
    // A generated text holds "?" markers whose parameters the generator
    // made; a scan would find none and drop them.
    command.SetParamCheck(!generated);
    command.SetSQLText(text);
    SetMarkerPositions(statementType, icommand, generated);
}

// Returns the text set on the command, or empty when a generated statement has nothing to do; the
// command then keeps its previous text. FCurrentCommand points at the command for
// RunChangeStatement.
std::string TDADataSetUpdater::PrepareChangeCommand(TStatementType statementType, bool& generated) {
    TCustomDASQL& command = GetUpdateCommand(statementType);
    FCurrentCommand = &command;
    std::string text = FDAService.UserSQL(statementType);
    generated = Trim(text).empty();
    if (generated) {
        TCustomDADataSet& ds = DADataSet();
        // All fields are written when UpdateAllFields is set or the generator is in design mode;
        // otherwise only modified (UPDATE) or non-NULL (INSERT) fields are written.
        bool modifiedFieldsOnly = !(ds.Options().UpdateAllFields || FDAService.SQLGenerator().DesignMode());
        text = FDAService.SQLGenerator().BuildChangeStatement(statementType, modifiedFieldsOnly, -1,
                                                              &command.Params());
        if (text.empty()) return text;
    }
    SetCommandText(statementType, command, text, generated);
    return text;
}

// Takes the type from the dataset field when there is one, else it is mapped from the descriptor;
// fixed-length descriptors get the type's fixed form. A missing record buffer or a NULL value
// clears the parameter. A blob is passed as a shared reference to the record's blob object.
void TDADataSetUpdater::BindParam(TDAParam& param, TField* field, TFieldDesc* desc, bool old) {
    if (!desc) throw EDatabaseError(Format("Not found field corresponding parameter %s", {Arg(param.Name)}));
    TMemData& data = FDAService.Data();
    TFieldType type = field ? field->DataType() : TFieldTypeMap::GetFieldType(desc->dataType);
    if (desc->fixed) type = FieldTypeInfo(type).fixedForm;
    param.DataType = type;
    param.ParamType = ptInput;
    param.Size = desc->length;
    const uint8_t* rec = old ? FDAService.OldRecBuf() : FDAService.NewRecBuf();
    if (!rec || data.GetNull(desc->fieldNo, rec)) {
        param.Clear();
    } else if (desc->IsBlob()) {
        auto* blob = static_cast<TBlob*>(TData::GetFieldRef(*desc, rec));
        param.SetValue(blob ? Variant(TSharedObject::Share(blob)) : Variant::Null());
    } else {
        param.SetValue(data.GetFieldAsVariant(desc->fieldNo, rec));
    }
}

void TDADataSetUpdater::BindParamByName(TDAParam& param) {
    std::string name = param.Name;
    bool old = false;
    // For example, "old_price" binds the old value of PRICE. The size check keeps a name that is
    // just "OLD_" from being stripped to nothing.
    if (name.size() > 4 && SameText(name.substr(0, 4), "OLD_")) {
        old = true;
        name = name.substr(4);
    }
    TField* field = FDataSet.FindField(name);
    if (!field && old) {
        // A field whose own name begins with "OLD_".
        field = FDataSet.FindField(param.Name);
        old = false;
    }
    BindParam(param, field, field ? FDataSet.GetFieldDesc(*field) : nullptr, old);
}

// Generated parameters are bound by position from the generator's info of the latest build. Any
// beyond the info, and all of a user statement's, are bound by name.
void TDADataSetUpdater::BindChangeParams(TDAParams& params, bool generated) {
    const TDAParamsInfo& infos = FDAService.SQLGenerator().ParamsInfo();
    for (int i = 0; i < params.Count(); ++i) {
        if (generated && i < infos.Count())
            BindParam(*params[i], infos[i]->Field, infos[i]->FieldDesc, infos[i]->Old);
        else
            BindParamByName(*params[i]);
    }
}

// The event may change the parameters, so the type check comes after it; any parameter still of
// unknown type throws.
void TDADataSetUpdater::BeforeExecute(TStatementType statementType, TDAParams& params) {
    TCustomDADataSet& ds = DADataSet();
    if (ds.BeforeUpdateExecute) ds.BeforeUpdateExecute(ds, TStatementTypes{statementType}.Bits(), params);
    for (int i = 0; i < params.Count(); ++i)
        if (params[i]->DataType == ftUnknown)
            throw EDatabaseError(Format("Unknown data type of parameter %s", {Arg(params[i]->Name)}));
}

void TDADataSetUpdater::ExecuteChangeCommand(TCustomDASQL& command) { command.Execute(); }

// Returns false when there was no statement to run. Otherwise it binds, executes and stores the
// rows affected on the dataset before the StrictUpdate check, so the count is set even when that
// check throws.
bool TDADataSetUpdater::RunChangeStatement(TStatementType statementType) {
    bool generated = false;
    std::string text = PrepareChangeCommand(statementType, generated);
    if (text.empty()) return false;
    TCustomDASQL& command = *FCurrentCommand;
    BindChangeParams(command.Params(), generated);
    BeforeExecute(statementType, command.Params());

    ExecuteChangeCommand(command);

    TCustomDADataSet& ds = DADataSet();
    int count = command.RowsAffected();
    ds.SetRowsAffected(count);
    if (ds.Options().StrictUpdate && count != 1)
        throw EDatabaseError(Format("Update failed. Found %d records", {Arg(count)}));
    if (ds.AfterUpdateExecute) ds.AfterUpdateExecute(ds, TStatementTypes{statementType}.Bits(), command.Params());
    return true;
}

// A skipped INSERT counts as zero rows under StrictUpdate. The identity value is fetched before
// the refresh so that the refresh can find the new row by it.
bool TDADataSetUpdater::ApplyInsert() {
    bool done = RunChangeStatement(stInsert);
    if (!done) {
        if (DADataSet().Options().StrictUpdate) throw EDatabaseError(Format("Update failed. Found %d records", {Arg(0)}));
        return false;
    }
    if (FDAService.IdentityField()) StoreInsertId();
    if (DADataSet().RefreshOptions() & roAfterInsert) ApplyRefresh();
    return true;
}

bool TDADataSetUpdater::ApplyModify() {
    // With lmOptimistic the dataset's post has locked the row already.
    bool done = RunChangeStatement(stUpdate);
    if (done && (DADataSet().RefreshOptions() & roAfterUpdate)) ApplyRefresh();
    return done;
}

// No refresh follows a delete, since the row is gone.
bool TDADataSetUpdater::ApplyDelete() { return RunChangeStatement(stDelete); }

// A lock goes through the refresh path. Without a user SQLLock, the generator throws for this
// type.
bool TDADataSetUpdater::ApplyLock() { return RunRefreshStatement(stLock); }

bool TDADataSetUpdater::ApplyUnlock() {
    // Row locks end with the transaction that took them; with autocommit
    // that happened when the lock statement ended.
    return false;
}

// Guards against a refresh started while one runs, for example from an event handler. The flag is
// reset by TReset's destructor even when the refresh throws.
bool TDADataSetUpdater::ApplyRefresh() {
    if (FRefreshInProcess) return false;
    FRefreshInProcess = true;
    struct TReset {
        bool& flag;
        ~TReset() { flag = false; }
    } reset{FRefreshInProcess};
    return RunRefreshStatement(stRefresh);
}

bool TDADataSetUpdater::RunRefreshStatement(TStatementType statementType) {
    TCustomDADataSet& ds = DADataSet();
    TCustomDAConnection* connection = ds.Connection();
    if (!connection) throw EDatabaseError("Connection is not defined");

    // Generated parameters live only for this call; the update commands' parameters are not
    // touched.
    TDAParams generatedParams;
    std::string text = FDAService.UserSQL(statementType);
    bool generated = Trim(text).empty();
    if (generated) {
        text = FDAService.SQLGenerator().BuildChangeStatement(statementType, false, -1, &generatedParams);
        if (text.empty()) return false;
    }
    // A generated refresh that reuses the dataset's own SELECT, like a user
    // statement, names its markers; their parameters are found by scanning.
    bool named = !generated || (statementType == stRefresh &&
                                (FDAService.DataSetHasParams() || FDAService.FullRefresh()));

    // A record set of the dataset's provider reads the row, so that the
    // values arrive in the same types as the dataset's own.
    TConnectionUse use(*connection);
    // A new record set per call; fetch-all loads the whole result at Open, so RecordCount is
    // exact.
    std::unique_ptr<TCRRecordSet> recordSet = ds.CreateProviderRecordSet();
    recordSet->SetConnection(connection->IConnection());
    recordSet->SetNumberedValue(TCRRecordSet::prFetchAll, true);
    recordSet->SetNumberedValue(TCRRecordSet::prLongStrings, ds.Options().LongStrings);
    recordSet->SetNumberedValue(TCRRecordSet::prFlatBuffers, ds.Options().FlatBuffers);
    recordSet->SetTrimFixedChar(ds.Options().TrimFixedChar);
    recordSet->SetTrimVarChar(ds.Options().TrimVarChar);
    TCRCommand& command = *recordSet->GetCommand();
    command.SetComponent(&ds);
    // Markers are scanned from the text only when they are named; positional markers keep the
    // generator's parameters.
    command.SetOption(TCRCommand::prScanParams, named);
    command.AssignSQL(text);
    SetMarkerPositions(statementType, command, !named);

    TDAParams scannedParams;
    TDAParams& params = named ? scannedParams : generatedParams;
    if (!named) {
        // Bound by position from the generator's info, which matches generatedParams one to one.
        BindChangeParams(params, true);
    } else {
        const TDAParamsInfo& infos = FDAService.SQLGenerator().ParamsInfo();
        for (int i = 0; i < command.Params().Count(); ++i) {
            TDAParam& param = *params.Add(command.Params()[i]->Name, ptInput);
            // A marker the generator wrote, else one of the dataset's own
            // parameters, else a field by name.
            int made = -1;
            // Generated names are matched without regard to case, as the scanner may report them.
            for (int j = 0; generated && j < generatedParams.Count() && made < 0; ++j)
                if (SameText(generatedParams[j]->Name, param.Name)) made = j;
            TDAParam* own = made < 0 ? ds.Params().FindParam(param.Name) : nullptr;
            if (made >= 0 && made < infos.Count()) {
                BindParam(param, infos[made]->Field, infos[made]->FieldDesc, infos[made]->Old);
            } else if (own) {
                // A dataset parameter used in its own SELECT is copied over, but always as an
                // input.
                param = *own;
                param.ParamType = ptInput;
            } else {
                BindParamByName(param);
            }
        }
    }
    BeforeExecute(statementType, params);
    WriteParamDescs(params, command);

    recordSet->Open();
    int count = recordSet->RecordCount();
    // Under StrictUpdate anything other than exactly one row throws, for a lock as well as a
    // refresh.
    if (ds.Options().StrictUpdate && count != 1)
        throw EDatabaseError(Format("Refresh failed. Found %d records", {Arg(count)}));
    // Only a refresh copies values, and only from the first row; a lock just needs the statement
    // to run.
    if (count > 0 && statementType == stRefresh) {
        std::unique_ptr<uint8_t[]> row = recordSet->AllocRecBuf();
        recordSet->SetToBegin();
        if (recordSet->GetNextRecord(row.get())) CopyRefreshedValues(*recordSet, row.get());
    }
    recordSet->Close();
    if (ds.AfterUpdateExecute) ds.AfterUpdateExecute(ds, TStatementTypes{statementType}.Bits(), params);
    return true;
}

// Result columns are matched to dataset fields first and only then written, so a column that
// matches no top-level data field is skipped. For example, column "_2" maps to field number 3, and
// "_2a" is looked up by name.
void TDADataSetUpdater::CopyRefreshedValues(TCRRecordSet& recordSet, const uint8_t* row) {
    TMemData& data = FDAService.Data();
    // Which field of the dataset each result column belongs to: the
    // generated SELECT names its columns "_" and the field's index, a user's
    // statement names them as the dataset does.
    std::vector<std::pair<int, Variant>> values;
    for (int i = 1; i <= recordSet.FieldCount(); ++i) {
        const TFieldDesc& column = *recordSet.Field(i);
        TFieldDesc* target = nullptr;
        if (column.name.size() > 1 && column.name[0] == '_' &&
            column.name.find_first_not_of("0123456789", 1) == std::string::npos) {
            int index = std::stoi(column.name.substr(1));
            // An index outside the dataset's fields is dropped and not mapped.
            if (index >= 0 && index < data.FieldCount()) target = data.Field(index + 1);
        } else {
            target = data.Fields().FindField(column.name);
        }
        if (target && target->kind == fdkData && !target->HasParent())
            values.emplace_back(target->fieldNo, recordSet.GetFieldAsVariant(i, row));
    }

    TDataSetState state = FDataSet.State();
    // During an edit or insert the values go into the edit buffer only.
    if (state == dsEdit || state == dsInsert) {
        // The edit buffer owns its values; the store copies it at the end of
        // the post.
        uint8_t* buffer = FDAService.NewRecBuf();
        for (auto& [fieldNo, value] : values) data.PutFieldAsVariant(fieldNo, buffer, value);
        return;
    }
    // The stored row gets values of its own, the old ones are released, and
    // the dataset reads the row again.
    TItemHeader* item = data.CurrentItem();
    // With no current stored row there is nothing to update.
    if (!item) return;
    // The fresh buffer owns its copies until they replace the stored ones:
    // a value the field cannot take (out of range, say) releases them.
    uint8_t* stored = TBlockManager::ItemRecord(item);
    TRecordBuffer fresh(data);
    fresh.CopyFrom(stored);
    for (auto& [fieldNo, value] : values) data.PutFieldAsVariant(fieldNo, fresh.Get(), value);
    // The stored row's complex values are released just before the fresh buffer's bytes replace
    // them.
    if (data.HasComplexFields()) data.FreeComplexFields(stored);
    std::memcpy(stored, fresh.Get(), size_t(data.RecordSize()));
    // After the copy the stored row owns the values, so the fresh buffer must give them up and not
    // release them.
    fresh.HandOver();
    // Resync makes the dataset read the changed row again.
    DADataSet().Resync();
}

}  // namespace orvane
