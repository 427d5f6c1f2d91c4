// Providers, their registry and their specific options.
//
// A provider names the provider-level classes of one database client and owns
// the lists of options that users write into SpecificOptions as lines
// "Provider.Name=Value". The registry maps provider names to the one shared
// instance of each registered provider.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "data/common/CRAccessConnection.h"
#include "runtime/Classes.h"
#include "runtime/Variants.h"

namespace orvane {

class TCRCommand;
class TCRRecordSet;
class TDataSetService;
class TMemDataSet;

// ---------------------------------------------------------------------------
// Options

// One provider-specific option: the name written after the dot, the numbered
// property it sets, the exact classes it applies to and its default value.
class TOption {
public:
    // Replaces the target's property setter for this option when set.
    using TValueSetter = std::function<void(TObject& target, const Variant& value)>;

    TOption(std::string name, int propertyId, std::vector<std::string> targetClasses,
            Variant defaultValue);
    virtual ~TOption() = default;

    const std::string& Name() const { return FName; }
    int PropertyId() const { return FPropertyId; }
    const std::vector<std::string>& TargetClasses() const { return FTargetClasses; }
    const Variant& DefaultValue() const { return FDefaultValue; }

    // True when the target's own class (not a base of it) is one of the
    // target classes.
    bool AppliesTo(const TObject& target) const;

    // Whether the text is a valid value of this kind.
    virtual bool CheckValue(const std::string& text) const = 0;
    // The text converted to the option's value; the text must be valid.
    virtual Variant GetAsNative(const std::string& text) const = 0;
    // The value as text.
    virtual std::string AsString(const Variant& value) const = 0;

    // Raises "Invalid value: <text> for option <name>" unless the text is
    // valid, then converts it.
    Variant ValueFromText(const std::string& text) const;

    TValueSetter ValueSetter;

private:
    std::string FName;
    int FPropertyId;
    std::vector<std::string> FTargetClasses;
    Variant FDefaultValue;
};

// A decimal 32-bit integer, blanks trimmed. -2147483647 is what a failed
// parse yields, so that value itself is refused.
class TIntegerOption : public TOption {
public:
    using TOption::TOption;
    bool CheckValue(const std::string& text) const override;
    Variant GetAsNative(const std::string& text) const override;
    std::string AsString(const Variant& value) const override;
};

// Any text, taken verbatim with its blanks.
class TStringOption : public TOption {
public:
    using TOption::TOption;
    bool CheckValue(const std::string& text) const override;
    Variant GetAsNative(const std::string& text) const override;
    std::string AsString(const Variant& value) const override;
};

// "True" or "False" in any letter case, blanks trimmed.
class TBooleanOption : public TOption {
public:
    using TOption::TOption;
    bool CheckValue(const std::string& text) const override;
    Variant GetAsNative(const std::string& text) const override;
    std::string AsString(const Variant& value) const override;
};

// The names of an enumeration type, in value order. When the type's own name
// begins with "_", its value names carry a leading "_" that users leave out.
struct TEnumTypeInfo {
    std::string Name;
    std::vector<std::string> Values;
};

// One of the names of an enumeration, blanks trimmed; the value is its
// ordinal as a byte.
class TEnumeratorOption : public TOption {
public:
    TEnumeratorOption(std::string name, int propertyId, std::vector<std::string> targetClasses,
                      Variant defaultValue, const TEnumTypeInfo& type);
    bool CheckValue(const std::string& text) const override;
    Variant GetAsNative(const std::string& text) const override;
    std::string AsString(const Variant& value) const override;

    const TEnumTypeInfo& TypeInfo() const { return FType; }

private:
    int IndexOf(const std::string& text) const;
    const TEnumTypeInfo& FType;
};

// ---------------------------------------------------------------------------
// The lines users write

// One line split at its first "." and first "=". A dot after the equals sign
// does not count. Prefix is set only when both are present.
struct TOptionLine {
    std::string Prefix;
    std::string Name;
    std::string Value;
};
// False for a line without "=", which names no option.
bool SplitOptionLine(const std::string& line, TOptionLine& out);

// The SpecificOptions lines of a connection or dataset. A line stored without
// a provider prefix before its "=" gets the owner's provider name and a dot.
class TSpecificOptionsList {
public:
    // The owner's provider name; raises the provider errors when the owner
    // has none.
    std::function<std::string()> GetProviderName;
    // Around every change of the lines.
    std::function<void()> OnChanging;
    std::function<void()> OnChange;

    size_t Count() const { return FLines.size(); }
    const std::string& Strings(size_t index) const { return FLines.at(index); }
    const std::vector<std::string>& Lines() const { return FLines; }

    void Add(const std::string& line);
    void Insert(size_t index, const std::string& line);
    void SetStrings(size_t index, const std::string& line);
    void Delete(size_t index);
    void Clear();
    // Replaces all lines at once (one change).
    void Assign(const std::vector<std::string>& lines);

    // The value of the line "name=..." (letter case ignored); when there is
    // none and the name has no dot, of "Provider.name=...". Empty if absent.
    std::string Values(const std::string& name) const;
    // Replaces the value of that line, or adds "name=value"; an empty value
    // removes the line.
    void SetValues(const std::string& name, const std::string& value);

private:
    int IndexOfName(const std::string& name) const;
    std::string Prefixed(const std::string& line) const;
    void Changing();
    void Changed();

    std::vector<std::string> FLines;
};

// Owns a SpecificOptions list and remembers whether it changed since the
// options were last applied.
class TSpecificOptionsHolder {
public:
    TSpecificOptionsHolder();
    virtual ~TSpecificOptionsHolder() = default;
    TSpecificOptionsHolder(const TSpecificOptionsHolder&) = delete;
    TSpecificOptionsHolder& operator=(const TSpecificOptionsHolder&) = delete;

    TSpecificOptionsList& Values() { return FValues; }
    const TSpecificOptionsList& Values() const { return FValues; }
    bool IsModified() const { return FIsModified; }
    void SetIsModified(bool value) { FIsModified = value; }

protected:
    TSpecificOptionsList FValues;

private:
    bool FIsModified = false;
};

// A provider's options of one kind, sorted by name (letter case ignored).
class TOptionsList {
public:
    explicit TOptionsList(std::string providerName) : FProviderName(std::move(providerName)) {}

    const std::string& ProviderName() const { return FProviderName; }
    size_t Count() const { return FOptions.size(); }
    const TOption& Items(size_t index) const { return *FOptions.at(index); }
    const TOption* Find(const std::string& name) const;

    // Keeps the list sorted.
    void Add(std::unique_ptr<TOption> option);

    // Applies every option whose target classes hold the target's exact
    // class, in name order: the first line of `lines` that names it (with
    // this list's provider prefix or none) gives the value, otherwise the
    // default. The value goes through the option's value setter when it has
    // one, else through `setProp` with the option's property identifier. An
    // invalid value raises and leaves the options applied so far in place.
    void ApplyTo(const TSpecificOptionsList& lines, TObject& target,
                 const std::function<void(int, const Variant&)>& setProp) const;

private:
    std::string FProviderName;
    std::vector<std::unique_ptr<TOption>> FOptions;
};

// ---------------------------------------------------------------------------
// Providers

// The features a provider answers for; tests 3 to 7 decide facilities this
// system does not use and keep their base answers.
enum TProviderCapability {
    pcDatabase,            // the database has database names
    pcPort,                // the server is reached on a port
    pcDefaultTransaction,  // asked when the connection chooses its default transaction
    pcCapability4,
    pcPooling,             // gates connection pooling
    pcCapability6,
    pcCapability7,
};

// The base of every provider. A provider is a component; the registry holds
// one shared instance per registered provider, and one placed in a module is
// an ordinary component with option lists of its own.
class TUniProvider : public TComponent {
public:
    explicit TUniProvider(TComponent* owner = nullptr);
    ~TUniProvider() override;

    // The name used in ProviderName.
    virtual std::string GetProviderName() const = 0;
    virtual bool Supports(TProviderCapability capability) const;

    // A new provider-level connection of this provider's connection class.
    virtual std::unique_ptr<TCRConnection> CreateConnection() const = 0;
    // The provider's command and record set classes; a provider without
    // them raises NotSupportedException.
    virtual std::unique_ptr<TCRCommand> CreateCommand() const;
    virtual std::unique_ptr<TCRRecordSet> CreateRecordSet() const;
    // The provider's dataset service for a dataset; none means the plain
    // service, which sends nothing to a server.
    virtual std::unique_ptr<TDataSetService> CreateDataSetService(TMemDataSet& dataSet) const;

    // Applies the options of `options` to a provider-level object of this
    // provider, choosing the list by the object's class. An object of a
    // class without options is left alone.
    virtual void SetObjectProps(TObject& object, const TSpecificOptionsList& options);

    // The option lists, built on first use and kept.
    const TOptionsList& GetConnectionOptions();
    const TOptionsList& GetCommandOptions();
    const TOptionsList& GetDataSetOptions();
    const TOptionsList& GetScriptOptions();
    const TOptionsList& GetLoaderOptions();
    const TOptionsList& GetDumpOptions();
    const TOptionsList& GetAlerterOptions();

protected:
    // Builders of the lists; the base lists are empty.
    virtual std::unique_ptr<TOptionsList> CreateConnectionOptions();
    virtual std::unique_ptr<TOptionsList> CreateCommandOptions();
    virtual std::unique_ptr<TOptionsList> CreateDataSetOptions();
    virtual std::unique_ptr<TOptionsList> CreateScriptOptions();
    virtual std::unique_ptr<TOptionsList> CreateLoaderOptions();
    virtual std::unique_ptr<TOptionsList> CreateDumpOptions();
    virtual std::unique_ptr<TOptionsList> CreateAlerterOptions();

private:
    const TOptionsList& Lazy(std::unique_ptr<TOptionsList>& slot,
                             std::unique_ptr<TOptionsList> (TUniProvider::*create)());

    std::unique_ptr<TOptionsList> FConnectionOptions, FCommandOptions, FDataSetOptions,
        FScriptOptions, FLoaderOptions, FDumpOptions, FAlerterOptions;
};

// One provider the registry knows by name, registered or not.
struct TUniProviderDesc {
    std::string ProviderName;
    // Builds the unit name (ShortName + "UniProvider") and the component
    // class name ("T" + ShortName + "UniProvider") of the not-registered
    // message.
    std::string ProviderShortName;
    // Related product, assembly and package names: kept for the record,
    // used by nothing in this system.
    std::string SiblingProduct;
    std::string AssemblyName;
    std::string PackageName;
    // The shared instance, none while the provider is not registered.
    std::unique_ptr<TUniProvider> Provider;
};

// The process-wide provider registry. Every lookup and registration holds
// the registry's lock.
class TUniProviders {
public:
    // Filled with the thirteen known providers, none registered.
    TUniProviders();
    ~TUniProviders();

    // Creates the one shared instance of a provider. Raises "%s is not a
    // valid provider name" when no descriptor has that name.
    void RegisterProvider(const std::string& providerName,
                          const std::function<std::unique_ptr<TUniProvider>()>& create);
    template <class T>
    void RegisterProviderClass() {
        RegisterProvider(T::ClassProviderName(), [] { return std::make_unique<T>(); });
    }
    // Frees the shared instance.
    void UnRegisterProvider(const std::string& providerName);

    // The first descriptor whose name equals the name without regard to
    // ASCII letter case; none if absent. The descriptor stays valid for the
    // life of the registry.
    const TUniProviderDesc* FindDesc(const std::string& providerName) const;
    // The shared instance, or none (unknown name or not registered). Never raises.
    TUniProvider* GetProvider(const std::string& providerName) const;

    size_t Count() const;
    const TUniProviderDesc& Items(size_t index) const;

private:
    TUniProviderDesc* FindDescLocked(const std::string& providerName) const;

    mutable std::mutex FListLock;  // guards FDescs and the instances they hold
    std::vector<std::unique_ptr<TUniProviderDesc>> FDescs;
};

// The registry, created on first use (before any provider registers).
TUniProviders& UniProviders();

// The provider of a name for a component that needs one: raises "Provider
// is not defined" for an empty name, "%s is not a valid provider name" for
// a name the registry does not know, and the not-registered message for a
// known name without a registered provider.
TUniProvider& GetProviderOrRaise(const std::string& providerName);

}  // namespace orvane
