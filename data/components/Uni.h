// The connection component that reaches a database through a provider
// chosen by name.
#pragma once

#include <string>

#include "data/common/DBAccess.h"
#include "data/components/UniProvider.h"

namespace orvane {

class TUniConnection;

// The options of a TUniConnection: those of every data-access connection.
class TUniConnectionOptions : public TDAConnectionOptions {
public:
    using TDAConnectionOptions::TDAConnectionOptions;
};

// The SpecificOptions of a connection: a change closes the open connection
// first; lines without a prefix get the connection's provider name.
class TUniConnectionSpecificOptions : public TSpecificOptionsHolder {
public:
    explicit TUniConnectionSpecificOptions(TUniConnection& owner);
};

class TUniConnection : public TCustomDAConnection {
public:
    explicit TUniConnection(TComponent* owner = nullptr);
    ~TUniConnection() override;

    // Trimmed, compared without regard to letter case; refused on an open
    // connection. A new name discards the provider connection.
    const std::string& ProviderName() const { return FProviderName; }
    void SetProviderName(const std::string& value);
    // The provider of ProviderName; none when the name is empty or not registered.
    TUniProvider* Provider() const { return FProvider; }

    int Port() const { return FPort; }
    void SetPort(int value);
    // Stored trimmed. An open connection stays open and switches database.
    const std::string& Database() const { return FDatabase; }
    void SetDatabase(const std::string& value);

    TSpecificOptionsList& SpecificOptions() { return FSpecificOptions.Values(); }
    const TSpecificOptionsList& SpecificOptions() const { return FSpecificOptions.Values(); }

    TUniConnectionOptions& Options() { return static_cast<TUniConnectionOptions&>(*FOptions); }

    void AssignConnect(const TCustomDAConnection& source) override;
    // A TUniSQL on this connection.
    std::unique_ptr<TCustomDASQL> CreateSQL() override;

protected:
    void DoConnect() override;
    void DoDisconnect() override;
    void CreateIConnection() override;
    void RaiseOnError(EDAError& e, bool& fail) override;

private:
    friend class TUniConnectionSpecificOptions;
    std::string ProviderNameForOptions() const;

    std::string FProviderName;
    TUniProvider* FProvider = nullptr;
    int FPort = 0;
    std::string FDatabase;
    TUniConnectionSpecificOptions FSpecificOptions;
};

}  // namespace orvane
