/*
 * Connects the provider-neutral SQL and dataset components to whichever provider their
 * TUniConnection carries. The provider is looked up again from the connection on each use, never
 * cached for good. Each component's SpecificOptions list takes its provider prefix from that
 * connection and marks its holder modified on every change. Commands, record sets and dataset
 * services come from the provider, which then applies the user's options to them. Data-access
 * errors are raised again as EUniError.
 */
#include "data/components/UniQuery.h"

#include "data/common/CRAccessCommand.h"
#include "data/common/CRAccessRecordSet.h"
#include "data/components/UniErrors.h"

namespace orvane {

namespace {

// The provider of a connection as the components see it.
TUniProvider& ProviderOf(TCustomDAConnection* connection) {
    // Only a TUniConnection can supply a provider. A missing connection, or a connection of any
    // other class, raises "Connection is not defined".
    auto* uni = dynamic_cast<TUniConnection*>(connection);
    if (!uni) throw EDatabaseError("Connection is not defined");
    // A provider instance set on the connection itself wins over the registry lookup by
    // ProviderName.
    if (uni->Provider()) return *uni->Provider();
    return GetProviderOrRaise(uni->ProviderName());
}

std::string ProviderNameOf(TCustomDAConnection* connection) {
    return ProviderOf(connection).GetProviderName();
}

[[noreturn]] void RaiseAsUniError(const EDAError& e) {
    // An error that is already an EUniError goes out through its own Raise instead of being
    // wrapped a second time.
    if (dynamic_cast<const EUniError*>(&e)) e.Raise();
    throw EUniError(e);
}

}  // namespace

// ---------------------------------------------------------------------------
// TUniSQL

TUniSQL::TUniSQL(TComponent* owner) : TCustomDASQL(owner) {
    // The name is read from the current connection on each call, so a change of connection or
    // provider is seen without touching the list. The lookup raises while there is no connection.
    FSpecificOptions.Values().GetProviderName = [this] { return ProviderNameOf(FConnection); };
    FSpecificOptions.Values().OnChange = [this] { FSpecificOptions.SetIsModified(true); };
}

TUniSQL::~TUniSQL() = default;

std::unique_ptr<TCRCommand> TUniSQL::CreateICommand() {
    TUniProvider& provider = ProviderOf(FConnection);
    std::unique_ptr<TCRCommand> cmd = provider.CreateCommand();
    // The options are applied before the command is returned, so the command never runs without
    // the user's settings. A provider without a command class raises in CreateCommand instead.
    provider.SetObjectProps(*cmd, FSpecificOptions.Values());
    return cmd;
}

void TUniSQL::RaiseError(const EDAError& e) { RaiseAsUniError(e); }

// ---------------------------------------------------------------------------
// TCustomUniDataSet

TCustomUniDataSet::TCustomUniDataSet(TComponent* owner) : TCustomDADataSet(owner) {
    FOptions = std::make_unique<TUniDataSetOptions>();
    FSpecificOptions.Values().GetProviderName = [this] { return ProviderNameOf(FConnection); };
    FSpecificOptions.Values().OnChange = [this] { FSpecificOptions.SetIsModified(true); };
}

TCustomUniDataSet::~TCustomUniDataSet() {
    // Errors from Close are swallowed so that none can escape the destructor.
    try {
        if (Active()) Close();
    } catch (...) {
    }
}

TUniProvider& TCustomUniDataSet::Provider() const { return ProviderOf(FConnection); }

std::unique_ptr<TCRRecordSet> TCustomUniDataSet::CreateProviderRecordSet() {
    TUniProvider& provider = Provider();
    // The instance is remembered so that RecordSetIsOfProviderClass can later tell whether the
    // connection now answers with another provider.
    FRecordSetProvider = &provider;
    return provider.CreateRecordSet();
}

bool TCustomUniDataSet::RecordSetIsOfProviderClass(const TCRRecordSet&) const {
    return FRecordSetProvider == &Provider();
}

bool TCustomUniDataSet::DataSetServiceIsOfProviderClass(const TDataSetService&) const {
    return FServiceProvider == &Provider();
}

std::unique_ptr<TDataSetService> TCustomUniDataSet::CreateDataSetService() {
    // Without a connection the plain service is used, and FServiceProvider is left as it was.
    if (!FConnection) return TCustomDADataSet::CreateDataSetService();
    TUniProvider& provider = Provider();
    FServiceProvider = &provider;
    std::unique_ptr<TDataSetService> service = provider.CreateDataSetService(*this);
    if (!service) service = TCustomDADataSet::CreateDataSetService();
    return service;
}

std::unique_ptr<TCustomDASQL> TCustomUniDataSet::CreateExecSQL() {
    auto sql = std::make_unique<TUniSQL>();
    sql->SetName(Name());
    // The dataset's command time-out also bounds the statements that write
    // its records: a dataset that must not wait on a silent server for its
    // SELECT must not wait for its UPDATE either. Without one (the default)
    // the update commands keep theirs.
    for (const std::string& line : FSpecificOptions.Values().Lines()) {
        // The name is the text before the first "=", or the whole line when there is none. rfind
        // of no dot gives npos + 1 = 0, so an unprefixed name is compared whole. For example,
        // "MySQL.CommandTimeout=5" yields "CommandTimeout" and the line is copied verbatim with
        // its prefix.
        std::string name = line.substr(0, line.find('='));
        if (SameText(name.substr(name.rfind('.') + 1), "CommandTimeout")) sql->SpecificOptions().Add(line);
    }
    return sql;
}

void TCustomUniDataSet::ApplySpecificOptions() {
    TUniProvider& provider = Provider();
    const TSpecificOptionsList& options = FSpecificOptions.Values();
    // A record set must already exist here. If either SetObjectProps raises, IsModified stays
    // true, so the options are applied again next time.
    provider.SetObjectProps(*RecordSet(), options);
    if (FDataSetService) provider.SetObjectProps(*FDataSetService, options);
    FSpecificOptions.SetIsModified(false);
}

void TCustomUniDataSet::RaiseError(const EDAError& e) { RaiseAsUniError(e); }

}  // namespace orvane
