/*
 * Turns provider-specific option lines into typed values, hands them to connections, commands,
 * record sets and dataset services, and keeps the process-wide registry of providers by name. The
 * TOption subclasses check and convert the text of one option each. A TOptionsList is kept sorted
 * by name without regard to case; for each option it finds the matching line in a
 * TSpecificOptionsList and passes either the parsed value or the default to a setter. TUniProvider
 * builds each options list on first use and chooses the list by the dynamic class of the object it
 * configures. TUniProviders holds a fixed set of known names under one mutex, and registering only
 * fills the slot of a name that is already known.
 */
#include "data/components/UniProvider.h"

#include <algorithm>
#include <charconv>

#include "data/common/CRAccessCommand.h"
#include "data/common/CRAccessConnection.h"
#include "data/common/CRAccessRecordSet.h"
#include "data/common/DAErrors.h"
#include "data/common/MemDS.h"
#include "runtime/SysUtils.h"
#include "runtime/TypInfo.h"

namespace orvane {

// ---------------------------------------------------------------------------
// Options

TOption::TOption(std::string name, int propertyId, std::vector<std::string> targetClasses,
                 Variant defaultValue)
    : FName(std::move(name)),
      FPropertyId(propertyId),
      FTargetClasses(std::move(targetClasses)),
      FDefaultValue(std::move(defaultValue)) {}

// The target's class name must equal one of the listed names exactly, including letter case.
bool TOption::AppliesTo(const TObject& target) const {
    std::string cls = ClassNameOf(target);
    return std::find(FTargetClasses.begin(), FTargetClasses.end(), cls) != FTargetClasses.end();
}

// Raises EDatabaseError naming both the text and the option when the subclass's check rejects the
// text, so GetAsNative only ever sees text that passed CheckValue.
Variant TOption::ValueFromText(const std::string& text) const {
    if (!CheckValue(text))
        throw EDatabaseError("Invalid value: " + text + " for option " + FName);
    return GetAsNative(text);
}

namespace {

// -2147483647 is the marker a failed parse leaves, so it never counts as a
// value; anything outside the 32-bit range does not parse either.
constexpr int64_t kInvalidInteger = -2147483647;

// After trimming, an optional leading '+' is allowed and the whole rest must parse as a 32-bit
// integer; from_chars refuses trailing characters and out-of-range values. Example: " +42 " gives
// 42, while "42x", "2147483648", "", "+" and "-2147483647" all fail.
bool ParseInt32(const std::string& text, int64_t& value) {
    std::string t = Trim(text);
    const char* first = t.data();
    const char* last = t.data() + t.size();
    // The '+' is skipped here because from_chars accepts a leading '-' but not a '+'.
    if (first != last && *first == '+') ++first;
    if (first == last) return false;
    int32_t v = 0;
    auto [ptr, ec] = std::from_chars(first, last, v);
    if (ec != std::errc() || ptr != last) return false;
    value = v;
    return value != kInvalidInteger;
}

}  // namespace

bool TIntegerOption::CheckValue(const std::string& text) const {
    int64_t v;
    return ParseInt32(text, v);
}

// The parse result is ignored, so text that fails leaves 0; ValueFromText runs CheckValue first,
// so only valid text reaches this point through it.
Variant TIntegerOption::GetAsNative(const std::string& text) const {
    int64_t v = 0;
    ParseInt32(text, v);
    return Variant(int(v));
}

std::string TIntegerOption::AsString(const Variant& value) const {
    return std::to_string(value.AsInt64());
}

bool TStringOption::CheckValue(const std::string&) const { return true; }

Variant TStringOption::GetAsNative(const std::string& text) const { return Variant(text); }

std::string TStringOption::AsString(const Variant& value) const { return value.AsString(); }

// Letter case and surrounding blanks are ignored, but only these two words are accepted; "1" or
// "yes" are refused.
bool TBooleanOption::CheckValue(const std::string& text) const {
    std::string t = Trim(text);
    return SameText(t, "True") || SameText(t, "False");
}

// Any text other than "True" becomes false, so this conversion depends on CheckValue having
// filtered the text first.
Variant TBooleanOption::GetAsNative(const std::string& text) const {
    return Variant(SameText(Trim(text), "True"));
}

std::string TBooleanOption::AsString(const Variant& value) const {
    return value.AsBoolean() ? "True" : "False";
}

TEnumeratorOption::TEnumeratorOption(std::string name, int propertyId,
                                     std::vector<std::string> targetClasses, Variant defaultValue,
                                     const TEnumTypeInfo& type)
    : TOption(std::move(name), propertyId, std::move(targetClasses), std::move(defaultValue)),
      FType(type) {}

// Compares the trimmed text, ignoring case, with each value name of the enum type and returns the
// first matching ordinal, or -1 when none matches. When the type's own name starts with '_', one
// leading '_' is removed from each value name before the comparison. Example: for a type "_TMode"
// with value "_mmFast", the text "mmfast" matches.
int TEnumeratorOption::IndexOf(const std::string& text) const {
    std::string t = Trim(text);
    bool underscored = !FType.Name.empty() && FType.Name[0] == '_';
    for (size_t i = 0; i < FType.Values.size(); ++i) {
        std::string n = FType.Values[i];
        if (underscored && !n.empty() && n[0] == '_') n.erase(0, 1);
        if (SameText(n, t)) return int(i);
    }
    return -1;
}

bool TEnumeratorOption::CheckValue(const std::string& text) const { return IndexOf(text) >= 0; }

Variant TEnumeratorOption::GetAsNative(const std::string& text) const {
    // The ordinal is narrowed through uint8_t before it is stored as an int.
    return Variant(int(uint8_t(IndexOf(text))));
}

// An ordinal outside the value list gives an empty string instead of raising; the '_' is stripped
// just as IndexOf does, so the returned text is found again by IndexOf.
std::string TEnumeratorOption::AsString(const Variant& value) const {
    int64_t i = value.AsInt64();
    if (i < 0 || size_t(i) >= FType.Values.size()) return std::string();
    std::string n = FType.Values[size_t(i)];
    if (!FType.Name.empty() && FType.Name[0] == '_' && !n.empty() && n[0] == '_') n.erase(0, 1);
    return n;
}

// ---------------------------------------------------------------------------
// Lines

bool SplitOptionLine(const std::string& line, TOptionLine& out) {
    // Splits the line at its first '='. A '.' counts as the prefix separator only when it comes
    // before that '='. Example: "MySQL.Charset=utf8" gives prefix "MySQL", name "Charset" and
    // value "utf8", while "Charset=a.b" has no prefix. A line without '=' is refused, and out is
    // left as it was.
    size_t eq = line.find('=');
    if (eq == std::string::npos) return false;
    size_t dot = line.find('.');
    // A dot after the '=' belongs to the value, not to a prefix.
    if (dot != std::string::npos && dot > eq) dot = std::string::npos;
    if (dot != std::string::npos) {
        out.Prefix = line.substr(0, dot);
        out.Name = line.substr(dot + 1, eq - dot - 1);
    } else {
        out.Prefix.clear();
        out.Name = line.substr(0, eq);
    }
    out.Value = line.substr(eq + 1);
    return true;
}

// Puts the provider name and a dot in front of a line whose part before '=' has no dot. A line
// that already has a dot is kept as given, and so is every line when GetProviderName is not set.
// Example: with provider "Oracle", "Direct=True" becomes "Oracle.Direct=True".
std::string TSpecificOptionsList::Prefixed(const std::string& line) const {
    size_t eq = line.find('=');
    std::string head = eq == std::string::npos ? line : line.substr(0, eq);
    if (head.find('.') != std::string::npos || !GetProviderName) return line;
    return GetProviderName() + "." + line;
}

void TSpecificOptionsList::Changing() {
    if (OnChanging) OnChanging();
}

void TSpecificOptionsList::Changed() {
    if (OnChange) OnChange();
}

void TSpecificOptionsList::Add(const std::string& line) { Insert(FLines.size(), line); }

// Prefixed runs before Changing, so if getting the provider name raises, the list and its
// listeners are left untouched.
void TSpecificOptionsList::Insert(size_t index, const std::string& line) {
    std::string stored = Prefixed(line);
    Assert(index <= FLines.size(), "List index out of bounds");
    // Changing fires before the edit so a listener acts while the old lines are still in place;
    // the TUniConnection hook closes the connection at this point.
    Changing();
    FLines.insert(FLines.begin() + std::ptrdiff_t(index), std::move(stored));
    Changed();
}

void TSpecificOptionsList::SetStrings(size_t index, const std::string& line) {
    std::string stored = Prefixed(line);
    Assert(index < FLines.size(), "List index out of bounds");
    Changing();
    FLines[index] = std::move(stored);
    Changed();
}

void TSpecificOptionsList::Delete(size_t index) {
    Assert(index < FLines.size(), "List index out of bounds");
    Changing();
    FLines.erase(FLines.begin() + std::ptrdiff_t(index));
    Changed();
}

// Clearing an empty list fires neither event.
void TSpecificOptionsList::Clear() {
    if (FLines.empty()) return;
    Changing();
    FLines.clear();
    Changed();
}

// Every line is prefixed before anything is replaced, so one failure keeps all the old lines. The
// whole replacement fires a single Changing/Changed pair.
void TSpecificOptionsList::Assign(const std::vector<std::string>& lines) {
    std::vector<std::string> stored;
    stored.reserve(lines.size());
    for (const std::string& l : lines) stored.push_back(Prefixed(l));
    Changing();
    FLines = std::move(stored);
    Changed();
}

// Looks for a line whose text before '=' equals the name, ignoring case. A name without a dot that
// is not found is tried once more with the provider prefix. Example: with provider "MySQL", the
// name "Charset" finds "MySQL.Charset=x".
int TSpecificOptionsList::IndexOfName(const std::string& name) const {
    auto find = [this](const std::string& n) {
        for (size_t i = 0; i < FLines.size(); ++i) {
            size_t eq = FLines[i].find('=');
            if (eq != std::string::npos && SameText(FLines[i].substr(0, eq), n)) return int(i);
        }
        return -1;
    };
    int i = find(name);
    if (i < 0 && name.find('.') == std::string::npos && GetProviderName) {
        // Without a provider there is no prefixed form to look for.
        std::string provider;
        // Only EDatabaseError is caught here; any other exception from GetProviderName propagates.
        try {
            provider = GetProviderName();
        } catch (const EDatabaseError&) {
            return -1;
        }
        i = find(provider + "." + name);
    }
    return i;
}

// A missing option and an empty value both return an empty string.
std::string TSpecificOptionsList::Values(const std::string& name) const {
    int i = IndexOfName(name);
    if (i < 0) return std::string();
    const std::string& l = FLines[size_t(i)];
    return l.substr(l.find('=') + 1);
}

// An empty value deletes the line instead of storing "name=". An existing line keeps its own key
// text, prefix included, and only its value changes. A new line goes through Add and so receives
// the provider prefix.
void TSpecificOptionsList::SetValues(const std::string& name, const std::string& value) {
    int i = IndexOfName(name);
    if (value.empty()) {
        if (i >= 0) Delete(size_t(i));
        return;
    }
    if (i >= 0) {
        const std::string& l = FLines[size_t(i)];
        SetStrings(size_t(i), l.substr(0, l.find('=')) + "=" + value);
    } else {
        Add(name + "=" + value);
    }
}

// Every change made through the list sets the modified flag; only SetIsModified clears it, which
// TUniConnection calls after it applies the options.
TSpecificOptionsHolder::TSpecificOptionsHolder() {
    FValues.OnChange = [this] { FIsModified = true; };
}

// ---------------------------------------------------------------------------
// Option lists

const TOption* TOptionsList::Find(const std::string& name) const {
    // Linear scan ignoring case; the first match wins.
    for (const auto& o : FOptions)
        if (SameText(o->Name(), name)) return o.get();
    return nullptr;
}

// upper_bound over lower-cased names keeps the list sorted and places a new option after any
// option with an equal name, so Find returns the earliest one added among duplicates.
void TOptionsList::Add(std::unique_ptr<TOption> option) {
    auto pos = std::upper_bound(FOptions.begin(), FOptions.end(), option->Name(),
                                [](const std::string& n, const std::unique_ptr<TOption>& o) {
                                    return LowerCase(n) < LowerCase(o->Name());
                                });
    FOptions.insert(pos, std::move(option));
}

// Each option whose target classes include the target gets a value. It takes the first line whose
// prefix is empty or equals the provider name (ignoring case) and whose name matches, or else the
// option's default. Example: with provider "MySQL" and lines "Oracle.Charset=a" and "Charset=b",
// the first line is skipped for its prefix and Charset gets "b". Invalid text raises and stops the
// loop, leaving the options before it already applied.
void TOptionsList::ApplyTo(const TSpecificOptionsList& lines, TObject& target,
                           const std::function<void(int, const Variant&)>& setProp) const {
    for (const auto& option : FOptions) {
        if (!option->AppliesTo(target)) continue;
        // Neither prefix nor name is trimmed: "Charset =x" does not name Charset.
        const std::string* text = nullptr;
        TOptionLine parts;
        for (const std::string& line : lines.Lines()) {
            if (!SplitOptionLine(line, parts)) continue;
            if ((parts.Prefix.empty() || SameText(parts.Prefix, FProviderName)) &&
                SameText(parts.Name, option->Name())) {
                text = &line;
                break;
            }
        }
        // parts still holds the fields of the matching line because the inner loop breaks right
        // after the match.
        Variant value = text ? option->ValueFromText(parts.Value) : option->DefaultValue();
        // An option's own ValueSetter takes precedence over the setter supplied by the caller.
        if (option->ValueSetter)
            option->ValueSetter(target, value);
        else
            setProp(option->PropertyId(), value);
    }
}

// ---------------------------------------------------------------------------
// Providers

TUniProvider::TUniProvider(TComponent* owner) : TComponent(owner) {}

TUniProvider::~TUniProvider() = default;

// The table is indexed by the capability's value; in this base version only pcCapability4 and
// pcPooling are true.
bool TUniProvider::Supports(TProviderCapability capability) const {
    static const bool kBase[] = {
        false,  // pcDatabase
        false,  // pcPort
        false,  // pcDefaultTransaction
        true,   // pcCapability4
        true,   // pcPooling
        false,  // pcCapability6
        false,  // pcCapability7
    };
    return kBase[capability];
}

// Without a command class the base provider raises NotSupportedException naming the provider.
std::unique_ptr<TCRCommand> TUniProvider::CreateCommand() const {
    throw NotSupportedException(GetProviderName() + " provider has no command class");
}

std::unique_ptr<TCRRecordSet> TUniProvider::CreateRecordSet() const {
    throw NotSupportedException(GetProviderName() + " provider has no record set class");
}

// The base provider has no dataset service and returns nullptr.
std::unique_ptr<TDataSetService> TUniProvider::CreateDataSetService(TMemDataSet&) const { return nullptr; }

// The object's dynamic type is checked in the order shown, and the first match chooses the options
// list. An object that matches none of these types is left unchanged.
void TUniProvider::SetObjectProps(TObject& object, const TSpecificOptionsList& options) {
    // The provider-level classes that take options choose their list here;
    // the command, record set and dataset service join as they are built.
    if (auto* connection = dynamic_cast<TCRConnection*>(&object)) {
        GetConnectionOptions().ApplyTo(options, object, [connection](int id, const Variant& v) {
            connection->SetNumberedValue(id, v);
        });
    } else if (auto* command = dynamic_cast<TCRCommand*>(&object)) {
        GetCommandOptions().ApplyTo(options, object, [command](int id, const Variant& v) { command->SetOption(id, v); });
    } else if (auto* recordSet = dynamic_cast<TCRRecordSet*>(&object)) {
        // Dataset options go to the record set and once more to its command.
        GetDataSetOptions().ApplyTo(options, object, [recordSet](int id, const Variant& v) {
            recordSet->SetNumberedValue(id, v);
        });
        // The command receives only the dataset options whose target classes include the command's
        // class.
        if (TCRCommand* cmd = recordSet->GetCommand())
            GetDataSetOptions().ApplyTo(options, *cmd, [cmd](int id, const Variant& v) { cmd->SetOption(id, v); });
    } else if (auto* service = dynamic_cast<TDataSetService*>(&object)) {
        GetDataSetOptions().ApplyTo(options, object, [service](int id, const Variant& v) { service->SetProp(id, v); });
    }
}

// Builds the list with the given creator on the first request and caches it in the slot. Later
// requests return the same list, and the reference stays valid as long as the provider does.
const TOptionsList& TUniProvider::Lazy(std::unique_ptr<TOptionsList>& slot,
                                       std::unique_ptr<TOptionsList> (TUniProvider::*create)()) {
    if (!slot) slot = (this->*create)();
    return *slot;
}

const TOptionsList& TUniProvider::GetConnectionOptions() {
    return Lazy(FConnectionOptions, &TUniProvider::CreateConnectionOptions);
}
const TOptionsList& TUniProvider::GetCommandOptions() {
    return Lazy(FCommandOptions, &TUniProvider::CreateCommandOptions);
}
const TOptionsList& TUniProvider::GetDataSetOptions() {
    return Lazy(FDataSetOptions, &TUniProvider::CreateDataSetOptions);
}
const TOptionsList& TUniProvider::GetScriptOptions() {
    return Lazy(FScriptOptions, &TUniProvider::CreateScriptOptions);
}
const TOptionsList& TUniProvider::GetLoaderOptions() {
    return Lazy(FLoaderOptions, &TUniProvider::CreateLoaderOptions);
}
const TOptionsList& TUniProvider::GetDumpOptions() {
    return Lazy(FDumpOptions, &TUniProvider::CreateDumpOptions);
}
const TOptionsList& TUniProvider::GetAlerterOptions() {
    return Lazy(FAlerterOptions, &TUniProvider::CreateAlerterOptions);
}

// This version returns an empty list named after the provider; ApplyTo matches line prefixes
// against that name.
std::unique_ptr<TOptionsList> TUniProvider::CreateConnectionOptions() {
    return std::make_unique<TOptionsList>(GetProviderName());
}
std::unique_ptr<TOptionsList> TUniProvider::CreateCommandOptions() {
    return std::make_unique<TOptionsList>(GetProviderName());
}
std::unique_ptr<TOptionsList> TUniProvider::CreateDataSetOptions() {
    return std::make_unique<TOptionsList>(GetProviderName());
}
std::unique_ptr<TOptionsList> TUniProvider::CreateScriptOptions() {
    return std::make_unique<TOptionsList>(GetProviderName());
}
std::unique_ptr<TOptionsList> TUniProvider::CreateLoaderOptions() {
    return std::make_unique<TOptionsList>(GetProviderName());
}
std::unique_ptr<TOptionsList> TUniProvider::CreateDumpOptions() {
    return std::make_unique<TOptionsList>(GetProviderName());
}
std::unique_ptr<TOptionsList> TUniProvider::CreateAlerterOptions() {
    return std::make_unique<TOptionsList>(GetProviderName());
}

// ---------------------------------------------------------------------------
// Registry

TUniProviders::TUniProviders() {
    // Each known provider has a display name used for lookup and a short name without blanks, used
    // for the unit and component names in GetProviderOrRaise's message.
    struct Known {
        const char* Name;
        const char* ShortName;
    };
    static const Known kKnown[] = {
        {"Access", "Access"},       {"Advantage", "Advantage"}, {"ASE", "ASE"},
        {"DB2", "DB2"},             {"DBF", "DBF"},             {"InterBase", "InterBase"},
        {"MySQL", "MySQL"},         {"NexusDB", "NexusDB"},     {"ODBC", "ODBC"},
        {"Oracle", "Oracle"},       {"PostgreSQL", "PostgreSQL"}, {"SQL Server", "SQLServer"},
        {"SQLite", "SQLite"},
    };
    for (const Known& k : kKnown) {
        auto d = std::make_unique<TUniProviderDesc>();
        d->ProviderName = k.Name;
        d->ProviderShortName = k.ShortName;
        FDescs.push_back(std::move(d));
    }
}

TUniProviders::~TUniProviders() = default;

// The caller must hold FListLock. Names are compared ignoring case.
TUniProviderDesc* TUniProviders::FindDescLocked(const std::string& providerName) const {
    for (const auto& d : FDescs)
        if (SameText(d->ProviderName, providerName)) return d.get();
    return nullptr;
}

// Only a name from the known list can be registered; any other raises. The factory runs under the
// lock, and registering a name again replaces and destroys its previous provider.
void TUniProviders::RegisterProvider(const std::string& providerName,
                                     const std::function<std::unique_ptr<TUniProvider>()>& create) {
    std::lock_guard<std::mutex> lock(FListLock);
    TUniProviderDesc* d = FindDescLocked(providerName);
    if (!d) DatabaseError(Format("%s is not a valid provider name", {providerName}));
    d->Provider = create();
}

// The provider is moved out under the lock and destroyed when gone leaves scope, after the lock is
// released, so its destructor runs without holding FListLock. An unknown name is ignored.
void TUniProviders::UnRegisterProvider(const std::string& providerName) {
    std::unique_ptr<TUniProvider> gone;
    {
        std::lock_guard<std::mutex> lock(FListLock);
        if (TUniProviderDesc* d = FindDescLocked(providerName)) gone = std::move(d->Provider);
    }
}

// The pointer is used after the lock is released. This is possible because descriptions are
// created only in the constructor and are never removed.
const TUniProviderDesc* TUniProviders::FindDesc(const std::string& providerName) const {
    std::lock_guard<std::mutex> lock(FListLock);
    return FindDescLocked(providerName);
}

// Returns nullptr both for an unknown name and for a known name with no registered provider.
TUniProvider* TUniProviders::GetProvider(const std::string& providerName) const {
    std::lock_guard<std::mutex> lock(FListLock);
    TUniProviderDesc* d = FindDescLocked(providerName);
    return d ? d->Provider.get() : nullptr;
}

size_t TUniProviders::Count() const {
    std::lock_guard<std::mutex> lock(FListLock);
    return FDescs.size();
}

const TUniProviderDesc& TUniProviders::Items(size_t index) const {
    std::lock_guard<std::mutex> lock(FListLock);
    return *FDescs.at(index);
}

// The registry is a function-local static, constructed once on the first call.
TUniProviders& UniProviders() {
    static TUniProviders registry;
    return registry;
}

// Returns only a registered provider. An empty name, an unknown name and a known but unregistered
// name each lead to their own DatabaseError. Example: for "SQL Server" the message names
// "SQLServerUniProvider" and "TSQLServerUniProvider".
TUniProvider& GetProviderOrRaise(const std::string& providerName) {
    if (providerName.empty()) DatabaseError("Provider is not defined");
    TUniProviders& registry = UniProviders();
    if (TUniProvider* p = registry.GetProvider(providerName)) return *p;
    const TUniProviderDesc* d = registry.FindDesc(providerName);
    if (!d) DatabaseError(Format("%s is not a valid provider name", {providerName}));
    DatabaseError(Format(
        "%s provider is not registered. You should add the %s unit to the uses clause of any unit "
        "in your project or place the %s component on the form.",
        {providerName, d->ProviderShortName + "UniProvider", "T" + d->ProviderShortName + "UniProvider"}));
}

}  // namespace orvane
