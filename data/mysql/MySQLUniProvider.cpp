/*
 * Defines the provider registered as "MySQL". It answers capability queries, creates the MySQL
 * connection, command, recordset and data set service, and presets properties on a connection or
 * data set service before the base class applies the options. Each of its option lists is written
 * as a table of TOptionDef rows that MakeList turns into typed option objects, with TargetClasses
 * expanding each row's target letters into class names. A static object registers the provider
 * class as the program starts and unregisters it by name when it ends.
 */
#include "data/mysql/MySQLUniProvider.h"

#include "data/mysql/MyClasses.h"
#include "data/mysql/MyClassesCommand.h"
#include "data/mysql/MyClassesRecordset.h"
#include "data/mysql/MyServices.h"

namespace orvane {

// The Protocol option's default, int(mpDefault), is a position in this list.
const TEnumTypeInfo TMyProtocolTypeInfo{
    "TMyProtocol", {"mpDefault", "mpTCP", "mpSocket", "mpPipe", "mpMemory", "mpSSL", "mpHttp"}};

namespace {

// The enumerations of the loader and dump options. Nothing in this system
// loads or dumps; the lists exist so that their names are known.
const TEnumTypeInfo kDuplicateKeysTypeInfo{"TMyDuplicateKeys", {"dkNone", "dkIgnore", "dkReplace"}};
const TEnumTypeInfo kInsertTypeTypeInfo{"TMyInsertType", {"itInsert", "itInsertIgnore", "itReplaceInto"}};

// Chooses the option class MakeList builds; the last three kinds become enumerator options
// carrying the protocol, duplicate-keys or insert-type names.
enum TOptionKind { okInteger, okString, okBoolean, okProtocol, okDuplicateKeys, okInsertType };

// One row of an option table. Targets are letters: C TMySQLConnection,
// P TMyConnectionParameters, D TMyConnectDialogService, R TMySQLRecordset,
// M TMySQLCommand, S TCustomMyDataSetService, L TMySQLLoader,
// U TCustomMyDumpProcessor.
struct TOptionDef {
    const char* Name;
    TOptionKind Kind;
    // Held as a Variant so one row type can carry an integer, string or boolean default.
    Variant Default;
    // The property number handed to the option object; it is 0 in the loader and dump rows.
    int Property;
    // Letters decoded by TargetClasses, as listed above the struct.
    const char* Targets;
};

std::vector<std::string> TargetClasses(const char* letters) {
    struct Target {
        char Letter;
        const char* ClassName;
    };
    static const Target kTargets[] = {
        {'C', "TMySQLConnection"},      {'P', "TMyConnectionParameters"},
        {'D', "TMyConnectDialogService"}, {'R', "TMySQLRecordset"},
        {'M', "TMySQLCommand"},         {'S', "TCustomMyDataSetService"},
        {'L', "TMySQLLoader"},          {'U', "TCustomMyDumpProcessor"},
    };
    std::vector<std::string> out;
    // The output follows the order of the letters: "CPD" gives TMySQLConnection,
    // TMyConnectionParameters, TMyConnectDialogService; a letter not in the table adds nothing,
    // and an empty string gives an empty list.
    for (const char* l = letters; *l; ++l)
        for (const Target& t : kTargets)
            if (t.Letter == *l) out.push_back(t.ClassName);
    return out;
}

std::unique_ptr<TOptionsList> MakeList(const std::string& provider, const std::vector<TOptionDef>& defs) {
    auto list = std::make_unique<TOptionsList>(provider);
    // Rows become options in table order, each carrying its name, property number, target classes
    // and default.
    for (const TOptionDef& d : defs) {
        std::vector<std::string> targets = TargetClasses(d.Targets);
        std::unique_ptr<TOption> o;
        switch (d.Kind) {
        case okInteger: o = std::make_unique<TIntegerOption>(d.Name, d.Property, targets, d.Default); break;
        case okString: o = std::make_unique<TStringOption>(d.Name, d.Property, targets, d.Default); break;
        case okBoolean: o = std::make_unique<TBooleanOption>(d.Name, d.Property, targets, d.Default); break;
        case okProtocol:
            o = std::make_unique<TEnumeratorOption>(d.Name, d.Property, targets, d.Default, TMyProtocolTypeInfo);
            break;
        case okDuplicateKeys:
            o = std::make_unique<TEnumeratorOption>(d.Name, d.Property, targets, d.Default, kDuplicateKeysTypeInfo);
            break;
        case okInsertType:
            o = std::make_unique<TEnumeratorOption>(d.Name, d.Property, targets, d.Default, kInsertTypeTypeInfo);
            break;
        }
        list->Add(std::move(o));
    }
    return list;
}

}  // namespace

TMySQLUniProvider::TMySQLUniProvider(TComponent* owner) : TUniProvider(owner) {}

bool TMySQLUniProvider::Supports(TProviderCapability capability) const {
    // Database and port are reported as supported here; every other capability is answered by the
    // base class.
    if (capability == pcDatabase || capability == pcPort) return true;
    return TUniProvider::Supports(capability);
}

std::unique_ptr<TCRConnection> TMySQLUniProvider::CreateConnection() const {
    return std::make_unique<TMySQLConnection>();
}

std::unique_ptr<TCRCommand> TMySQLUniProvider::CreateCommand() const { return std::make_unique<TMySQLCommand>(); }

std::unique_ptr<TCRRecordSet> TMySQLUniProvider::CreateRecordSet() const {
    return std::make_unique<TMySQLRecordset>();
}

std::unique_ptr<TDataSetService> TMySQLUniProvider::CreateDataSetService(TMemDataSet& dataSet) const {
    return std::make_unique<TCustomMyDataSetService>(dataSet);
}

void TMySQLUniProvider::SetObjectProps(TObject& object, const TSpecificOptionsList& options) {
    // Both presets run before the base call, so the options the base applies come after them.
    if (auto* connection = dynamic_cast<TMySQLConnection*>(&object))
        connection->SetNumberedValue(TMySQLConnection::prDecimalMapping, true);
    // Auto-increment fields stay writable on MySQL: a value given for one is
    // inserted as it is.
    if (auto* service = dynamic_cast<TCustomMyDataSetService*>(&object))
        service->SetProp(TDADataSetService::prReadOnlyAutoInc, false);
    TUniProvider::SetObjectProps(object, options);
}

std::unique_ptr<TOptionsList> TMySQLUniProvider::CreateConnectionOptions() {
    // Each row reads: option name, kind, default, property number, target letters; "CP" sends an
    // option to both the connection and its connection parameters, and Embedded also goes to the
    // connect dialog service.
    const std::vector<TOptionDef> defs = {
        {"ConnectionTimeout", okInteger, 15, 1001, "CP"},
        {"Charset", okString, "", 1009, "CP"},
        {"UseUnicode", okBoolean, false, 1018, "CP"},
        {"OptimizedBigint", okBoolean, false, 1033, "C"},
        {"NullForZeroBaseDate", okBoolean, false, 1041, "C"},
        {"Compress", okBoolean, false, 1007, "CP"},
        {"Protocol", okProtocol, int(mpDefault), 1011, "CP"},
        {"Embedded", okBoolean, false, 1030, "CPD"},
        {"Direct", okBoolean, true, 1031, "CP"},
        {"EmbeddedParams", okString, "", 1019, "CP"},
        {"Interactive", okBoolean, false, 1042, "CP"},
        {"SSLChipherList", okString, "", 1020, "CP"},
        {"SSLCACert", okString, "", 1021, "CP"},
        {"SSLKey", okString, "", 1022, "CP"},
        {"SSLCert", okString, "", 1023, "CP"},
        {"SSLVerifyServerCert", okBoolean, false, 1045, "CP"},
        {"ServerPublicKeyFile", okString, "", 1043, "CP"},
        {"GetServerPublicKey", okBoolean, true, 1044, "CP"},
        {"HttpUrl", okString, "", 57, "CP"},
        {"HttpUsername", okString, "", 58, "CP"},
        {"HttpPassword", okString, "", 59, "CP"},
        {"ProxyHostname", okString, "", 60, "CP"},
        {"ProxyPort", okInteger, 0, 61, "CP"},
        {"ProxyUsername", okString, "", 62, "CP"},
        {"ProxyPassword", okString, "", 63, "CP"},
    };
    return MakeList(GetProviderName(), defs);
}

std::unique_ptr<TOptionsList> TMySQLUniProvider::CreateCommandOptions() {
    // Property 1016 is the same number the data set list uses for its CommandTimeout; here it is
    // aimed at the command only.
    const std::vector<TOptionDef> defs = {
        {"CommandTimeout", okInteger, 0, 1016, "M"},
    };
    return MakeList(GetProviderName(), defs);
}

std::unique_ptr<TOptionsList> TMySQLUniProvider::CreateDataSetOptions() {
    // CheckRowVersion goes to the data set service (S); every other row here targets the
    // recordset.
    const std::vector<TOptionDef> defs = {
        {"FetchAll", okBoolean, true, 22, "R"},
        {"CommandTimeout", okInteger, 0, 1016, "R"},
        {"FieldsAsString", okBoolean, false, 1005, "R"},
        {"NullForZeroDate", okBoolean, true, 1006, "R"},
        {"CheckRowVersion", okBoolean, false, 101, "S"},
        {"EnableBoolean", okBoolean, true, 1014, "R"},
        {"CreateConnection", okBoolean, true, 1015, "R"},
        {"BinaryAsString", okBoolean, true, 1034, "R"},
    };
    return MakeList(GetProviderName(), defs);
}

// Loading and dumping are facilities this system does not have: no object
// of the target classes exists, so these options are never applied and
// carry no property number (0); their kinds and defaults are plain guesses.
std::unique_ptr<TOptionsList> TMySQLUniProvider::CreateLoaderOptions() {
    // DuplicateKeys' default 0 is the position of dkNone in kDuplicateKeysTypeInfo.
    const std::vector<TOptionDef> defs = {
        {"LockTable", okBoolean, false, 0, "L"},
        {"Delayed", okBoolean, false, 0, "L"},
        {"RowsPerQuery", okInteger, 0, 0, "L"},
        {"DuplicateKeys", okDuplicateKeys, 0, 0, "L"},
    };
    return MakeList(GetProviderName(), defs);
}

std::unique_ptr<TOptionsList> TMySQLUniProvider::CreateDumpOptions() {
    // InsertType's default 0 is the position of itInsert in kInsertTypeTypeInfo; the boolean
    // options default to true except HexBlob and UseDelayedIns.
    const std::vector<TOptionDef> defs = {
        {"AddLock", okBoolean, true, 0, "U"},
        {"DisableKeys", okBoolean, true, 0, "U"},
        {"HexBlob", okBoolean, false, 0, "U"},
        {"UseExtSyntax", okBoolean, true, 0, "U"},
        {"UseDelayedIns", okBoolean, false, 0, "U"},
        {"CommitBatchSize", okInteger, 0, 0, "U"},
        {"InsertType", okInsertType, 0, 0, "U"},
        {"BackupTables", okBoolean, true, 0, "U"},
        {"BackupViews", okBoolean, true, 0, "U"},
    };
    return MakeList(GetProviderName(), defs);
}

namespace {

// The provider registers when the program starts (after the registry,
// which is created on first use) and unregisters when it ends.
struct TMySQLUniProviderRegistration {
    // The destructor removes the provider by ClassProviderName, the same name GetProviderName
    // returns, so unregistering matches what was registered.
    TMySQLUniProviderRegistration() { UniProviders().RegisterProviderClass<TMySQLUniProvider>(); }
    ~TMySQLUniProviderRegistration() { UniProviders().UnRegisterProvider(TMySQLUniProvider::ClassProviderName()); }
} gRegistration;

}  // namespace

}  // namespace orvane
