// The MySQL provider: its registration, its option tables, and what its
// options do to a TMySQLConnection.
#include "data/mysql/MySQLUniProvider.h"

#include <gtest/gtest.h>

#include "data/components/Uni.h"
#include "data/components/UniErrors.h"
#include "data/mysql/MyClasses.h"

using namespace orvane;

namespace {

// The provider registered under the lower-case key 'mysql' is a separate, ownerless instance from
// the placed one, while it reports its name as 'MySQL'.
TEST(MySQLUniProvider, IsRegisteredUnderMySQLWhenTheProgramStarts) {
    TMySQLUniProvider placed;  // as a module places it; its unit is thereby linked
    TUniProvider* shared = UniProviders().GetProvider("mysql");
    ASSERT_NE(shared, nullptr);
    EXPECT_NE(shared, &placed);
    EXPECT_NE(dynamic_cast<TMySQLUniProvider*>(shared), nullptr);
    EXPECT_EQ(shared->GetProviderName(), "MySQL");
    EXPECT_EQ(shared->Owner(), nullptr);
    EXPECT_TRUE(shared->Supports(pcDatabase));
    EXPECT_TRUE(shared->Supports(pcPort));
    EXPECT_FALSE(shared->Supports(pcDefaultTransaction));
    EXPECT_TRUE(shared->Supports(pcCapability4));
    EXPECT_TRUE(shared->Supports(pcPooling));
    EXPECT_FALSE(shared->Supports(pcCapability6));
    EXPECT_FALSE(shared->Supports(pcCapability7));
    // CreateConnection hands back an owning pointer whose object must be a TMySQLConnection, the
    // class the connection options target.
    auto c = shared->CreateConnection();
    EXPECT_NE(dynamic_cast<TMySQLConnection*>(c.get()), nullptr);
}

// One expected option: its name, its kind as KindOf names it, default value, numbered property id
// and the class names it applies to.
struct OptionRow {
    const char* Name;
    const char* Kind;
    Variant Default;
    int Property;
    std::vector<std::string> Targets;
};

// Tries the concrete option classes in turn; '?' marks any other class and makes the row
// comparison fail.
std::string KindOf(const TOption& o) {
    if (dynamic_cast<const TIntegerOption*>(&o)) return "integer";
    if (dynamic_cast<const TStringOption*>(&o)) return "string";
    if (dynamic_cast<const TBooleanOption*>(&o)) return "boolean";
    if (dynamic_cast<const TEnumeratorOption*>(&o)) return "enumeration";
    return "?";
}

// Compares a provider option list with rows written in any order. The rows are sorted by
// lower-cased name because the list is expected to hold its options in that order, so Items(i)
// lines up with rows[i]. No option may carry a ValueSetter.
void ExpectList(const TOptionsList& list, std::vector<OptionRow> rows) {
    EXPECT_EQ(list.ProviderName(), "MySQL");
    // Checked before the loop so Items(i) is never asked for beyond the list's end.
    ASSERT_EQ(list.Count(), rows.size());
    std::sort(rows.begin(), rows.end(),
              [](const OptionRow& a, const OptionRow& b) { return LowerCase(a.Name) < LowerCase(b.Name); });
    for (size_t i = 0; i < rows.size(); ++i) {
        const TOption& o = list.Items(i);
        EXPECT_EQ(o.Name(), rows[i].Name);
        EXPECT_EQ(KindOf(o), rows[i].Kind) << o.Name();
        EXPECT_EQ(o.DefaultValue(), rows[i].Default) << o.Name();
        EXPECT_EQ(o.PropertyId(), rows[i].Property) << o.Name();
        EXPECT_EQ(o.TargetClasses(), rows[i].Targets) << o.Name();
        EXPECT_FALSE(o.ValueSetter) << o.Name();
    }
}

// Short names for the target classes used in the expected rows.
const std::string C = "TMySQLConnection", P = "TMyConnectionParameters", D = "TMyConnectDialogService",
                  R = "TMySQLRecordset", M = "TMySQLCommand", S = "TCustomMyDataSetService";

TEST(MySQLUniProvider, ConnectionOptionTable) {
    TMySQLUniProvider provider;
    ExpectList(provider.GetConnectionOptions(),
               {
                   {"ConnectionTimeout", "integer", 15, 1001, {C, P}},
                   {"Charset", "string", "", 1009, {C, P}},
                   {"UseUnicode", "boolean", false, 1018, {C, P}},
                   {"OptimizedBigint", "boolean", false, 1033, {C}},
                   {"NullForZeroBaseDate", "boolean", false, 1041, {C}},
                   {"Compress", "boolean", false, 1007, {C, P}},
                   {"Protocol", "enumeration", 0, 1011, {C, P}},
                   {"Embedded", "boolean", false, 1030, {C, P, D}},
                   {"Direct", "boolean", true, 1031, {C, P}},
                   {"EmbeddedParams", "string", "", 1019, {C, P}},
                   {"Interactive", "boolean", false, 1042, {C, P}},
                   {"SSLChipherList", "string", "", 1020, {C, P}},
                   {"SSLCACert", "string", "", 1021, {C, P}},
                   {"SSLKey", "string", "", 1022, {C, P}},
                   {"SSLCert", "string", "", 1023, {C, P}},
                   {"SSLVerifyServerCert", "boolean", false, 1045, {C, P}},
                   {"ServerPublicKeyFile", "string", "", 1043, {C, P}},
                   {"GetServerPublicKey", "boolean", true, 1044, {C, P}},
                   {"HttpUrl", "string", "", 57, {C, P}},
                   {"HttpUsername", "string", "", 58, {C, P}},
                   {"HttpPassword", "string", "", 59, {C, P}},
                   {"ProxyHostname", "string", "", 60, {C, P}},
                   {"ProxyPort", "integer", 0, 61, {C, P}},
                   {"ProxyUsername", "string", "", 62, {C, P}},
                   {"ProxyPassword", "string", "", 63, {C, P}},
               });
    // Built once and kept.
    EXPECT_EQ(&provider.GetConnectionOptions(), &provider.GetConnectionOptions());
    // Protocol's allowed values are these names in this order, so its default 0 stands for the
    // first, mpDefault.
    auto* protocol = dynamic_cast<const TEnumeratorOption*>(provider.GetConnectionOptions().Find("Protocol"));
    ASSERT_NE(protocol, nullptr);
    EXPECT_EQ(protocol->TypeInfo().Values,
              (std::vector<std::string>{"mpDefault", "mpTCP", "mpSocket", "mpPipe", "mpMemory", "mpSSL", "mpHttp"}));
}

TEST(MySQLUniProvider, CommandAndDataSetOptionTables) {
    TMySQLUniProvider provider;
    // CommandTimeout appears in both the command and the dataset lists with the same id 1016 but
    // different targets: TMySQLCommand there, TMySQLRecordset here.
    ExpectList(provider.GetCommandOptions(), {{"CommandTimeout", "integer", 0, 1016, {M}}});
    ExpectList(provider.GetDataSetOptions(), {
                                                 {"FetchAll", "boolean", true, 22, {R}},
                                                 {"CommandTimeout", "integer", 0, 1016, {R}},
                                                 {"FieldsAsString", "boolean", false, 1005, {R}},
                                                 {"NullForZeroDate", "boolean", true, 1006, {R}},
                                                 {"CheckRowVersion", "boolean", false, 101, {S}},
                                                 {"EnableBoolean", "boolean", true, 1014, {R}},
                                                 {"CreateConnection", "boolean", true, 1015, {R}},
                                                 {"BinaryAsString", "boolean", true, 1034, {R}},
                                             });
    // Script and alerter lists are empty; loader and dump lists are checked by names only, which
    // come back in alphabetical order.
    EXPECT_EQ(provider.GetScriptOptions().Count(), 0u);
    EXPECT_EQ(provider.GetAlerterOptions().Count(), 0u);
    std::vector<std::string> loader, dump;
    for (size_t i = 0; i < provider.GetLoaderOptions().Count(); ++i)
        loader.push_back(provider.GetLoaderOptions().Items(i).Name());
    for (size_t i = 0; i < provider.GetDumpOptions().Count(); ++i)
        dump.push_back(provider.GetDumpOptions().Items(i).Name());
    EXPECT_EQ(loader, (std::vector<std::string>{"Delayed", "DuplicateKeys", "LockTable", "RowsPerQuery"}));
    EXPECT_EQ(dump, (std::vector<std::string>{"AddLock", "BackupTables", "BackupViews", "CommitBatchSize",
                                              "DisableKeys", "HexBlob", "InsertType", "UseDelayedIns",
                                              "UseExtSyntax"}));
}

// Reads a connection property by the numeric id the option rows name.
Variant Prop(const TMySQLConnection& c, int id) { return c.GetNumberedValue(id); }

// SetObjectProps sets every connection option, not only those in the lines. The timeout 99 and
// Compress set beforehand go back to their defaults 15 and false, while the two lines set charset
// and unicode. DecimalMapping ends true though no line names it.
TEST(MySQLUniProvider, TheServicesLinesReachTheConnectionWithEveryOtherOptionAtItsDefault) {
    TMySQLUniProvider provider;
    TSpecificOptionsList lines;
    // Each line is prefix, dot, name, '=' and value.
    lines.Assign({"MySQL.Charset=latin5", "MySQL.UseUnicode=True"});
    TMySQLConnection c;
    c.SetNumberedValue(TMySQLConnection::prConnectionTimeout, 99);
    c.SetNumberedValue(TMySQLConnection::prCompress, true);
    provider.SetObjectProps(c, lines);
    EXPECT_TRUE(c.DecimalMapping());
    EXPECT_EQ(Prop(c, 1001), Variant(15));
    EXPECT_EQ(Prop(c, 1009), Variant("latin5"));
    EXPECT_EQ(Prop(c, 1018), Variant(true));
    EXPECT_EQ(Prop(c, 1007), Variant(false));
    EXPECT_EQ(Prop(c, 1042), Variant(false));
    EXPECT_FALSE(c.OptimizedBigint());
    EXPECT_FALSE(c.NullForZeroBaseDate());
}

TEST(MySQLUniProvider, OptionEdgeCasesThroughTheConnectionComponent) {
    TMySQLUniProvider placed;
    struct Case {
        std::vector<std::string> Lines;
        Variant Charset, UseUnicode;
        const char* Error;
    };
    // The cases show how lines are read. Boolean values are trimmed and matched in any case but
    // must be true or false. A string value keeps its leading space. A line without prefix still
    // applies. The first of two lines for one name wins. A line for another provider, or with a
    // space before '=', is ignored, and prefix and name match in any case. A ConnectionTimeout of
    // -2147483647 is refused with an EDatabaseError naming value and option.
    const Case cases[] = {
        {{"MySQL.UseUnicode=true"}, "", true, nullptr},
        {{"MySQL.UseUnicode=  TRUE  "}, "", true, nullptr},
        {{"MySQL.UseUnicode=yes"}, {}, {}, "Invalid value: yes for option UseUnicode"},
        {{"MySQL.Charset= latin5"}, " latin5", false, nullptr},
        {{"Charset=latin5"}, "latin5", false, nullptr},
        {{"MySQL.Charset=latin5", "MySQL.Charset=utf8"}, "latin5", false, nullptr},
        {{"PostgreSQL.Charset=latin5"}, "", false, nullptr},
        {{"MySQL.Charset =latin5"}, "", false, nullptr},
        {{"mysql.charset=latin5", "MYSQL.USEUNICODE=FALSE"}, "latin5", false, nullptr},
        {{"MySQL.ConnectionTimeout=-2147483647"}, {}, {}, "Invalid value: -2147483647 for option ConnectionTimeout"},
    };
    for (const Case& k : cases) {
        TUniConnection conn;
        conn.SetProviderName("MySQL");
        // The component applies its options when it creates the provider
        // connection, which is the first step of a connect; an unreachable
        // port makes sure no server is involved.
        conn.SetServer("127.0.0.1");
        // Nothing listens on port 1, so Open always throws. Valid lines end in EUniError 2003
        // after the options were applied; an invalid one ends in EDatabaseError with the component
        // left unconnected.
        conn.SetPort(1);
        for (const std::string& l : k.Lines) conn.SpecificOptions().Add(l);
        try {
            conn.Open();
            ADD_FAILURE() << "connected to port 1";
        } catch (const EUniError& e) {
            EXPECT_EQ(k.Error, nullptr) << e.what();
            EXPECT_EQ(e.ErrorCode(), 2003);
        } catch (const EDatabaseError& e) {
            ASSERT_NE(k.Error, nullptr) << e.what();
            EXPECT_STREQ(e.what(), k.Error);
            EXPECT_FALSE(conn.Connected());
            // An option error leaves no applied options to read, so the property checks are
            // skipped.
            continue;
        }
        // After the failed connect the component still holds the TMySQLConnection it created, with
        // the options applied.
        auto& c = dynamic_cast<TMySQLConnection&>(*conn.IConnection());
        EXPECT_EQ(Prop(c, 1009), k.Charset) << k.Lines[0];
        EXPECT_EQ(Prop(c, 1018), k.UseUnicode) << k.Lines[0];
    }
}

}  // namespace
