// The MySQL provider: the provider named "MySQL", its provider-level
// classes and its option tables.
#pragma once

#include <memory>
#include <string>

#include "data/components/UniProvider.h"

namespace orvane {

// The names of TMyProtocol, in value order, for the Protocol option.
extern const TEnumTypeInfo TMyProtocolTypeInfo;

class TMySQLUniProvider : public TUniProvider {
public:
    explicit TMySQLUniProvider(TComponent* owner = nullptr);

    static std::string ClassProviderName() { return "MySQL"; }
    std::string GetProviderName() const override { return ClassProviderName(); }
    bool Supports(TProviderCapability capability) const override;

    // A TMySQLConnection.
    std::unique_ptr<TCRConnection> CreateConnection() const override;
    // A TMySQLCommand and a TMySQLRecordset.
    std::unique_ptr<TCRCommand> CreateCommand() const override;
    std::unique_ptr<TCRRecordSet> CreateRecordSet() const override;
    // A TCustomMyDataSetService.
    std::unique_ptr<TDataSetService> CreateDataSetService(TMemDataSet& dataSet) const override;

    // A TMySQLConnection first gets the decimal-mapping flag (1032) set;
    // then the options of its list are applied.
    void SetObjectProps(TObject& object, const TSpecificOptionsList& options) override;

protected:
    std::unique_ptr<TOptionsList> CreateConnectionOptions() override;
    std::unique_ptr<TOptionsList> CreateCommandOptions() override;
    std::unique_ptr<TOptionsList> CreateDataSetOptions() override;
    std::unique_ptr<TOptionsList> CreateLoaderOptions() override;
    std::unique_ptr<TOptionsList> CreateDumpOptions() override;
};

}  // namespace orvane
