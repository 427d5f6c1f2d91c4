#include "platform/WinError.h"

#include <cerrno>
#include <cstring>
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/TestSystem.h"

using namespace orvane;

TEST(SystemErrorTexts, TextsOfTheNumbersTheServiceMachineryUses) {
    struct Case {
        DWORD Code;
        const char* Text;
    } cases[] = {
        {ERROR_ACCESS_DENIED, "Access is denied"},
        {ERROR_SERVICE_DOES_NOT_EXIST, "The specified service does not exist as an installed service"},
        {ERROR_FAILED_SERVICE_CONTROLLER_CONNECT, "The service process could not connect to the service controller"},
        {ERROR_SERVICE_SPECIFIC_ERROR, "The service has returned a service-specific error code"},
        {ERROR_SERVICE_EXISTS, "The specified service already exists"},
        {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified"},
        {ERROR_SUCCESS, "The operation completed successfully"},
        {999999, "Unknown error 999999"},  // no text: the number stays visible
    };
    for (const Case& c : cases) {
        if (test::RunningUnderWine() && c.Code != 999999) {
            // Wine's message table words these its own way ("Access
            // denied"): the text is the system's, without the full stop
            // and line break that end it there.
            std::string text = SysErrorMessage(c.Code);
            EXPECT_FALSE(text.empty()) << c.Code;
            EXPECT_TRUE(text.back() != '.' && text.find_first_of("\r\n") == std::string::npos) << text;
            continue;
        }
        EXPECT_EQ(SysErrorMessage(c.Code), c.Text) << c.Code;
    }
}

TEST(SystemErrorTexts, FormatMessageGivesTheFullTextAndReportsItsFailures) {
#ifdef _WIN32
    // The system's own function, with its own texts and its own limits (it
    // offers the sources and inserts that the Linux table refuses).
    char text[256];
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                  ERROR_SERVICE_EXISTS, 0, text, sizeof text, nullptr);
    ASSERT_GT(length, 2u);
    EXPECT_EQ(std::string(text + length - 2, 2), "\r\n");
    EXPECT_EQ(std::string(text, length - 3), SysErrorMessage(ERROR_SERVICE_EXISTS));
    SetLastError(0);
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, 424242, 0, text,
                             sizeof text, nullptr),
              0u);
    EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);
    return;
#endif
    char buf[256];
    DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    DWORD n = FormatMessageA(flags, nullptr, ERROR_SERVICE_EXISTS, 0, buf, sizeof buf, nullptr);
    EXPECT_EQ(std::string(buf, n), "The specified service already exists.\r\n");
    EXPECT_EQ(n, std::strlen(buf));

    n = FormatMessageA(flags | FORMAT_MESSAGE_MAX_WIDTH_MASK, nullptr, ERROR_ACCESS_DENIED, 0, buf, sizeof buf, nullptr);
    EXPECT_EQ(std::string(buf, n), "Access is denied.");

    struct Failure {
        DWORD Flags;
        DWORD Id;
        DWORD Size;
        DWORD Error;
    } failures[] = {
        {flags, 424242, 256, ERROR_MR_MID_NOT_FOUND},
        {flags, ERROR_SERVICE_EXISTS, 10, ERROR_INSUFFICIENT_BUFFER},
        {flags, ERROR_SERVICE_EXISTS, 38, ERROR_INSUFFICIENT_BUFFER},  // 39 characters with the CR LF, 40 with the NUL
        {FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_IGNORE_INSERTS, 5, 256, ERROR_INVALID_PARAMETER},
        {FORMAT_MESSAGE_FROM_SYSTEM, ERROR_MR_MID_NOT_FOUND, 256, ERROR_INVALID_PARAMETER},  // inserts, no arguments
        {flags | 40, ERROR_ACCESS_DENIED, 256, ERROR_INVALID_PARAMETER},
    };
    for (const Failure& f : failures) {
        SetLastError(0);
        EXPECT_EQ(FormatMessageA(f.Flags, nullptr, f.Id, 0, buf, f.Size, nullptr), 0u) << f.Id;
        EXPECT_EQ(GetLastError(), f.Error) << f.Id;
    }
    EXPECT_EQ(FormatMessageA(flags, nullptr, ERROR_SERVICE_EXISTS, 0, buf, 40, nullptr), 39u);
}

TEST(SystemErrorTexts, RaiseLastOSErrorBuildsTheSystemErrorMessage) {
    SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    try {
        RaiseLastOSError();
        FAIL();
    } catch (const EOSError& e) {
        EXPECT_EQ(e.Message(), "System Error.  Code: 1060.\r\n" +
                                   test::SystemText(1060, "The specified service does not exist as an installed service"));
        EXPECT_EQ(e.ErrorCode(), 1060);
    }
    SetLastError(0);
    try {
        RaiseLastOSError();
        FAIL();
    } catch (const EOSError& e) {
        EXPECT_EQ(e.Message(), "A call to an OS function failed");
        EXPECT_EQ(e.ErrorCode(), 0);
    }
}

TEST(SystemErrorTexts, LastErrorBelongsToTheThread) {
#ifdef _WIN32
    // Windows functions may clear the last error when they succeed
    // (starting and joining a thread among them): each side sets its value
    // and reads it back after the other has set its own, with no call of
    // the system in between.
    std::atomic<int> stage{0};
    DWORD seenThere = 0;
    std::thread runner([&] {
        SetLastError(6);
        stage = 1;
        while (stage != 2) {
        }
        seenThere = GetLastError();
    });
    while (stage != 1) {
    }
    SetLastError(5);
    stage = 2;
    DWORD seenHere = GetLastError();
    runner.join();
    EXPECT_EQ(seenHere, 5u);
    EXPECT_EQ(seenThere, 6u);
    return;
#endif
    SetLastError(5);
    DWORD other = 0;
    std::thread t([&] { other = GetLastError(); SetLastError(6); });
    t.join();
#ifdef _WIN32
    EXPECT_NE(other, 5u);  // a new thread starts with a last error of its own
#else
    EXPECT_EQ(other, 0u);
#endif
    EXPECT_EQ(GetLastError(), 5u);
}

TEST(SystemErrorTexts, ErrnoValuesMapToWindowsNumbers) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows calls report Windows numbers themselves; no POSIX number is mapped there";
#endif
    EXPECT_EQ(ErrnoToWinError(ENOENT), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(ErrnoToWinError(EACCES), ERROR_ACCESS_DENIED);
    EXPECT_EQ(ErrnoToWinError(EEXIST), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(ErrnoToWinError(ENOSPC), ERROR_DISK_FULL);
    EXPECT_EQ(ErrnoToWinError(EXDEV), ERROR_GEN_FAILURE);
    // Every number the map gives has a text.
    for (int e = 0; e < 134; ++e) EXPECT_FALSE(SysErrorMessage(ErrnoToWinError(e)).empty()) << e;
}
