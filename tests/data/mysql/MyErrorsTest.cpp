/*
 * Checks the MySQL client error texts and the exceptions built on them. A table of every client
 * code from 2000 to 2047 is compared with ClientErrorText and with the message of an
 * EMySqlException made from the code alone. Further cases cover several behaviours. One is how
 * EMySqlException merges a code, an additional text and format arguments into one message. Others
 * are how EMyError derives its connection-lost, key-violation and line-number answers from code
 * and message, how EUniError answers through the EMyError it wraps, and how DatabaseError puts a
 * component's name in front.
 */
#include "data/mysql/MyErrors.h"

#include <gtest/gtest.h>

#include "data/components/UniErrors.h"

using namespace orvane;

namespace {

// Pairs a client code with the exact text expected for it; placeholders such as %d stay unexpanded
// because the table is checked against texts looked up without arguments.
struct ClientText {
    int Code;
    const char* Text;
};

// Every client text, exactly as the client reports it.
const ClientText kClientTexts[] = {
    {2000, "Unknown MySQL error"},
    {2001, "Can't create UNIX socket (%d)"},
    {2002, "Can't connect to local MySQL server through socket '%-.64s' (%d)"},
    {2003, "Can't connect to MySQL server on '%s' (%d)"},
    {2004, "Can't create TCP/IP socket (%d)"},
    {2005, "Unknown MySQL Server Host '%-.64s' (%d)"},
    {2006, "MySQL server has gone away"},
    {2007, "Protocol mismatch. Server Version = %d Client Version = %d"},
    {2008, "MySQL client run out of memory"},
    {2009, "Wrong host info"},
    {2010, "Localhost via UNIX socket"},
    {2011, "%-.64s via TCP/IP"},
    {2012, "Error in server handshake"},
    {2013, "Lost connection to MySQL server during query"},
    {2014, "Commands out of sync;  You can't run this command now"},
    {2015, "%-.64s via named pipe"},
    {2016, "Can't wait for named pipe to host: %s  pipe: %s (%s)"},
    {2017, "Can't open named pipe to host: %s  pipe: %s (%s)"},
    {2018, "Can't set state of named pipe to host: %s  pipe: %s (%s)"},
    {2019, "Can't initialize character set %s (path: %s)"},
    {2020, "Got packet bigger than 'max_allowed_packet'"},
    {2021, "Embedded server"},
    {2022, "Error on SHOW SLAVE STATUS:"},
    {2023, "Error on SHOW SLAVE HOSTS:"},
    {2024, "Error connecting to slave:"},
    {2025, "Error connecting to master:"},
    {2026, "SSL connection error"},
    {2027, "Malformed packet"},
    {2028, "Invalid use of null pointer"},
    {2029, "Statement not prepared"},
    {2030, "Not all parameters data supplied"},
    {2031, "Data truncated"},
    {2032, "No parameters exists in the statement"},
    {2033, "Invalid parameter number"},
    {2034, "Can't send long data for non string or binary data types (parameter: %s)"},
    {2035, "Using unsupported buffer type: %s  (parameter: %s)"},
    {2036, "Shared memory (%s)"},
    {2037, "Can't open shared memory. Request event don't create  (%s)"},
    {2038, "Can't open shared memory. Answer event don't create  (%s)"},
    {2039, "Can't open shared memory. File mapping don't create  (%s)"},
    {2040, "Can't open shared memory. Map of memory don't create  (%s)"},
    {2041, "Can't open shared memory. File mapping don't create for client (%s)"},
    {2042, "Can't open shared memory. Map of memory don't create for client (%s)"},
    {2043, "Can't open shared memory. %s event don't create for client (%s)"},
    {2044, "Can't open shared memory. Server abandoded and don't sent the answer event (%s)"},
    {2045, "Can't open shared memory. Can't send the request event to server (%s)"},
    {2046, "Wrong or unknown protocol"},
    {2047, "Invalid connection handle"},
};

}  // namespace

TEST(ClientErrorTexts, EveryCodeHasItsTextAndPlaceholdersStayWithoutArguments) {
    // Guards the table itself: codes 2000 through 2047 are 48 values, so a dropped or extra row
    // fails here before the loop runs.
    ASSERT_EQ(std::size(kClientTexts), 48u);
    for (const ClientText& c : kClientTexts) {
        EXPECT_STREQ(ClientErrorText(c.Code), c.Text) << c.Code;
        // Made from the code alone, the exception's message is the raw client text with its
        // placeholders left in.
        EMySqlException e(c.Code);
        EXPECT_EQ(e.ErrorCode(), c.Code);
        EXPECT_EQ(e.Message(), c.Text) << c.Code;
    }
}

TEST(ClientErrorTexts, CodesOutsideTheClientRangeHaveNoText) {
    // 1999 and 2048 sit one step outside the client range, the other values further out; each
    // gives an empty text and an empty message, not an error.
    for (int code : {0, 1045, 1999, 2048, 9999}) {
        EXPECT_STREQ(ClientErrorText(code), "") << code;
        EXPECT_EQ(EMySqlException(code).Message(), "") << code;
    }
}

// The cases pin down the rules. For 2003 a non-empty additional text replaces the client text
// entirely, and an empty one yields the client text formatted with the arguments ('db' fills '%s',
// 10061 fills %d). For 2013 and 2014 a non-empty text follows the client text after CR LF. Server
// codes such as 1146 and 1156 become CR LF plus the given text, and 1157 with nothing given stays
// empty.
TEST(EMySqlExceptionMessages, FollowTheAdditionalTextRules) {
    // Holds a ready-built exception so each case checks its code, Message and what() together.
    struct Case {
        const char* Name;
        EMySqlException Error;
        int Code;
        std::string Message;
    } cases[] = {
        {"2003 takes the additional text alone",
         EMySqlException(2003, "Cannot connect to server on host 'db':\r\nrefused.", {Arg("db"), Arg(10061)}),
         2003, "Cannot connect to server on host 'db':\r\nrefused."},
        {"2003 without additional text is the formatted client text",
         EMySqlException(2003, "", {Arg("db"), Arg(10061)}), 2003,
         "Can't connect to MySQL server on 'db' (10061)"},
        {"2013 appends the transport's message after a line break",
         EMySqlException(2013, "Connection reset by peer"), 2013,
         "Lost connection to MySQL server during query\r\nConnection reset by peer"},
        {"2013 without transport message is the bare text", EMySqlException(2013, ""), 2013,
         "Lost connection to MySQL server during query"},
        {"2014 keeps its doubled space", EMySqlException(2014), 2014,
         "Commands out of sync;  You can't run this command now"},
        {"2014 with a state text", EMySqlException(2014, "mysql.status = 2"), 2014,
         "Commands out of sync;  You can't run this command now\r\nmysql.status = 2"},
        {"2007 formats both versions", EMySqlException(2007, "", {Arg(9), Arg(10)}), 2007,
         "Protocol mismatch. Server Version = 9 Client Version = 10"},
        {"1156 is a line break and the formatted order text",
         EMySqlException(1156, Format("ReceiveHeader: Net packets out of order: received[%d], expected[%d]",
                                      {Arg(2), Arg(1)})),
         1156, "\r\nReceiveHeader: Net packets out of order: received[2], expected[1]"},
        {"1157 is empty", EMySqlException(1157), 1157, ""},
        {"a server code starts with a line break and the server's text",
         EMySqlException(1146, "#42S02Table 'x.y' doesn't exist"), 1146,
         "\r\n#42S02Table 'x.y' doesn't exist"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.Error.ErrorCode(), c.Code) << c.Name;
        EXPECT_EQ(c.Error.Message(), c.Message) << c.Name;
        // what() must give the same text as Message(), so a handler catching std::exception sees
        // the full message.
        EXPECT_STREQ(c.Error.what(), c.Message.c_str()) << c.Name;
    }
}

// Only EMyError maps codes to the two answers: 1053, 2003, 2006 and 2013 mean a lost connection,
// 1062 a key violation, the rest here neither. The base EDAError with the same code answers false
// to both.
TEST(EMyErrorAnswers, ConnectionLostAndKeyViolationByCode) {
    struct Case {
        int Code;
        bool Lost;
        bool Key;
    } cases[] = {
        {1053, true, false}, {2003, true, false}, {2006, true, false}, {2013, true, false},
        {1045, false, false}, {1062, false, true}, {2014, false, false}, {1064, false, false},
    };
    for (const Case& c : cases) {
        EMyError e(c.Code, "x");
        EXPECT_EQ(e.MeansConnectionLost(), c.Lost) << c.Code;
        EXPECT_EQ(e.MeansKeyViolation(), c.Key) << c.Code;
        EDAError base(c.Code, "x");
        EXPECT_FALSE(base.MeansConnectionLost());
        EXPECT_FALSE(base.MeansKeyViolation());
    }
}

TEST(EMyErrorLineNumber, TakenFromTheLastDigitsOfASyntaxError) {
    struct Case {
        int Code;
        const char* Message;
        int Line;
    } cases[] = {
        {1064, "\r\n#42000You have an error in your SQL syntax; check the manual near 'x' at line 3", 3},
        {1064, "near '12 abc' at line 42.", 42},
        {1064, "no number here", 0},
        {1064, "line 99999999999999999999", 0},
        {1146, "table t1 at line 7", 0},  // only a syntax error carries a line
    };
    for (const Case& c : cases) EXPECT_EQ(EMyError(c.Code, c.Message).LineNumber(), c.Line) << c.Message;
}

TEST(EUniErrorWrapping, AnswersThroughItsInnerErrorAndKeepsIt) {
    TComponent owner;
    owner.SetName("C");
    // The EUniError reports the wrapped error's code, message and component, and keeps that error
    // reachable with its dynamic type EMyError.
    EUniError lost(EMyError(2013, "gone", &owner));
    EXPECT_EQ(lost.ErrorCode(), 2013);
    EXPECT_EQ(lost.Message(), "gone");
    EXPECT_EQ(lost.Component(), &owner);
    EXPECT_TRUE(lost.MeansConnectionLost());
    ASSERT_NE(lost.InnerError(), nullptr);
    EXPECT_NE(dynamic_cast<const EMyError*>(lost.InnerError()), nullptr);

    EUniError dup(EMyError(1062, "Duplicate entry"));
    EXPECT_TRUE(dup.MeansKeyViolation());
    EXPECT_FALSE(dup.MeansConnectionLost());

    // A null inner pointer makes both answers false.
    EUniError none(std::shared_ptr<EDAError>{});
    EXPECT_FALSE(none.MeansConnectionLost());
    EXPECT_FALSE(none.MeansKeyViolation());

    // Raised and caught by value, the copy still owns a working inner error.
    try {
        // Catching through an EDAError reference and casting back checks that Raise throws the
        // EUniError itself, not a sliced base object.
        lost.Raise();
    } catch (const EDAError& e) {
        EXPECT_TRUE(e.MeansConnectionLost());
        EXPECT_NE(dynamic_cast<const EUniError*>(&e), nullptr);
    }
}

// The name goes in front as 'Name: ' only for a non-null component with a non-empty name; an
// unnamed component and nullptr both give the bare text.
TEST(DatabaseErrorRaise, PrefixesANamedComponent) {
    TComponent named;
    named.SetName("T");
    TComponent unnamed;
    struct Case {
        const TComponent* Component;
        const char* Expected;
    } cases[] = {{&named, "T: Dataset not in edit or insert mode"},
                 {&unnamed, "Dataset not in edit or insert mode"},
                 {nullptr, "Dataset not in edit or insert mode"}};
    for (const Case& c : cases) {
        try {
            DatabaseError("Dataset not in edit or insert mode", c.Component);
            // Reached only if DatabaseError returned instead of throwing.
            FAIL() << "no exception";
        } catch (const EDatabaseError& e) {
            EXPECT_EQ(e.Message(), c.Expected);
        }
    }
}
