// The query and SQL components of the provider-neutral layer: they reach
// their provider through their TUniConnection, take provider options by
// name and present every data-access error as EUniError.
#pragma once

#include <memory>
#include <string>

#include "data/common/DBAccessDataSet.h"
#include "data/components/Uni.h"

namespace orvane {

// The dataset options of the component layer (the same set).
class TUniDataSetOptions : public TDADataSetOptions {};

// Executes a statement without a result set.
class TUniSQL : public TCustomDASQL {
public:
    explicit TUniSQL(TComponent* owner = nullptr);
    ~TUniSQL() override;

    // Provider options of the command, by name ("MySQL.CommandTimeout=5").
    TSpecificOptionsList& SpecificOptions() { return FSpecificOptions.Values(); }

protected:
    std::unique_ptr<TCRCommand> CreateICommand() override;
    void RaiseError(const EDAError& e) override;

private:
    TSpecificOptionsHolder FSpecificOptions;
};

class TCustomUniDataSet : public TCustomDADataSet {
public:
    explicit TCustomUniDataSet(TComponent* owner = nullptr);
    ~TCustomUniDataSet() override;

    TUniDataSetOptions& Options() { return static_cast<TUniDataSetOptions&>(*FOptions); }

    // Provider options by name; for MySQL "FetchAll" (default true) and the
    // other dataset options of the provider.
    TSpecificOptionsList& SpecificOptions() { return FSpecificOptions.Values(); }
    const TSpecificOptionsList& SpecificOptions() const { return FSpecificOptions.Values(); }

    // The connection's provider; raises the provider errors when it has none.
    TUniProvider& Provider() const;

protected:
    std::unique_ptr<TCRRecordSet> CreateProviderRecordSet() override;
    bool RecordSetIsOfProviderClass(const TCRRecordSet& recordSet) const override;
    bool DataSetServiceIsOfProviderClass(const TDataSetService& service) const override;
    std::unique_ptr<TDataSetService> CreateDataSetService() override;
    std::unique_ptr<TCustomDASQL> CreateExecSQL() override;
    void ApplySpecificOptions() override;
    void RaiseError(const EDAError& e) override;

private:
    TSpecificOptionsHolder FSpecificOptions;
    // The providers that made the record set and the service: a different
    // provider on the connection means new ones.
    const TUniProvider* FRecordSetProvider = nullptr;
    const TUniProvider* FServiceProvider = nullptr;
};

class TUniQuery : public TCustomUniDataSet {
public:
    explicit TUniQuery(TComponent* owner = nullptr) : TCustomUniDataSet(owner) {}
};

}  // namespace orvane
