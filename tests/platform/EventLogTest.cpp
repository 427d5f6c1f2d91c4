/*
 * Tests the event-log functions, which write entries into the folder named by ORVANE_SCM_DIR,
 * where ReadEventLog parses them back in the order they were reported. The fixture points that
 * variable at a fresh temp folder before each test and unsets it afterwards, so every test starts
 * with an empty log. Registering gives a handle, reporting through it appends an entry, and
 * deregistering ends that handle.
 */
#include "platform/EventLog.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "tests/support/ScmHarness.h"

using namespace orvane;
using orvane::test::TTempFolder;

namespace {

// FFolder is constructed with the fixture, before SetUp runs, so its path is ready when SetUp
// exports it.
class EventLogTest : public ::testing::Test {
protected:
    void SetUp() override { setenv("ORVANE_SCM_DIR", FFolder.Path().c_str(), 1); }
    void TearDown() override { unsetenv("ORVANE_SCM_DIR"); }
    TTempFolder FFolder{"orvane-evlog"};
};

}  // namespace

TEST_F(EventLogTest, EntriesKeepSourceTypeCategoryIdAndStrings) {
    HANDLE h = RegisterEventSourceA(nullptr, "Orvane_Service");
    ASSERT_NE(h, nullptr);
    // Carriage return, line feed and tab inside the text check that the stored form keeps control
    // characters intact.
    const char* one[] = {"System Error.  Code: 1063.\r\nThe service process could not connect\tto it"};
    EXPECT_TRUE(ReportEventA(h, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 1, 0, one, nullptr));
    const char* two[] = {"first", ""};
    unsigned char data[] = {0x01, 0xAB};
    // The two raw data bytes come back as lowercase hex, "01ab", and the empty second string
    // survives as its own entry.
    EXPECT_TRUE(ReportEventA(h, EVENTLOG_WARNING_TYPE, 3, 7000, nullptr, 2, 2, two, data));
    EXPECT_TRUE(DeregisterEventSource(h));

    std::vector<TEventLogEntry> log = ReadEventLog(FFolder.Path());
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].Source, "Orvane_Service");
    EXPECT_EQ(log[0].Type, EVENTLOG_ERROR_TYPE);
    EXPECT_EQ(log[0].Category, 0);
    EXPECT_EQ(log[0].EventId, 0u);
    EXPECT_EQ(log[0].ProcessId, uint32_t(getpid()));
    ASSERT_EQ(log[0].Strings.size(), 1u);
    EXPECT_EQ(log[0].Strings[0], one[0]);
    EXPECT_EQ(log[0].Time.size(), 19u);
    EXPECT_EQ(log[1].Type, EVENTLOG_WARNING_TYPE);
    EXPECT_EQ(log[1].Category, 3);
    EXPECT_EQ(log[1].EventId, 7000u);
    EXPECT_EQ(log[1].DataHex, "01ab");
    EXPECT_EQ(log[1].Strings, (std::vector<std::string>{"first", ""}));
    EXPECT_STREQ(EventTypeName(log[1].Type), "Warning");
}

// Each failure case covers one check: a remote server is unsupported, an empty source name is
// refused, and a pointer that never came from RegisterEventSourceA is an invalid handle. Type 3 is
// not a valid type, and a second deregistration of the same handle fails. No failed call may leave
// an entry in the log.
TEST_F(EventLogTest, BadHandlesAndArgumentsFail) {
    SetLastError(0);
    EXPECT_EQ(RegisterEventSourceA("\\\\otherhost", "x"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    EXPECT_EQ(RegisterEventSourceA(nullptr, ""), nullptr);
    int notAHandle = 0;
    EXPECT_FALSE(ReportEventA(&notAHandle, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 0, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    HANDLE h = RegisterEventSourceA(nullptr, "x");
    EXPECT_FALSE(ReportEventA(h, 3 /* no such type */, 0, 0, nullptr, 0, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(DeregisterEventSource(h));
    EXPECT_FALSE(DeregisterEventSource(h));
    EXPECT_TRUE(ReadEventLog(FFolder.Path()).empty());
}

TEST_F(EventLogTest, AFolderThatCannotBeWrittenFailsTheReport) {
    // A folder cannot be created under /proc, so the report has nowhere to go and must fail with a
    // nonzero error.
    setenv("ORVANE_SCM_DIR", "/proc/orvane-no-such-folder", 1);
    HANDLE h = RegisterEventSourceA(nullptr, "x");
    const char* s[] = {"text"};
    SetLastError(0);
    EXPECT_FALSE(ReportEventA(h, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 1, 0, s, nullptr));
    EXPECT_NE(GetLastError(), 0u);
    DeregisterEventSource(h);
}
