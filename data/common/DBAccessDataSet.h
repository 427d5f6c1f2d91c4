// The data-access dataset and SQL object: a dataset that opens an SQL text
// through a connection and a provider record set, and an SQL object that
// executes a statement without a result set. Both are clients of their
// connection, which closes them when it disconnects.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "data/common/DBAccess.h"
#include "data/common/MemDS.h"
#include "runtime/Variants.h"

namespace orvane {

class TCRCommand;
class TCRRecordSet;
class TCustomDADataSet;

// ---------------------------------------------------------------------------
// Parameters of an SQL text

enum TParamType : uint8_t { ptUnknown = 0, ptInput = 1, ptOutput = 2, ptInputOutput = 3, ptResult = 4 };

class TDAParam : public TObject {
public:
    std::string Name;
    TFieldType DataType = ftUnknown;
    TParamType ParamType = ptUnknown;
    int Size = 0;
    bool National = false;
    uint16_t SubDataType = 0;
    bool IsBound = true;

    const Variant& Value() const { return FValue; }
    void SetValue(const Variant& value) { FValue = value; }
    bool IsNull() const { return FValue.IsEmptyOrNull(); }
    void Clear() { FValue = Variant::Null(); }
    // Text setters that also give the parameter its type.
    void SetAsString(const std::string& value);
    void SetAsWideString(const std::u16string& value);
    void SetAsInteger(int64_t value);

private:
    Variant FValue;
};

class TDAParams : public TObject {
public:
    int Count() const { return int(FItems.size()); }
    TDAParam* Items(int index) const { return FItems.at(size_t(index)).get(); }
    TDAParam* operator[](int index) const { return Items(index); }
    TDAParam* Add();
    TDAParam* Add(const std::string& name, TParamType type = ptInput);
    void Clear() { FItems.clear(); }
    // By name without regard to letter case; the first match.
    TDAParam* FindParam(const std::string& name) const;
    // FindParam that fails with "Parameter '%s' not found".
    TDAParam* ParamByName(const std::string& name) const;

private:
    std::vector<std::unique_ptr<TDAParam>> FItems;
};

// Copies the component parameters into the command's descriptors, index by
// index: type through the reverse type map, size (a string or byte input of
// size 0 takes its value's length), direction and value.
void WriteParamDescs(const TDAParams& params, TCRCommand& command);

// The SQL lines joined, each followed by CR LF, with trailing characters of
// code 32 and below removed.
std::string FinalSQLText(const std::vector<std::string>& lines);

// ---------------------------------------------------------------------------
// The SQL object

class TCustomDASQL : public TComponent, public TDAConnectionClient {
    // The updater gives an update command its marker positions before it runs.
    friend class TDADataSetUpdater;

public:
    using TNotifyEvent = std::function<void(TObject* sender)>;
    using TAfterExecuteEvent = std::function<void(TObject* sender, bool result)>;

    explicit TCustomDASQL(TComponent* owner = nullptr);
    ~TCustomDASQL() override;

    TCustomDAConnection* Connection() const { return FConnection; }
    void SetConnection(TCustomDAConnection* value);

    // The text as lines; a change resets the command and, with ParamCheck,
    // rebuilds the parameters from the markers of the new text.
    const std::vector<std::string>& SQL() const { return FSQL; }
    void SetSQL(const std::vector<std::string>& lines);
    void SetSQLText(const std::string& text);
    std::string FinalSQL() const { return FinalSQLText(FSQL); }
    bool ParamCheck() const { return FParamCheck; }
    void SetParamCheck(bool value) { FParamCheck = value; }
    TDAParams& Params() { return FParams; }
    TDAParam* ParamByName(const std::string& name) const { return FParams.ParamByName(name); }

    // Runs the statement; a result set it produces is read and discarded.
    void Execute();
    bool Executing() const { return FExecuting; }
    // Rows the last statement changed (found rows on MySQL).
    int RowsAffected() const { return FRowsAffected; }

    // The provider command, made through the connection's provider on first
    // use; none while there is no connection.
    TCRCommand* ICommand() const { return FICommand.get(); }

    TNotifyEvent BeforeExecute;
    TAfterExecuteEvent AfterExecute;

    // Client of the connection.
    void ConnectChange(TCustomConnection& sender, bool connecting) override;
    void SetProviderConnection(TCRConnection* connection) override;
    void ConnectionDestroyed(TCustomConnection& sender) override;
    TClientReconnectState ReconnectState() const override;
    const TObject* ClientObject() const override { return this; }

protected:
    // The provider's command class; the component layer supplies it.
    virtual std::unique_ptr<TCRCommand> CreateICommand() = 0;
    // Errors of the provider level as this layer presents them.
    virtual void RaiseError(const EDAError& e) { e.Raise(); }
    void CheckICommand();
    void InternalExecute();

    TCustomDAConnection* FConnection = nullptr;
    std::vector<std::string> FSQL;
    TDAParams FParams;
    bool FParamCheck = true;
    bool FExecuting = false;
    int FRowsAffected = 0;
    std::unique_ptr<TCRCommand> FICommand;
};

// ---------------------------------------------------------------------------
// The dataset

enum TLockMode : uint8_t { lmNone, lmPessimistic, lmOptimistic };

enum TRefreshOption : uint8_t { roAfterInsert = 1 << 0, roAfterUpdate = 1 << 1, roBeforeEdit = 1 << 2 };
using TRefreshOptions = uint8_t;

// The options of a data-access dataset, with their defaults as constructed.
class TDADataSetOptions {
public:
    bool SetFieldsReadOnly = true;
    bool RequiredFields = true;
    bool StrictUpdate = true;
    bool NumberRange = false;
    bool QueryRecCount = false;
    bool AutoPrepare = false;
    bool ReturnParams = false;
    bool TrimFixedChar = true;
    bool TrimVarChar = false;
    bool SetEmptyStrToNull = false;
    bool LongStrings = true;
    bool FlatBuffers = false;
    bool RemoveOnRefresh = true;
    bool QuoteNames = false;
    bool FullRefresh = false;
    bool PrepareUpdateSQL = false;
    int DetailDelay = 0;
    TCompressBlobMode CompressBlobMode = cbNone;
    bool LocalMasterDetail = false;
    bool CacheCalcFields = false;
    bool FieldsOrigin = false;
    bool DefaultValues = false;
    int UpdateBatchSize = 1;
    bool UpdateAllFields = false;
    bool EnableBCD = false;
    bool EnableFMTBCD = false;
};

class TCustomDADataSet : public TMemDataSet, public TDAConnectionClient {
    // The updater makes its update commands of the dataset's SQL class.
    friend class TDADataSetUpdater;

public:
    using TUpdateExecuteEvent = std::function<void(TDataSet& sender, uint16_t statementTypes, TDAParams& params)>;
    using TFetchEvent = std::function<void(TCustomDADataSet& dataSet, bool& cancel)>;
    using TAfterFetchEvent = std::function<void(TCustomDADataSet& dataSet)>;

    explicit TCustomDADataSet(TComponent* owner = nullptr);
    ~TCustomDADataSet() override;

    TCustomDAConnection* Connection() const { return FConnection; }
    // Closes an open dataset first when the connection changes.
    void SetConnection(TCustomDAConnection* value);

    // The query text as lines. A change closes the dataset, marks the field
    // definitions stale and resets the command; with ParamCheck the
    // parameters are rebuilt from the new text.
    const std::vector<std::string>& SQL() const { return FSQL; }
    void SetSQL(const std::vector<std::string>& lines);
    void SetSQLText(const std::string& text);
    std::string FinalSQL() const { return FinalSQLText(FSQL); }
    bool ParamCheck() const { return FParamCheck; }
    void SetParamCheck(bool value) { FParamCheck = value; }
    TDAParams& Params() { return FParams; }
    TDAParam* ParamByName(const std::string& name) const { return FParams.ParamByName(name); }

    TDADataSetOptions& Options() { return *FOptions; }
    const TDADataSetOptions& Options() const { return *FOptions; }

    // Rows per fetch, 1..65535; refused on an open dataset.
    int FetchRows() const { return FFetchRows; }
    void SetFetchRows(int value);
    // Forward-only; refused on an open dataset.
    void SetUniDirectional(bool value);
    void SetReadOnly(bool value) override;

    TRefreshOptions RefreshOptions() const { return FRefreshOptions; }
    void SetRefreshOptions(TRefreshOptions value) { FRefreshOptions = value; }
    TLockMode LockMode() const { return FLockMode; }
    void SetLockMode(TLockMode value) { FLockMode = value; }
    bool DMLRefresh() const { return FDMLRefresh; }
    void SetDMLRefresh(bool value) { FDMLRefresh = value; }
    const std::string& KeyFields() const { return FKeyFields; }
    void SetKeyFields(const std::string& value) { FKeyFields = value; }
    const std::string& UpdatingTable() const { return FUpdatingTable; }
    void SetUpdatingTable(const std::string& value) { FUpdatingTable = value; }
    // User statements for posting; empty means generated.
    std::string SQLInsert, SQLUpdate, SQLDelete, SQLLock, SQLRefresh;
    bool Debug() const { return FDebug; }
    void SetDebug(bool value) { FDebug = value; }

    // Visible records of the store (all fetched rows; 0 when closed).
    int RecordCount() const override;
    int RowCount() const { return RecordCount(); }
    // Rows the last posted statement changed, set by the updater; after
    // Execute, the statement's count.
    int RowsAffected() const { return FRowsAffected; }
    void SetRowsAffected(int value) { FRowsAffected = value; }

    // Runs the SQL text without opening the dataset (a statement without a
    // result set); a result set it produces is read and discarded.
    void Execute();

    // The provider record set; none before the first open.
    TCRRecordSet* RecordSet() const;

    TDataSetNotifyEvent BeforeExecute;
    std::function<void(TDataSet& sender, bool result)> AfterExecute;
    TFetchEvent BeforeFetch;
    TAfterFetchEvent AfterFetch;
    TUpdateExecuteEvent BeforeUpdateExecute;
    TUpdateExecuteEvent AfterUpdateExecute;

    // Client of the connection.
    void ConnectChange(TCustomConnection& sender, bool connecting) override;
    void SetProviderConnection(TCRConnection* connection) override;
    void ConnectionDestroyed(TCustomConnection& sender) override;
    TClientReconnectState ReconnectState() const override;
    const TObject* ClientObject() const override { return this; }

protected:
    // The provider's classes, chosen by the component layer.
    virtual std::unique_ptr<TCRRecordSet> CreateProviderRecordSet() = 0;
    virtual bool RecordSetIsOfProviderClass(const TCRRecordSet& recordSet) const = 0;
    virtual bool DataSetServiceIsOfProviderClass(const TDataSetService& service) const = 0;
    // Applies the provider's dataset options to the record set and its
    // command (and the service).
    virtual void ApplySpecificOptions() {}
    // An SQL object of the component layer for Execute.
    virtual std::unique_ptr<TCustomDASQL> CreateExecSQL() = 0;
    // Presents a data-access error as this layer's (EUniError in the
    // component layer).
    virtual void RaiseError(const EDAError& e) { e.Raise(); }
    // Runs f and presents the data-access errors it raises.
    void Wrapped(const std::function<void()>& f);

    bool FieldDefsFromStore() const override { return true; }
    bool RequiredFieldsOption() const override { return FOptions->RequiredFields; }
    bool CanModify() const override;

    void OpenCursor() override;
    void CloseCursor() override;
    void OpenComplete() override;
    void InternalEdit() override;
    void InternalOpen() override;
    void OpenIRecordSet() override;
    void InternalCancel() override;
    void InternalPost() override;

    // The connection's use around an open, with the record set attached.
    TConnectionUse BeginConnection();
    // Makes sure record set and service are of the provider's classes.
    void CheckRecordSet();
    // Sets the record-set properties, store flags and command settings.
    void AttachRecordSet();
    // Hands the final SQL text and the parameters to the command.
    void WriteCommand();

    void DoBeforeFetch(bool& cancel);
    void DoAfterFetch();

    TCustomDAConnection* FConnection = nullptr;
    std::vector<std::string> FSQL;
    TDAParams FParams;
    bool FParamCheck = true;
    std::unique_ptr<TDADataSetOptions> FOptions;
    int FFetchRows = 25;
    TRefreshOptions FRefreshOptions = 0;
    TLockMode FLockMode = lmNone;
    bool FDMLRefresh = false;
    std::string FKeyFields;
    std::string FUpdatingTable;
    bool FDebug = false;
    int FRowsAffected = 0;
    bool FRegistered = false;
    // The use of the connection that the open cursor holds until the
    // result is complete.
    TConnectionUse FCursorUse;
};

}  // namespace orvane
