// The update layer of a dataset: the dataset service that knows which table
// a dataset writes to and which fields identify a row, the generator that
// turns a posted record into INSERT, UPDATE, DELETE, lock and refresh
// statements with parameter markers, and the updater that runs such a
// statement through an update command and checks what it did.
//
// Ownership: a dataset owns its service; the service owns the generator and
// the updater; the updater owns its update commands. All three borrow the
// dataset and never outlive it.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "data/common/CLRClasses.h"
#include "data/common/MemDS.h"
#include "data/common/MemData.h"
#include "runtime/Classes.h"
#include "runtime/Variants.h"

namespace orvane {

class TCRTableInfo;
class TParser;
class TCRCommand;
class TCRRecordSet;
class TCRTablesInfo;
class TCRFieldDesc;
class TSQLInfo;
class TCustomDASQL;
class TCustomDADataSet;
class TDAParams;
class TDAParam;
class TField;

// The kinds of statement a dataset runs.
enum TStatementType : uint8_t {
    stQuery,
    stInsert,
    stUpdate,
    stDelete,
    stLock,
    stRefresh,
    stCustom,
    stRefreshQuick,
    stRefreshCheckDeleted,
    stBatchUpdate,
};
constexpr int StatementTypeCount = stBatchUpdate + 1;

// A set of statement types (what one update step runs).
class TStatementTypes {
public:
    constexpr TStatementTypes() = default;
    constexpr TStatementTypes(std::initializer_list<TStatementType> types) {
        for (TStatementType t : types) FBits = uint16_t(FBits | (1u << t));
    }
    constexpr bool Contains(TStatementType t) const { return (FBits & (1u << t)) != 0; }
    constexpr void Include(TStatementType t) { FBits = uint16_t(FBits | (1u << t)); }
    constexpr bool Empty() const { return FBits == 0; }
    // Bit 1 << t for every type t in the set.
    constexpr uint16_t Bits() const { return FBits; }
    constexpr bool operator==(const TStatementTypes&) const = default;

private:
    uint16_t FBits = 0;
};

// What one parameter marker of a generated statement stands for: the field
// its value comes from, and whether the value is the old one (as fetched) or
// the new one (as posted).
class TDAParamInfo {
public:
    virtual ~TDAParamInfo() = default;

    TField* Field = nullptr;            // the dataset's field, when it has one
    TFieldDesc* FieldDesc = nullptr;    // the field's descriptor in the record store
    bool Old = false;
    int ParamIndex = -1;                // statement index in a batch, -1 otherwise
};

// One item per marker, parallel to the parameters the generator created.
class TDAParamsInfo {
public:
    int Count() const { return int(FItems.size()); }
    TDAParamInfo* Items(int index) const { return FItems.at(size_t(index)).get(); }
    TDAParamInfo* operator[](int index) const { return Items(index); }
    void Add(std::unique_ptr<TDAParamInfo> item) { FItems.push_back(std::move(item)); }
    void Clear() { FItems.clear(); }

private:
    std::vector<std::unique_ptr<TDAParamInfo>> FItems;
};

class TDADataSetService;
class TDADataSetUpdater;

// ---------------------------------------------------------------------------
// The generator.
//
// A statement is assembled from six pieces, each built in its own builder:
// header, field list, middle, parameter list, conditions and footer. Keeping
// them apart lets INSERT write its column list and its value list in one
// pass over the fields, and lets the MySQL variant tell where each marker
// ended up without searching the text.
class TDASQLGenerator : public TObject {
public:
    explicit TDASQLGenerator(TDADataSetService& service);
    ~TDASQLGenerator() override;

    // Builds the statement of the given type for the current record of the
    // dataset. modifiedFieldsOnly leaves out unchanged fields (UPDATE) and
    // NULL ones (INSERT); index is the statement's place in a batch or -1.
    // When params is given it is cleared and receives one input parameter
    // per marker, and ParamsInfo describes each; markers are then written as
    // "?". Returns an empty text when there is nothing to send.
    std::string BuildChangeStatement(TStatementType statementType, bool modifiedFieldsOnly,
                                     int index = -1, TDAParams* params = nullptr);

    const TDAParamsInfo& ParamsInfo() const { return FParamsInfo; }
    TDADataSetService& Service() const { return FService; }

    // Only at design time are all fields written regardless of change.
    bool DesignMode() const { return FDesignMode; }
    void SetDesignMode(bool value) { FDesignMode = value; }

protected:
    // Which builder a piece of text goes to.
    enum TBuilderKind : uint8_t { bkHeader, bkFields, bkMiddle, bkFieldParams, bkConditions, bkFooter };
    static constexpr int BuilderCount = bkFooter + 1;

    AnsiStringBuilder& Builder(TBuilderKind kind) { return *FBuilders[kind]; }
    const AnsiStringBuilder& Builder(TBuilderKind kind) const { return *FBuilders[kind]; }
    std::string AssembleText() const;

    // The table as written in generated SQL.
    virtual std::string TableName() const;
    // A field's column as written in generated SQL.
    std::string FieldName(const TFieldDesc& field) const;
    bool QuoteNames() const;

    // The record buffers the values come from, taken from the dataset on
    // first use in a statement.
    const uint8_t* OldRecBuf();
    const uint8_t* NewRecBuf();
    bool IsNull(const TFieldDesc& field, bool old);
    // Old and new value differ (a NULL and a value differ; two NULLs do not).
    bool IsModified(const TFieldDesc& field);

    // Writes a marker for the field's old or new value into the builder and,
    // when target params are given, adds its parameter and its info item.
    void AppendParamMarker(TBuilderKind builder, TFieldDesc& field, bool old, int index,
                           TStatementType statementType);
    // The info item of a new marker; the MySQL generator adds the position.
    virtual std::unique_ptr<TDAParamInfo> NewParamInfo(TBuilderKind builder, size_t offset);
    // "field = marker" (or "field IS NULL") for the WHERE clause.
    void AppendCondition(TFieldDesc& field, TStatementType statementType, int index);
    virtual void GenerateConditions(TStatementType statementType,
                                    const std::vector<TFieldDesc*>& keyFields,
                                    const std::vector<TFieldDesc*>& dataFields, int index);
    // The record is matched by its old values: key fields, else the
    // auto-increment field, else every non-blob data field.
    void GenerateKeyConditions(TStatementType statementType,
                               const std::vector<TFieldDesc*>& keyFields,
                               const std::vector<TFieldDesc*>& dataFields, int index);

    virtual void GenerateInsertSQL(const std::vector<TFieldDesc*>& dataFields,
                                   bool modifiedFieldsOnly, int index);
    virtual void GenerateUpdateSQL(const std::vector<TFieldDesc*>& keyFields,
                                   const std::vector<TFieldDesc*>& dataFields,
                                   bool modifiedFieldsOnly, int index);
    virtual void GenerateDeleteSQL(const std::vector<TFieldDesc*>& keyFields,
                                   const std::vector<TFieldDesc*>& dataFields, int index);
    // The base class knows no lock statement; a provider's generator does.
    virtual void GenerateLockSQL(const std::vector<TFieldDesc*>& keyFields,
                                 const std::vector<TFieldDesc*>& dataFields, int index);
    virtual void GenerateRefreshSQL(const std::vector<TFieldDesc*>& keyFields,
                                    const std::vector<TFieldDesc*>& dataFields, int index);
    virtual void GenerateRefreshQuickSQL(const std::vector<TFieldDesc*>& keyFields,
                                         const std::vector<TFieldDesc*>& dataFields);
    virtual void GenerateRefreshCheckDeletedSQL(const std::vector<TFieldDesc*>& keyFields,
                                                const std::vector<TFieldDesc*>& dataFields);
    // The SELECT with conditions joined to its WHERE clause (a WHERE clause
    // is added when it has none).
    std::string AddWhereConditions(const std::string& sql, const std::string& conditions) const;
    // A lexer of the provider's dialect over the text.
    virtual std::unique_ptr<TParser> CreateParser(const std::string& text) const;
    // The fields a refresh reads back: every data field of the dataset that
    // belongs to the updating table.
    std::vector<TFieldDesc*> RefreshFields() const;
    // The SELECT list of a refresh: "column AS _n" for each field.
    void AppendRefreshSelectList(AnsiStringBuilder& sb, const std::vector<TFieldDesc*>& fields) const;

    TDADataSetService& FService;
    TCRTableInfo* FTableInfo = nullptr;
    TDAParams* FParams = nullptr;
    TDAParamsInfo FParamsInfo;

private:
    void Clear();

    std::array<std::unique_ptr<AnsiStringBuilder>, BuilderCount> FBuilders;
    const uint8_t* FOldRecBuf = nullptr;
    const uint8_t* FNewRecBuf = nullptr;
    bool FDesignMode = false;
};

// ---------------------------------------------------------------------------
// The dataset service: what the generator and the updater need to know about
// the dataset.
class TDADataSetService : public TDataSetService {
public:
    // Numbered properties of a dataset service.
    enum : int {
        prCheckRowVersion = 101,
        prReadOnlyAutoInc = 103,
    };

    explicit TDADataSetService(TMemDataSet& dataSet);
    ~TDADataSetService() override;

    TDASQLGenerator& SQLGenerator();
    TDADataSetUpdater& DAUpdater();

    void SetProp(int prop, const Variant& value) override;
    void GetProp(int prop, Variant& value) const override;

    // After the fields of an open are created: picks the updating table,
    // flags the fields that cannot be written back and notes the
    // auto-increment fields. The caches of the previous open are dropped.
    void PreInitCursor() override;
    // At close: forgets everything that belonged to the open result.
    void CloseCursor() override;

    // The updating table (the first of the FROM list unless UpdatingTable
    // names one); none when the query names no table.
    int UpdatingTableIndex() const { return FUpdatingTableIndex; }
    TCRTableInfo* UpdatingTableInfo() const;
    bool UpdatingTableAdded() const { return FUpdatingTableAdded; }
    void PickUpdatingTable();

    // Fields identifying a row, fields that may be written, and the field the
    // server fills; computed on first request after each open.
    const std::vector<TFieldDesc*>& KeyFields();
    const std::vector<TFieldDesc*>& DataFields();
    TFieldDesc* IdentityField();
    // Whether any field of the dataset can be written.
    bool HasWritableFields() const { return FHasWritableFields; }
    bool ReadOnlyAutoInc() const { return FReadOnlyAutoInc; }

    // The descriptor belongs to the updating table (or has no table while
    // fields are not made read-only).
    bool IsUpdatingTableField(const TFieldDesc& field) const;

    // Identifier quoting of the provider's dialect.
    TSQLInfo& SQLInfo() const;

    // What the update layer reads of its dataset. These are the only places
    // that reach into it.
    virtual TMemData& Data() const;
    virtual TCRTablesInfo* TablesInfo() const;
    // The record being posted (new values) and the record as fetched (old
    // values; all NULL for a new record).
    virtual uint8_t* NewRecBuf() const;
    virtual const uint8_t* OldRecBuf() const;
    // The dataset's field of a descriptor, or nullptr.
    virtual TField* FieldOf(const TFieldDesc& desc) const;
    virtual std::string DataSetName() const;
    virtual bool DataSetReadOnly() const;
    virtual bool DataSetHasParams() const;
    virtual std::string DataSetSQL() const;
    virtual bool CachedUpdates() const;
    virtual bool QuoteNames() const;
    virtual bool FullRefresh() const;
    virtual bool SetFieldsReadOnly() const;
    virtual std::string KeyFieldsOption() const;
    virtual std::string UpdatingTableOption() const;
    // User statements (SQLInsert, SQLUpdate, ...) of a statement type.
    virtual std::string UserSQL(TStatementType statementType) const;

protected:
    std::unique_ptr<TDataSetUpdater> CreateDataSetUpdater() override;
    virtual std::unique_ptr<TDASQLGenerator> CreateSQLGenerator();
    virtual std::unique_ptr<TSQLInfo> CreateSQLInfo() const;
    virtual void FlagReadOnlyFields();
    virtual std::vector<TFieldDesc*> CollectKeyFields();
    virtual std::vector<TFieldDesc*> CollectDataFields();
    virtual TFieldDesc* FindIdentityField();
    // Key fields named by the KeyFields option; "%s: Key field '%s' not
    // found" for an unknown name.
    std::vector<TFieldDesc*> KeyFieldsFromOption();
    // Top-level data descriptors of the record store, in field order.
    std::vector<TFieldDesc*> DataDescs() const;

    int FUpdatingTableIndex = -1;
    bool FUpdatingTableAdded = false;
    bool FHasWritableFields = false;
    bool FReadOnlyAutoInc = true;

private:
    std::unique_ptr<TDASQLGenerator> FSQLGenerator;
    mutable std::unique_ptr<TSQLInfo> FSQLInfo;
    std::vector<TFieldDesc*> FKeyFields;
    std::vector<TFieldDesc*> FDataFields;
    TFieldDesc* FIdentityField = nullptr;
    bool FKeyFieldsKnown = false;
    bool FDataFieldsKnown = false;
    bool FIdentityFieldKnown = false;
};

// ---------------------------------------------------------------------------
// The updater: runs the statement of a posted change and checks its effect.
class TDADataSetUpdater : public TDataSetUpdater {
public:
    explicit TDADataSetUpdater(TDADataSetService& service);
    ~TDADataSetUpdater() override;

    // Each returns true when a statement was executed, and raises on
    // failure; the dataset then keeps its pending change.
    bool ApplyInsert() override;
    bool ApplyModify() override;
    bool ApplyDelete() override;
    bool ApplyLock() override;
    bool ApplyUnlock() override;
    bool ApplyRefresh() override;

    // The update command of a statement type; none before its first use.
    TCustomDASQL* UpdateCommand(TStatementType statementType) const;
    // The command of the statement being run.
    TCustomDASQL* CurrentCommand() const { return FCurrentCommand; }

protected:
    TDADataSetService& DAService() const { return FDAService; }
    // The dataset as a data-access dataset (options, events, connection).
    TCustomDADataSet& DADataSet() const;

    // Prepares, binds, runs and checks one insert, update or delete.
    bool RunChangeStatement(TStatementType statementType);
    // Gives the statement's command its text: the user's statement, else the
    // generated one (whose parameters the generator made). Returns the text.
    std::string PrepareChangeCommand(TStatementType statementType, bool& generated);
    // Assigns the text to the command: a user statement is scanned for its
    // named parameters, a generated one is not (its parameters are made).
    void SetCommandText(TStatementType statementType, TCustomDASQL& command, const std::string& text,
                        bool generated);
    // A provider whose command can take the markers' positions hands them
    // over for a generated text (and drops those of an earlier text).
    virtual void SetMarkerPositions(TStatementType statementType, TCRCommand& command, bool generated);
    // Gives every parameter its field's type, size and new or old value:
    // from the generator's params info for a generated statement, else by
    // name ("OLD_" + field name for an old value).
    void BindChangeParams(TDAParams& params, bool generated);
    void BindParam(TDAParam& param, TField* field, TFieldDesc* desc, bool old);
    void BindParamByName(TDAParam& param);
    // BeforeUpdateExecute, then every parameter must have a type.
    void BeforeExecute(TStatementType statementType, TDAParams& params);
    void ExecuteChangeCommand(TCustomDASQL& command);
    // The update command of a statement type, made on first use and bound to
    // the dataset's connection.
    TCustomDASQL& GetUpdateCommand(TStatementType statementType);
    virtual std::unique_ptr<TCustomDASQL> CreateUpdateCommand();
    // The provider command of an update command, made now if need be (the
    // command's connection must be set).
    static TCRCommand& ProviderCommand(TCustomDASQL& command);
    // After an insert: the server's value of the auto-increment field.
    virtual void StoreInsertId() {}
    // Runs a refresh or lock SELECT through a record set of the provider and
    // checks that it found exactly one row ("Refresh failed. Found %d
    // records", with StrictUpdate). A refresh copies that row's values into
    // the record; a lock only checks, so that an edit in progress keeps its
    // values.
    bool RunRefreshStatement(TStatementType statementType);
    // Writes the values of the fetched row into the record: into the edit
    // buffer while a change is pending, else into the stored row.
    void CopyRefreshedValues(TCRRecordSet& recordSet, const uint8_t* row);

    TDADataSetService& FDAService;

private:
    std::array<std::unique_ptr<TCustomDASQL>, StatementTypeCount> FUpdateCommands;
    TCustomDASQL* FCurrentCommand = nullptr;
    bool FRefreshInProcess = false;
};

}  // namespace orvane
