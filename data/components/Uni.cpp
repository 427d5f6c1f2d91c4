#include "data/components/Uni.h"

#include <memory>

#include "data/components/UniErrors.h"
#include "data/components/UniQuery.h"
#include "runtime/SysUtils.h"

namespace orvane {

TUniConnectionSpecificOptions::TUniConnectionSpecificOptions(TUniConnection& owner) {
    FValues.OnChanging = [&owner] { owner.SetConnected(false); };
    FValues.GetProviderName = [&owner] { return owner.ProviderNameForOptions(); };
}

TUniConnection::TUniConnection(TComponent* owner)
    : TCustomDAConnection(owner), FSpecificOptions(*this) {
    FOptions = std::make_unique<TUniConnectionOptions>(*this);
}

TUniConnection::~TUniConnection() {
    // While the object is whole, so that clients closing now still see a
    // TUniConnection.
    DestroyConnection();
}

std::string TUniConnection::ProviderNameForOptions() const {
    if (FProvider) return FProvider->GetProviderName();
    return GetProviderOrRaise(FProviderName).GetProviderName();
}

void TUniConnection::SetProviderName(const std::string& value) {
    std::string name = Trim(value);
    if (SameText(name, FProviderName)) return;
    if (GetConnected()) DatabaseError("This operation is not allowed on active connection");
    FProvider = name.empty() ? nullptr : UniProviders().GetProvider(name);
    FreeIConnection();
    FProviderName = name;
}

void TUniConnection::SetPort(int value) {
    if (value == FPort) return;
    SetConnected(false);
    FPort = value;
    if (FIConnection) FIConnection->SetNumberedValue(TCRConnection::prPort, value);
}

void TUniConnection::SetDatabase(const std::string& value) {
    std::string trimmed = Trim(value);
    if (trimmed == FDatabase) return;
    FDatabase = trimmed;
    // The provider gets the name it will select, without the blanks the
    // component has already dropped: a server refuses " name " and the two
    // would disagree from then on.
    if (FIConnection) FIConnection->SetNumberedValue(TCRConnection::prDatabase, trimmed);
}

void TUniConnection::AssignConnect(const TCustomDAConnection& source) {
    TCustomDAConnection::AssignConnect(source);
    if (auto* uni = dynamic_cast<const TUniConnection*>(&source)) {
        SetProviderName(uni->FProviderName);
        SetPort(uni->FPort);
        SetDatabase(uni->FDatabase);
        SpecificOptions().Assign(uni->SpecificOptions().Lines());
    }
}

void TUniConnection::CreateIConnection() {
    if (!FProvider) FProvider = &GetProviderOrRaise(FProviderName);

    if (FIConnection) {
        if (FSpecificOptions.IsModified()) {
            FProvider->SetObjectProps(*FIConnection, SpecificOptions());
            FSpecificOptions.SetIsModified(false);
        }
        return;
    }

    if (Pooling()) throw EDatabaseError("Connection pooling is not supported");

    // Until it is attached the new connection is only kept when every
    // setting took: one that failed on an invalid option is made afresh at
    // the next connect, so that it is never used without the error hook.
    std::unique_ptr<TCRConnection> connection = FProvider->CreateConnection();
    connection->SetIOHandler(IOHandler());
    if (FProvider->Supports(pcDatabase))
        connection->SetNumberedValue(TCRConnection::prDatabase, FDatabase);
    if (FProvider->Supports(pcPort)) connection->SetNumberedValue(TCRConnection::prPort, FPort);
    connection->SetNumberedValue(TCRConnection::prDisconnectedMode, Options().DisconnectedMode());
    connection->SetNumberedValue(TCRConnection::prEnableBCD, Options().EnableBCD());
    connection->SetNumberedValue(TCRConnection::prEnableFMTBCD, Options().EnableFMTBCD());
    FProvider->SetObjectProps(*connection, SpecificOptions());
    FSpecificOptions.SetIsModified(false);

    FIConnection = std::move(connection);
    AttachIConnection();
}

void TUniConnection::DoConnect() {
    try {
        TCustomDAConnection::DoConnect();
    } catch (const EUniError&) {
        throw;
    } catch (const EDAError& e) {
        throw EUniError(e);
    }
    if (FProvider && FProvider->Supports(pcDatabase) && FDatabase.empty())
        FDatabase = FIConnection->GetNumberedValue(TCRConnection::prDatabase).AsString();
}

void TUniConnection::DoDisconnect() {
    try {
        TCustomDAConnection::DoDisconnect();
    } catch (const EUniError&) {
        throw;
    } catch (const EDAError& e) {
        throw EUniError(e);
    }
}

void TUniConnection::RaiseOnError(EDAError& e, bool& fail) {
    if (!OnError) return;
    // The event sees this layer's error; the provider's error stays with
    // its raiser, so the wrapper shares it without owning it.
    EUniError wrapped(std::shared_ptr<EDAError>(std::shared_ptr<EDAError>(), &e));
    OnError(this, wrapped, fail);
}

std::unique_ptr<TCustomDASQL> TUniConnection::CreateSQL() {
    auto sql = std::make_unique<TUniSQL>();
    sql->SetConnection(this);
    return sql;
}

}  // namespace orvane
