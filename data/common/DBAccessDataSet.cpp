/*
 * Implements the parameter list, the helpers that move SQL text and parameters into a provider
 * command, an SQL object that runs one statement, and a dataset that opens a query through a
 * provider record set. Setting the SQL stores the lines and, when a provider object exists or can
 * be made, hands the text over so its markers can rebuild the parameter list. Executing or opening
 * follows a fixed order: take a connection use, make or check the provider object, assign the SQL,
 * write the parameter descriptors, then run. The dataset keeps a second connection use,
 * FCursorUse, from the moment the record set opens until every row is fetched or the cursor
 * closes.
 */
#include "data/common/DBAccessDataSet.h"

#include <algorithm>
#include <cmath>

#include "data/common/CRAccessCommand.h"
#include "data/common/CRAccessRecordSet.h"
#include "data/common/FieldTypeInfo.h"
#include "platform/AnsiStrings.h"
#include "platform/CodePage.h"
#include "runtime/SysUtils.h"

namespace orvane {

// ---------------------------------------------------------------------------
// Parameters

void TDAParam::SetAsString(const std::string& value) {
    // Setting DataType here means WriteParamDescs maps the declared type instead of guessing one
    // from the value.
    DataType = ftString;
    FValue = Variant(value);
}

void TDAParam::SetAsWideString(const std::u16string& value) {
    DataType = ftWideString;
    FValue = Variant(value);
}

void TDAParam::SetAsInteger(int64_t value) {
    DataType = ftLargeint;
    FValue = Variant(static_cast<long long>(value));
}

// Items are held by unique_ptr, so the returned pointer stays valid when later Adds grow the
// vector; it dies on Clear or with the list.
TDAParam* TDAParams::Add() {
    FItems.push_back(std::make_unique<TDAParam>());
    return FItems.back().get();
}

TDAParam* TDAParams::Add(const std::string& name, TParamType type) {
    TDAParam* p = Add();
    p->Name = name;
    p->ParamType = type;
    return p;
}

// A linear, case-insensitive search; with duplicate names, only the first is ever found.
TDAParam* TDAParams::FindParam(const std::string& name) const {
    for (const auto& p : FItems)
        if (AnsiSameText(p->Name, name)) return p.get();
    return nullptr;
}

TDAParam* TDAParams::ParamByName(const std::string& name) const {
    TDAParam* p = FindParam(name);
    if (!p) throw EDatabaseError(Format("Parameter '%s' not found", {Arg(name)}));
    return p;
}

namespace {

// The internal type of a parameter whose dataset type was never given,
// from the kind of its value.
uint16_t DataTypeOfValue(const Variant& v) {
    // A value of none of these kinds yields itUnknown.
    if (v.Is<std::u16string>()) return itWideString;
    if (v.Is<std::string>()) return itString;
    if (v.Is<bool>()) return itBoolean;
    if (v.Is<int64_t>()) return itLargeint;
    if (v.Is<double>()) return itFloat;
    if (v.Is<TCurrency>()) return itBCD;
    if (v.Is<TDateTime>()) return itDateTime;
    if (v.Is<Bytes>()) return itVarBytes;
    if (v.Is<TBcd>()) return itFMTBCD;
    return itUnknown;
}

// Length is counted in the units of the held kind: chars, UTF-16 code units or bytes; other kinds
// use the length of their text form, so an integer 12345 gives 5.
int ValueLength(const Variant& v) {
    if (v.Is<std::string>()) return int(v.Get<std::string>().size());
    if (v.Is<std::u16string>()) return int(v.Get<std::u16string>().size());
    if (v.Is<Bytes>()) return int(v.Get<Bytes>().size());
    if (v.IsEmptyOrNull()) return 0;
    return int(v.AsString().size());
}

}  // namespace

void WriteParamDescs(const TDAParams& params, TCRCommand& command) {
    TParamDescs& descs = command.Params();
    // When the counts match, the existing descriptors are reused and overwritten in place, so
    // parameters pair with descriptors by position, not by name.
    if (descs.Count() != params.Count()) {
        descs.Clear();
        for (int i = 0; i < params.Count(); ++i) descs.Add();
    }
    for (int i = 0; i < params.Count(); ++i) {
        const TDAParam& p = *params[i];
        TParamDesc& d = *descs[i];
        d.Name = p.Name;
        // A parameter with no declared type takes its type from its value, e.g. a u16string value
        // with ftUnknown becomes itWideString.
        d.DataType = p.DataType != ftUnknown ? TFieldTypeMap::GetDataType(p.DataType) : DataTypeOfValue(p.Value());
        d.SubDataType = p.SubDataType;
        d.National = p.National;
        d.IsBound = p.IsBound;
        // Parameters rebuilt from markers carry ptUnknown, so they are sent as inputs.
        d.ParamType = TParamDirection(p.ParamType == ptUnknown ? ptInput : p.ParamType);
        d.Size = p.Size;
        bool input = d.ParamType == pdInput || d.ParamType == pdInputOutput;
        // A sized-by-value input left at size 0 takes its value's length, e.g. "abc" gives Size 3.
        if (input && d.Size == 0 && FieldTypeInfo(p.DataType).sizedByValue) d.Size = ValueLength(p.Value());
        // Output and result descriptors are sent as null; their component value is not written.
        if (!input) {
            d.SetNull(true);
            continue;
        }
        Variant v = p.Value();
        // Drops the time part by flooring, e.g. 45000.75 becomes 45000.0; floor also moves -1.5 to
        // -2.
        if (p.DataType == ftDate && !v.IsEmptyOrNull()) v = Variant(TDateTime{std::floor(v.AsFloat())});
        if (IsBytesDataType(d.DataType) &&
            (v.Is<std::string>() || v.Is<std::u16string>())) {
            // Wide text goes through UnicodeToAnsi first, so bytes follow the ANSI code page.
            std::string s = v.Is<std::string>() ? v.Get<std::string>() : UnicodeToAnsi(v.Get<std::u16string>());
            v = Variant(Bytes(s.begin(), s.end()));
        }
        d.SetValue(v);
    }
}

// Example: {"select 1", ""} joins to "select 1\r\n\r\n" and trims to "select 1"; no lines give "".
std::string FinalSQLText(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) {
        text += l;
        text += "\r\n";
    }
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 32) text.pop_back();
    return text;
}

namespace {

// CR, LF and CR LF each end a line: "a\r\nb" gives {"a","b"}, "a\n" gives {"a"}, "a\n\n" gives
// {"a",""} and "" gives {""}.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string cur;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(cur);
            cur.clear();
            // CR LF counts as one break, but LF CR counts as two.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            cur += c;
        }
    }
    if (!cur.empty() || lines.empty()) lines.push_back(cur);
    return lines;
}

// The component parameters follow the command's markers; values given to
// parameters of the same name are kept.
void SyncParams(TDAParams& params, const TParamDescs& descs) {
    // The old list is copied first because Clear destroys the parameters.
    TDAParams old;
    for (int i = 0; i < params.Count(); ++i) {
        TDAParam* p = old.Add(params[i]->Name, params[i]->ParamType);
        *p = *params[i];
    }
    params.Clear();
    for (int i = 0; i < descs.Count(); ++i) {
        TDAParam* p = params.Add(descs[i]->Name, ptUnknown);
        // The whole old parameter is copied, including its name's letter case and direction;
        // repeated markers each get a copy of the same old parameter.
        if (const TDAParam* o = old.FindParam(p->Name)) *p = *o;
    }
}

// Hands the component's text to its provider command: markers are scanned
// when ParamCheck is on, and the component's parameters then follow them.
void AssignSQLTo(TCRCommand& cmd, const std::string& sql, bool paramCheck, TDAParams& params) {
    // The scan option is set before AssignSQL so the scan follows ParamCheck; without it the
    // parameter list is left as it was.
    cmd.SetOption(TCRCommand::prScanParams, paramCheck);
    cmd.AssignSQL(sql);
    if (paramCheck) SyncParams(params, cmd.Params());
}

}  // namespace

// ---------------------------------------------------------------------------
// TCustomDASQL

TCustomDASQL::TCustomDASQL(TComponent* owner) : TComponent(owner) {}

TCustomDASQL::~TCustomDASQL() {
    // Unregistering keeps the connection from notifying a destroyed client.
    if (FConnection) FConnection->UnRegisterClient(this);
}

void TCustomDASQL::SetConnection(TCustomDAConnection* value) {
    if (FConnection == value) return;
    if (FConnection) FConnection->UnRegisterClient(this);
    // The command belongs to the old connection's provider; it is made again on demand.
    FICommand.reset();
    FConnection = value;
    if (FConnection) FConnection->RegisterClient(this);
}

void TCustomDASQL::SetSQL(const std::vector<std::string>& lines) {
    // Equal lines return early, so the parameters are not resynchronized.
    if (lines == FSQL) return;
    FSQL = lines;
    // With a connection the provider's command can scan the markers now, so
    // that the parameters are there before the first execution.
    if (!FICommand && FConnection) {
        try {
            // Any Exception here, such as one from a missing provider, is swallowed.
            CheckICommand();
        } catch (const Exception&) {
            // No provider yet: the markers are scanned at execution.
        }
    }
    if (FICommand) {
        AssignSQLTo(*FICommand, FinalSQL(), FParamCheck, FParams);
    }
}

void TCustomDASQL::SetSQLText(const std::string& text) { SetSQL(SplitLines(text)); }

void TCustomDASQL::CheckICommand() {
    if (!FICommand) {
        FICommand = CreateICommand();
        // Links the command back to this component.
        FICommand->SetComponent(this);
    }
}

// Callers must ensure FConnection is set; Execute checks it.
void TCustomDASQL::InternalExecute() {
    CheckICommand();
    FICommand->SetConnection(FConnection->IConnection());
    // The SQL is reassigned on each run so markers and parameters agree before values are written.
    AssignSQLTo(*FICommand, FinalSQL(), FParamCheck, FParams);
    WriteParamDescs(FParams, *FICommand);
    // FExecuting is reported through ReconnectState and is cleared on both success and failure.
    FExecuting = true;
    try {
        FICommand->Execute();
    } catch (...) {
        FExecuting = false;
        throw;
    }
    FExecuting = false;
    // Only a successful run updates the count.
    FRowsAffected = FICommand->RowsAffected();
}

void TCustomDASQL::Execute() {
    if (!FConnection) throw EDatabaseError("Connection is not defined");
    if (BeforeExecute) BeforeExecute(this);
    bool ok = false;
    try {
        // The use spans the execution and is reset on success; an exception ends it with the try
        // block.
        TConnectionUse use(*FConnection);
        InternalExecute();
        ok = true;
        use.Reset();
    } catch (const EDAError& e) {
        // AfterExecute reports failure before the error is passed to RaiseError.
        if (AfterExecute) AfterExecute(this, false);
        RaiseError(e);
    } catch (...) {
        if (AfterExecute) AfterExecute(this, false);
        throw;
    }
    if (AfterExecute) AfterExecute(this, ok);
}

// An SQL object holds no open state, so connection changes need no action.
void TCustomDASQL::ConnectChange(TCustomConnection&, bool) {}

void TCustomDASQL::SetProviderConnection(TCRConnection* connection) {
    if (FICommand) FICommand->SetConnection(connection);
}

void TCustomDASQL::ConnectionDestroyed(TCustomConnection&) {
    // The connection is going away, so no unregistering is done.
    FICommand.reset();
    FConnection = nullptr;
}

TClientReconnectState TCustomDASQL::ReconnectState() const {
    TClientReconnectState s;
    s.Kind = TClientReconnectState::ckSQL;
    s.Executing = FExecuting;
    return s;
}

// ---------------------------------------------------------------------------
// TCustomDADataSet

TCustomDADataSet::TCustomDADataSet(TComponent* owner)
    : TMemDataSet(owner), FOptions(std::make_unique<TDADataSetOptions>()) {}

TCustomDADataSet::~TCustomDADataSet() {
    try {
        // Close errors are swallowed because a destructor must not throw.
        if (Active()) Close();
    } catch (...) {
    }
    if (FConnection) FConnection->UnRegisterClient(this);
}

// Relies on FIRecordSet holding a TCRRecordSet; the result is null before one exists.
TCRRecordSet* TCustomDADataSet::RecordSet() const { return static_cast<TCRRecordSet*>(FIRecordSet.get()); }

void TCustomDADataSet::Wrapped(const std::function<void()>& f) {
    // Only EDAError goes to RaiseError; other exceptions pass through unchanged.
    try {
        f();
    } catch (const EDAError& e) {
        RaiseError(e);
    }
}

void TCustomDADataSet::SetConnection(TCustomDAConnection* value) {
    if (FConnection == value) return;
    if (Active()) Close();
    if (FConnection) FConnection->UnRegisterClient(this);
    // Cleared so the next BeginConnection registers with the new connection.
    FRegistered = false;
    FConnection = value;
    // The record set is kept but detached from the old provider connection.
    if (FIRecordSet) RecordSet()->SetConnection(nullptr);
}

void TCustomDADataSet::SetSQL(const std::vector<std::string>& lines) {
    if (lines == FSQL) return;
    if (Active()) Close();
    // Marks the field definitions stale so the next open reads them again.
    FFieldDefs.SetUpdated(false);
    FSQL = lines;
    if (!FIRecordSet && FConnection) {
        try {
            CheckRecordSet();
        } catch (const Exception&) {
            // No provider yet: the markers are scanned at open.
        }
    }
    if (FIRecordSet) {
        AssignSQLTo(*RecordSet()->GetCommand(), FinalSQL(), FParamCheck, FParams);
    }
}

void TCustomDADataSet::SetSQLText(const std::string& text) { SetSQL(SplitLines(text)); }

void TCustomDADataSet::SetFetchRows(int value) {
    // An unchanged value returns before CheckInactive, so reassigning it on an open dataset does
    // not raise; the range check follows CheckInactive.
    if (value == FFetchRows) return;
    CheckInactive();
    if (value < 1 || value > 65535) throw EDatabaseError("FetchRows must be 1..65535");
    FFetchRows = value;
    if (FIRecordSet) RecordSet()->SetNumberedValue(TCRRecordSet::prFetchRows, value);
}

void TCustomDADataSet::SetUniDirectional(bool value) {
    if (value == FUniDirectional) return;
    CheckInactive();
    FUniDirectional = value;
    if (FIRecordSet) RecordSet()->SetNumberedValue(TCRRecordSet::prUniDirectional, value);
}

void TCustomDADataSet::SetReadOnly(bool value) {
    TMemDataSet::SetReadOnly(value);
    if (FIRecordSet) RecordSet()->SetNumberedValue(TCRRecordSet::prReadOnly, value);
}

int TCustomDADataSet::RecordCount() const {
    if (!Active() || !FIRecordSet) return 0;
    return FIRecordSet->RecordCount();
}

// --- opening

void TCustomDADataSet::CheckRecordSet() {
    // The record set is remade when absent or of another provider's class; the fetch lambdas
    // capture this, and the record set is owned by this dataset.
    if (!FIRecordSet || !RecordSetIsOfProviderClass(*RecordSet())) {
        FIRecordSet.reset();
        std::unique_ptr<TCRRecordSet> rs = CreateProviderRecordSet();
        rs->OnBeforeFetch = [this](bool& cancel) { DoBeforeFetch(cancel); };
        rs->OnAfterFetch = [this] { DoAfterFetch(); };
        rs->GetCommand()->SetComponent(this);
        SetIRecordSet(std::move(rs));
        // Plain AssignSQL, with no parameter sync; WriteCommand syncs at open.
        RecordSet()->GetCommand()->AssignSQL(FinalSQL());
    }
    // The service is checked on its own, so a fitting one survives a record set rebuild.
    if (!FDataSetService || !DataSetServiceIsOfProviderClass(*FDataSetService))
        FDataSetService = CreateDataSetService();
}

void TCustomDADataSet::AttachRecordSet() {
    TCRRecordSet& rs = *RecordSet();
    // Every open pushes all settings, since the record set may have just been created.
    rs.SetNumberedValue(TCRRecordSet::prUniDirectional, FUniDirectional);
    rs.SetNumberedValue(TCRRecordSet::prFetchRows, FFetchRows);
    rs.SetNumberedValue(TCRRecordSet::prLongStrings, FOptions->LongStrings);
    rs.SetNumberedValue(TCRRecordSet::prFlatBuffers, FOptions->FlatBuffers);
    rs.SetNumberedValue(TCRRecordSet::prIndexFieldNames, std::string());
    rs.SetNumberedValue(TCRRecordSet::prCompressBlobMode, int(FOptions->CompressBlobMode));
    rs.SetNumberedValue(TCRRecordSet::prReadOnly, FReadOnly);
    rs.SetNumberedValue(TCRRecordSet::prLockFetchAll, false);
    rs.SetNumberedValue(TCRRecordSet::prExtendedFieldsInfo, false);
    rs.SetNumberedValue(TCRRecordSet::prDefaultValues, FOptions->DefaultValues);
    rs.SetNumberedValue(TCRRecordSet::prFieldsOrigin, FOptions->FieldsOrigin);
    // Tests one bit: with FRefreshOptions 6 (roAfterUpdate | roBeforeEdit), 6 & 2 is nonzero,
    // giving true.
    rs.SetNumberedValue(TCRRecordSet::prRoAfterUpdate, (FRefreshOptions & roAfterUpdate) != 0);
    rs.SetNumberedValue(TCRRecordSet::prEncryptedFields, std::string());
    rs.SetTrimFixedChar(FOptions->TrimFixedChar);
    rs.SetTrimVarChar(FOptions->TrimVarChar);
    rs.SetSetEmptyStrToNull(FOptions->SetEmptyStrToNull);
    TCRCommand& cmd = *rs.GetCommand();
    cmd.SetOption(TCRCommand::prQuoteNames, FOptions->QuoteNames);
    cmd.SetOption(TCRCommand::prEnableBCD, FOptions->EnableBCD);
    cmd.SetOption(TCRCommand::prEnableFMTBCD, FOptions->EnableFMTBCD);
    rs.SetCachedUpdates(FCachedUpdates);
    rs.SetLocalUpdate(FLocalUpdate);
    // The provider's dataset options last: on MySQL they switch fetch-all on.
    ApplySpecificOptions();
}

void TCustomDADataSet::WriteCommand() {
    TCRCommand& cmd = *RecordSet()->GetCommand();
    // Set again in case the command was replaced.
    cmd.SetComponent(this);
    AssignSQLTo(cmd, FinalSQL(), FParamCheck, FParams);
    WriteParamDescs(FParams, cmd);
}

TConnectionUse TCustomDADataSet::BeginConnection() {
    if (!FConnection) throw EDatabaseError("Connection is not defined");
    TConnectionUse use(*FConnection);
    CheckRecordSet();
    // Registration happens once per connection, tracked by FRegistered.
    if (!FRegistered) {
        FConnection->RegisterClient(this);
        FRegistered = true;
    }
    RecordSet()->SetConnection(FConnection->IConnection());
    AttachRecordSet();
    return use;
}

void TCustomDADataSet::OpenCursor() {
    // Order matters: the record set must exist and be attached before WriteCommand uses its
    // command and before the base opens the cursor.
    Wrapped([this] {
        TConnectionUse use = BeginConnection();
        WriteCommand();
        TMemDataSet::OpenCursor();
        // This use covers only the open; the cursor takes its own use in OpenIRecordSet.
        use.Reset();
    });
}

void TCustomDADataSet::OpenIRecordSet() {
    // The use the open cursor holds: given back when the result is complete.
    FCursorUse = TConnectionUse(*FConnection);
    TMemDataSet::OpenIRecordSet();
    // When the open already fetched every row, the cursor's use is released at once.
    if (FIRecordSet->FullyFetched()) FCursorUse.Reset();
}

void TCustomDADataSet::InternalOpen() {
    try {
        TMemDataSet::InternalOpen();
    } catch (...) {
        // A failed open must not leave the cursor's use held.
        FCursorUse.Reset();
        throw;
    }
}

void TCustomDADataSet::OpenComplete() {
    Wrapped([this] { DataSetService().InitCursor(); });
}

void TCustomDADataSet::CloseCursor() {
    Wrapped([this] {
        // The cursor's use is given back however the close ends.
        TConnectionUse cursorUse = std::move(FCursorUse);
        TMemDataSet::CloseCursor();
    });
}

void TCustomDADataSet::DoBeforeFetch(bool& cancel) {
    if (BeforeFetch) BeforeFetch(*this, cancel);
}

void TCustomDADataSet::DoAfterFetch() {
    bool complete = FIRecordSet && FIRecordSet->FullyFetched();
    // With fetch-all, AfterFetch fires only once all rows are in; otherwise it fires after every
    // batch.
    if (complete || !RecordSet()->FetchAll()) {
        if (AfterFetch) AfterFetch(*this);
    }
    // During an open, OpenIRecordSet performs this release itself.
    if (complete && FState != dsOpening) FCursorUse.Reset();
}

// --- editing

bool TCustomDADataSet::CanModify() const {
    // A closed, read-only or unidirectional dataset cannot be modified, whatever else is set.
    if (!Active() || FReadOnly || FUniDirectional) return false;
    if (FLocalUpdate) return true;
    if (!SQLInsert.empty() || !SQLUpdate.empty() || !SQLDelete.empty()) return true;
    for (int i = 0; i < FFields.Count(); ++i)
        if (!FFields[i]->ReadOnly()) return true;
    return false;
}

void TCustomDADataSet::InternalEdit() {
    Wrapped([this] {
        // Refresh runs before the lock so the lock applies to current row values.
        if (FRefreshOptions & roBeforeEdit) DataSetService().Updater().ApplyRefresh();
        if (FLockMode == lmPessimistic) DataSetService().Updater().ApplyLock();
        TMemDataSet::InternalEdit();
    });
}

void TCustomDADataSet::InternalPost() {
    Wrapped([this] {
        // Optimistic locking applies only when posting an edit, not an insert.
        if (FLockMode == lmOptimistic && FState == dsEdit) DataSetService().Updater().ApplyLock();
        TMemDataSet::InternalPost();
    });
}

void TCustomDADataSet::InternalCancel() {
    TMemDataSet::InternalCancel();
    // Unlocks only in pessimistic mode, after the base cancel has run.
    if (FLockMode == lmPessimistic && FState == dsEdit) Wrapped([this] { DataSetService().Updater().ApplyUnlock(); });
}

void TCustomDADataSet::Execute() {
    Wrapped([this] {
        if (!FConnection) throw EDatabaseError("Connection is not defined");
        if (Active()) Close();
        // A fresh SQL object is made for each call and destroyed when the lambda ends.
        std::unique_ptr<TCustomDASQL> sql = CreateExecSQL();
        sql->SetConnection(FConnection);
        sql->SetParamCheck(FParamCheck);
        // With a connection, SetSQL already rebuilt the SQL object's parameters from the markers.
        sql->SetSQL(FSQL);
        DoEvent(BeforeExecute);
        // Parameter values given to the dataset go by name.
        sql->Params().Clear();
        // The copies keep the dataset's order, and WriteParamDescs pairs them with descriptors by
        // position.
        for (int i = 0; i < FParams.Count(); ++i) {
            TDAParam* p = sql->Params().Add();
            *p = *FParams[i];
        }
        bool ok = false;
        try {
            sql->Execute();
            ok = true;
        } catch (...) {
            // The dataset's own AfterExecute fires here; the SQL object's events are separate and
            // unset.
            if (AfterExecute) AfterExecute(*this, false);
            throw;
        }
        // The SQL object's count becomes the dataset's RowsAffected.
        FRowsAffected = sql->RowsAffected();
        if (AfterExecute) AfterExecute(*this, ok);
    });
}

// --- connection client

void TCustomDADataSet::ConnectChange(TCustomConnection&, bool connecting) {
    if (connecting || !Active()) return;
    // In disconnected mode an open dataset stays open when the connection closes.
    if (FConnection && FConnection->Options().DisconnectedMode()) return;
    Close();
}

void TCustomDADataSet::SetProviderConnection(TCRConnection* connection) {
    if (FIRecordSet) RecordSet()->SetConnection(connection);
}

void TCustomDADataSet::ConnectionDestroyed(TCustomConnection&) {
    try {
        if (Active()) Close();
    } catch (...) {
    }
    // Detaches the provider record set from the vanishing provider connection.
    if (FIRecordSet) RecordSet()->SetConnection(nullptr);
    FCursorUse.Forget();  // a close that failed left it; the connection is going
    FConnection = nullptr;
    FRegistered = false;
}

TClientReconnectState TCustomDADataSet::ReconnectState() const {
    TClientReconnectState s;
    s.Kind = TClientReconnectState::ckDataSet;
    s.StorePrepared = FIRecordSet && FIRecordSet->Prepared();
    s.Active = Active();
    // With no record set, FetchAll is reported as true.
    s.FetchAll = FIRecordSet ? RecordSet()->FetchAll() : true;
    return s;
}

}  // namespace orvane
