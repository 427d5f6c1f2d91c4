// The provider registry, the option kinds and how SpecificOptions lines are
// stored, looked up and applied.
#include "data/components/UniProvider.h"

#include <gtest/gtest.h>

#include <map>

#include "data/common/DAErrors.h"
#include "runtime/TypInfo.h"

using namespace orvane;

namespace {

// ---------------------------------------------------------------------------
// Registry

TEST(UniProviders, HoldsTheThirteenKnownProvidersInOrder) {
    const char* expected[][2] = {
        {"Access", "Access"},       {"Advantage", "Advantage"},   {"ASE", "ASE"},
        {"DB2", "DB2"},             {"DBF", "DBF"},               {"InterBase", "InterBase"},
        {"MySQL", "MySQL"},         {"NexusDB", "NexusDB"},       {"ODBC", "ODBC"},
        {"Oracle", "Oracle"},       {"PostgreSQL", "PostgreSQL"}, {"SQL Server", "SQLServer"},
        {"SQLite", "SQLite"},
    };
    // A newly built registry already holds all thirteen descriptions in this order. Provider stays
    // null for each of them because no provider class has been registered on this instance yet.
    TUniProviders registry;
    ASSERT_EQ(registry.Count(), 13u);
    for (size_t i = 0; i < 13; ++i) {
        // Only "SQL Server" differs from its short name, "SQLServer". The short name is the one
        // used to build unit and component names in the registration errors tested below.
        EXPECT_EQ(registry.Items(i).ProviderName, expected[i][0]);
        EXPECT_EQ(registry.Items(i).ProviderShortName, expected[i][1]);
        EXPECT_EQ(registry.Items(i).Provider, nullptr);
    }
}

// A minimal provider under the known name "Oracle", so that it can be registered. Its
// CreateConnection returns null, because these tests never connect.
class TTestProvider : public TUniProvider {
public:
    using TUniProvider::TUniProvider;
    static std::string ClassProviderName() { return "Oracle"; }
    std::string GetProviderName() const override { return ClassProviderName(); }
    std::unique_ptr<TCRConnection> CreateConnection() const override { return nullptr; }
};

// Its GetProviderName, inherited, still answers "Oracle", but the refusal below names "Sybase". So
// RegisterProviderClass takes the name from the template argument's static ClassProviderName, not
// from the virtual override.
class TNamelessProvider : public TTestProvider {
public:
    static std::string ClassProviderName() { return "Sybase"; }
};

TEST(UniProviders, FindsByNameWithoutRegardToCaseAndRegistersOneSharedInstance) {
    TUniProviders registry;
    // FindDesc matches whole names without regard to case. "Oracl" finds nothing, and "sql server"
    // finds the name that has the blank.
    ASSERT_NE(registry.FindDesc("oracle"), nullptr);
    EXPECT_EQ(registry.FindDesc("oracle")->ProviderName, "Oracle");
    EXPECT_EQ(registry.FindDesc("sql server")->ProviderShortName, "SQLServer");
    EXPECT_EQ(registry.FindDesc("Oracl"), nullptr);
    // A known name with no registered class gives null rather than raising.
    EXPECT_EQ(registry.GetProvider("Oracle"), nullptr);

    // Registration creates the one instance that every later lookup of that name returns. The
    // instance has no owner, since the registry created it.
    registry.RegisterProviderClass<TTestProvider>();
    TUniProvider* p = registry.GetProvider("ORACLE");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->Owner(), nullptr);
    // A lookup in another letter case returns the very same pointer, not a second instance.
    EXPECT_EQ(registry.GetProvider("oracle"), p);

    // Unregistering clears the instance but keeps the description, so GetProvider answers null
    // again, just as it does for a name that was never known.
    registry.UnRegisterProvider("Oracle");
    EXPECT_EQ(registry.GetProvider("Oracle"), nullptr);
    EXPECT_EQ(registry.GetProvider("no such provider"), nullptr);
}

TEST(UniProviders, RefusesToRegisterANameItDoesNotKnow) {
    TUniProviders registry;
    try {
        registry.RegisterProviderClass<TNamelessProvider>();
        FAIL() << "registered";
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Sybase is not a valid provider name");
    }
}

// GetProviderOrRaise picks one of three messages. An empty name gives "not defined". An unknown
// name gives "not a valid provider name". A known but unregistered name gives a message built from
// the short name, so "SQL Server" points to SQLServerUniProvider and TSQLServerUniProvider.
TEST(UniProviders, ProviderErrorsForComponents) {
    struct Case {
        const char* Name;
        const char* Message;
    };
    const Case cases[] = {
        {"", "Provider is not defined"},
        {"Foo", "Foo is not a valid provider name"},
        {"Oracle",
         "Oracle provider is not registered. You should add the OracleUniProvider unit to the uses "
         "clause of any unit in your project or place the TOracleUniProvider component on the form."},
        {"SQL Server",
         "SQL Server provider is not registered. You should add the SQLServerUniProvider unit to the "
         "uses clause of any unit in your project or place the TSQLServerUniProvider component on "
         "the form."},
    };
    for (const Case& c : cases) {
        try {
            GetProviderOrRaise(c.Name);
            // ADD_FAILURE rather than FAIL, so that a case that does not throw still lets the
            // remaining cases run.
            ADD_FAILURE() << c.Name;
        } catch (const EDatabaseError& e) {
            EXPECT_EQ(e.Message(), c.Message) << c.Name;
        }
    }
}

// ---------------------------------------------------------------------------
// Option kinds

const TEnumTypeInfo kProtocolType{"TMyProtocol",
                                  {"mpDefault", "mpTCP", "mpSocket", "mpPipe", "mpMemory", "mpSSL", "mpHttp"}};
// An enumeration whose identifiers begin with an underscore. The option reads and writes them
// without it: "lmShared" gives 1, the full "_lmShared" is refused, and AsString(2) gives
// "lmExclusive".
const TEnumTypeInfo kUnderscoredType{"_TLockMode", {"_lmNone", "_lmShared", "_lmExclusive"}};

TEST(OptionKinds, CheckAndConvertText) {
    // Each option takes a name, an id, the list of class names it applies to (empty here, because
    // nothing is applied), and a default.
    TIntegerOption integer("ConnectionTimeout", 1001, {}, 15);
    TStringOption string("Charset", 1009, {}, "");
    TBooleanOption boolean("UseUnicode", 1018, {}, false);
    TEnumeratorOption enumerator("Protocol", 1011, {}, 0, kProtocolType);
    TEnumeratorOption underscored("Lock", 1, {}, 0, kUnderscoredType);

    struct Case {
        const TOption* Option;
        const char* Text;
        bool Valid;
        Variant Value;
    };
    // Integer and boolean text is trimmed of surrounding blanks, while string text is kept
    // exactly. An integer may carry a sign but no inner blank or letter. A boolean is only true or
    // false, in any case. An enumerator needs the whole identifier, in any case and trimmed, so
    // "TCP" without its prefix is refused.
    const Case cases[] = {
        {&integer, "30", true, 30},
        {&integer, "  30 ", true, 30},
        {&integer, "-5", true, -5},
        {&integer, "+5", true, 5},
        {&integer, "-2147483648", true, -2147483647 - 1},
        {&integer, "2147483647", true, 2147483647},
        {&integer, "-2147483647", false, {}},
        {&integer, "2147483648", false, {}},
        {&integer, "", false, {}},
        {&integer, "12a", false, {}},
        {&integer, "1 2", false, {}},
        {&string, " latin5", true, " latin5"},
        {&string, "", true, ""},
        {&boolean, "true", true, true},
        {&boolean, "  TRUE ", true, true},
        {&boolean, "False", true, false},
        {&boolean, "yes", false, {}},
        {&boolean, "1", false, {}},
        {&enumerator, "mpTCP", true, 1},
        {&enumerator, " mphttp ", true, 6},
        {&enumerator, "TCP", false, {}},
        {&underscored, "lmShared", true, 1},
        {&underscored, "_lmShared", false, {}},
    };
    // For valid text, CheckValue is true and GetAsNative gives the converted Variant. For invalid
    // text, ValueFromText throws EDatabaseError. For example, "12a" on ConnectionTimeout gives
    // "Invalid value: 12a for option ConnectionTimeout".
    for (const Case& c : cases) {
        EXPECT_EQ(c.Option->CheckValue(c.Text), c.Valid) << c.Option->Name() << " '" << c.Text << "'";
        if (c.Valid) {
            EXPECT_EQ(c.Option->GetAsNative(c.Text), c.Value) << c.Option->Name() << " '" << c.Text << "'";
        } else {
            try {
                c.Option->ValueFromText(c.Text);
                ADD_FAILURE() << c.Text;
            } catch (const EDatabaseError& e) {
                EXPECT_EQ(e.Message(), std::string("Invalid value: ") + c.Text + " for option " +
                                           c.Option->Name());
            }
        }
    }
    EXPECT_EQ(integer.AsString(42), "42");
    // A boolean is always written back capitalised as "True" or "False", whatever text produced
    // it.
    EXPECT_EQ(boolean.AsString(true), "True");
    EXPECT_EQ(boolean.AsString(false), "False");
    EXPECT_EQ(string.AsString(" x"), " x");
    EXPECT_EQ(enumerator.AsString(5), "mpSSL");
    EXPECT_EQ(underscored.AsString(2), "lmExclusive");
}

// ---------------------------------------------------------------------------
// Lines

TEST(SpecificOptionLines, SplitAtTheFirstDotBeforeTheFirstEquals) {
    struct Case {
        const char* Line;
        bool Ok;
        const char* Prefix;
        const char* Name;
        const char* Value;
    };
    // The prefix is what comes before the first dot, but only when that dot comes before the first
    // equals sign. "Charset=a.b" therefore has no prefix. "a.b.c=d=e" splits into "a", "b.c" and
    // "d=e". Blanks stay on both sides of the equals sign. A line with no equals sign fails, but
    // "=x" succeeds with an empty name.
    const Case cases[] = {
        {"MySQL.Charset=latin5", true, "MySQL", "Charset", "latin5"},
        {"Charset=latin5", true, "", "Charset", "latin5"},
        {"Charset=a.b", true, "", "Charset", "a.b"},
        {"MySQL.Charset =latin5", true, "MySQL", "Charset ", "latin5"},
        {"MySQL.Charset= latin5", true, "MySQL", "Charset", " latin5"},
        {"a.b.c=d=e", true, "a", "b.c", "d=e"},
        {"MySQL.Charset", false, "", "", ""},
        {"=x", true, "", "", "x"},
    };
    for (const Case& c : cases) {
        TOptionLine l;
        ASSERT_EQ(SplitOptionLine(c.Line, l), c.Ok) << c.Line;
        if (!c.Ok) continue;
        EXPECT_EQ(l.Prefix, c.Prefix) << c.Line;
        EXPECT_EQ(l.Name, c.Name) << c.Line;
        EXPECT_EQ(l.Value, c.Value) << c.Line;
    }
}

TEST(SpecificOptionsList, StoresLinesWithoutPrefixUnderTheOwnersProvider) {
    TSpecificOptionsList list;
    // Lines without a prefix are stored under the name this callback returns. Lines carrying
    // another provider's prefix are stored as given.
    list.GetProviderName = [] { return std::string("MySQL"); };
    int changing = 0, changed = 0;
    list.OnChanging = [&] { ++changing; };
    list.OnChange = [&] { ++changed; };

    list.Add("Charset=latin5");
    list.Add("MySQL.UseUnicode=True");
    list.Add("Charset=a.b");
    list.Add("PostgreSQL.Charset=x");
    // Even a line with no equals sign gets the prefix. Each of the five edits fires OnChanging and
    // OnChange once, giving the counts of 5.
    list.Insert(0, "Compress");
    EXPECT_EQ(list.Lines(), (std::vector<std::string>{"MySQL.Compress", "MySQL.Charset=latin5",
                                                      "MySQL.UseUnicode=True", "MySQL.Charset=a.b",
                                                      "PostgreSQL.Charset=x"}));
    EXPECT_EQ(changing, 5);
    EXPECT_EQ(changed, 5);

    // A lookup without a prefix uses the provider's, and case is ignored. When two lines share a
    // name, the first one answers, so "latin5" wins over "a.b". A name that is absent gives "".
    EXPECT_EQ(list.Values("Charset"), "latin5");
    EXPECT_EQ(list.Values("mysql.charset"), "latin5");
    EXPECT_EQ(list.Values("PostgreSQL.Charset"), "x");
    EXPECT_EQ(list.Values("Nothing"), "");

    // SetValues rewrites the first matching line in place, at index 1. A name not yet present is
    // appended, here at index 5. An empty value removes that line again, which brings the count
    // back to 5.
    list.SetValues("Charset", "utf8");
    EXPECT_EQ(list.Strings(1), "MySQL.Charset=utf8");
    list.SetValues("Protocol", "mpTCP");
    EXPECT_EQ(list.Strings(5), "MySQL.Protocol=mpTCP");
    list.SetValues("Protocol", "");
    EXPECT_EQ(list.Count(), 5u);
}

TEST(SpecificOptionsList, StoringALineWithoutPrefixNeedsAProvider) {
    TSpecificOptionsList list;
    // The provider name is only asked for when a line lacks a prefix. The prefixed Add succeeds,
    // the unprefixed one throws and stores nothing, and a lookup without a prefix finds nothing
    // rather than raising.
    list.GetProviderName = []() -> std::string { DatabaseError("Provider is not defined"); };
    list.Add("MySQL.Charset=latin5");
    EXPECT_THROW(list.Add("Charset=latin5"), EDatabaseError);
    EXPECT_EQ(list.Count(), 1u);
    EXPECT_EQ(list.Values("Charset"), "");
    EXPECT_EQ(list.Values("MySQL.Charset"), "latin5");
}

// ---------------------------------------------------------------------------
// Applying a list

class TTarget : public TObject {
public:
    // Each (option id, value) pair that ApplyTo hands to the callback, in the order they were
    // applied.
    std::vector<std::pair<int, Variant>> Set;
};
class TOtherTarget : public TObject {};
// TOtherTarget is the only class that Compress applies to. TDerivedTarget shows that matching is
// by exact class name.
class TDerivedTarget : public TTarget {};

// Four options are added out of name order under the "MySQL" prefix. Charset applies to both
// target classes, Compress only to TOtherTarget, and the other two only to TTarget.
std::unique_ptr<TOptionsList> MakeList() {
    auto list = std::make_unique<TOptionsList>("MySQL");
    list->Add(std::make_unique<TIntegerOption>("ConnectionTimeout", 1001, std::vector<std::string>{"TTarget"}, 15));
    list->Add(std::make_unique<TStringOption>("Charset", 1009, std::vector<std::string>{"TTarget", "TOtherTarget"}, ""));
    list->Add(std::make_unique<TBooleanOption>("UseUnicode", 1018, std::vector<std::string>{"TTarget"}, false));
    list->Add(std::make_unique<TBooleanOption>("Compress", 1007, std::vector<std::string>{"TOtherTarget"}, false));
    return list;
}

std::map<int, Variant> Apply(const TOptionsList& list, const std::vector<std::string>& lines,
                             TTarget& target) {
    TSpecificOptionsList options;
    // Assign stores the lines as given, with no provider callback set. ApplyTo then calls the
    // lambda once for each option whose class list names the target's class.
    options.Assign(lines);
    list.ApplyTo(options, target, [&](int id, const Variant& v) { target.Set.emplace_back(id, v); });
    // Keyed by option id, so a test can read the value of each option no matter what order it was
    // applied in.
    return std::map<int, Variant>(target.Set.begin(), target.Set.end());
}

TEST(OptionsList, KeepsOptionsSortedByName) {
    auto list = MakeList();
    ASSERT_EQ(list->Count(), 4u);
    EXPECT_EQ(list->Items(0).Name(), "Charset");
    EXPECT_EQ(list->Items(1).Name(), "Compress");
    EXPECT_EQ(list->Items(2).Name(), "ConnectionTimeout");
    EXPECT_EQ(list->Items(3).Name(), "UseUnicode");
    // Items are kept sorted by name whatever the order of Add, and Find ignores case.
    EXPECT_EQ(list->Find("usEUnicode"), &list->Items(3));
}

TEST(OptionsList, AppliesEveryOptionOfTheTargetsExactClassWithItsLineOrDefault) {
    auto list = MakeList();
    struct Case {
        const char* What;
        std::vector<std::string> Lines;
        Variant Charset, Timeout, Unicode;
    };
    // Each option of the target's class gets exactly one value: either the first matching line's
    // value or its default, 15 or "" or false. A line with a blank after the dot or before the
    // equals sign, a foreign prefix, no equals sign, or an unknown name supplies nothing.
    const Case cases[] = {
        {"nothing given: defaults", {}, "", 15, false},
        {"the service's lines", {"MySQL.Charset=latin5", "MySQL.UseUnicode=True"}, "latin5", 15, true},
        {"no prefix", {"Charset=latin5"}, "latin5", 15, false},
        {"case of prefix and name ignored", {"mysql.CHARSET=latin5", "MYSQL.useunicode=true"}, "latin5", 15, true},
        {"value blanks kept for text", {"MySQL.Charset= latin5"}, " latin5", 15, false},
        {"boolean blanks trimmed", {"MySQL.UseUnicode= TRUE "}, "", 15, true},
        {"blank before equals names nothing", {"MySQL.Charset =latin5"}, "", 15, false},
        {"blank before name names nothing", {"MySQL. Charset=latin5"}, "", 15, false},
        {"other provider's prefix ignored", {"PostgreSQL.Charset=latin5"}, "", 15, false},
        {"first of two lines counts", {"MySQL.Charset=latin5", "MySQL.Charset=utf8"}, "latin5", 15, false},
        {"line without equals ignored", {"MySQL.Charset", "MySQL.ConnectionTimeout=30"}, "", 30, false},
        {"unknown option ignored", {"MySQL.NoSuchOption=1"}, "", 15, false},
    };
    for (const Case& c : cases) {
        TTarget target;
        auto set = Apply(*list, c.Lines, target);
        EXPECT_EQ(target.Set.size(), 3u) << c.What;  // Compress is not for TTarget
        EXPECT_EQ(set[1009], c.Charset) << c.What;
        EXPECT_EQ(set[1001], c.Timeout) << c.What;
        EXPECT_EQ(set[1018], c.Unicode) << c.What;
        EXPECT_EQ(set.count(1007), 0u) << c.What;
    }
}

TEST(OptionsList, ASubclassIsNotTheTargetClass) {
    auto list = MakeList();
    TDerivedTarget derived;
    // ClassNameOf gives the dynamic class name. The list compares it with the option's class names
    // exactly, so the derived object receives no option at all.
    EXPECT_EQ(ClassNameOf(derived), "TDerivedTarget");
    Apply(*list, {"MySQL.Charset=latin5"}, derived);
    EXPECT_TRUE(derived.Set.empty());
}

TEST(OptionsList, AnInvalidValueStopsWithTheEarlierOptionsApplied) {
    auto list = MakeList();
    TTarget target;
    try {
        // "-2147483647" is one of the texts the integer option refuses (see the option-kind
        // cases). ApplyTo, working in name order, throws when it reaches ConnectionTimeout, after
        // Charset has already been applied.
        Apply(*list, {"MySQL.Charset=latin5", "MySQL.ConnectionTimeout=-2147483647"}, target);
        FAIL() << "applied";
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Invalid value: -2147483647 for option ConnectionTimeout");
    }
    // Charset comes before ConnectionTimeout in name order; UseUnicode after it.
    ASSERT_EQ(target.Set.size(), 1u);
    EXPECT_EQ(target.Set[0].first, 1009);
}

TEST(OptionsList, AValueSetterReplacesThePropertySetter) {
    TOptionsList list("MySQL");
    auto option = std::make_unique<TStringOption>("Charset", 1009, std::vector<std::string>{"TTarget"}, "");
    std::string seen;
    // With a ValueSetter, ApplyTo passes the target and the converted value to it instead of to
    // the apply callback, so target.Set stays empty.
    option->ValueSetter = [&](TObject& target, const Variant& v) {
        EXPECT_EQ(ClassNameOf(target), "TTarget");
        seen = v.AsString();
    };
    list.Add(std::move(option));
    TTarget target;
    Apply(list, {"Charset=koi8r"}, target);
    EXPECT_EQ(seen, "koi8r");
    EXPECT_TRUE(target.Set.empty());
}

}  // namespace
