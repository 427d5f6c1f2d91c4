/*
 * Tests how Windows drive paths map onto a native folder tree under DriveRoot, where each drive
 * letter is a folder and every component is matched against what exists on disk regardless of
 * case. Each test builds a tree with TempDriveRoot, whose construction makes DriveRoot return its
 * folder (as the first test shows). It then checks ResolveDrivePath, ExpandFileName, ReadDriveFile
 * and UpdateDriveFile. Failures are checked as Windows error numbers: the test calls
 * SetLastError(0) before the call under test, so the value read back afterwards can only have come
 * from that call.
 */
#include "platform/DrivePaths.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/TempDrives.h"

using namespace orvane;
using orvane::test::TempDriveRoot;

// DriveRoot reads ORVANE_DRIVES each time it is called, and both an unset and an empty variable
// fall back to the built-in default.
TEST(DriveRootFolder, ComesFromTheEnvironmentWithADefault) {
    TempDriveRoot root;
    EXPECT_EQ(DriveRoot(), root.Path());
    unsetenv("ORVANE_DRIVES");
    EXPECT_EQ(DriveRoot(), "/var/lib/orvane/drives");
    setenv("ORVANE_DRIVES", "", 1);
    EXPECT_EQ(DriveRoot(), "/var/lib/orvane/drives");
}

TEST(DrivePathResolution, MatchesEveryComponentRegardlessOfCase) {
    TempDriveRoot root;
    // Drive E exists only as a lowercase "e" folder, so E: cases also prove that the letter's own
    // folder is matched without regard to case.
    root.MakeDirs("C/Vintra/VavuroZovudu");
    root.MakeDirs("e");
    // Three folders that differ only in case exercise the tie rule. For "X:\DATA" there is no
    // exact match, and among "Data", "dATA" and "data" the byte order puts "Data" first, because
    // 'D' (0x44) sorts before 'd' (0x64).
    root.MakeDirs("X/Data");
    root.MakeDirs("X/data");
    root.MakeDirs("X/dATA");
    const std::string r = root.Path();
    struct Case {
        std::string Windows;
        std::string Native;
    } cases[] = {
        // The host file and the drive file land in the same folder.
        {"c:\\Vintra\\vavurozovudu\\database.ini", r + "/C/Vintra/VavuroZovudu/database.ini"},
        {"C:\\Vintra\\VavuroZovudu\\SQLMod.ini", r + "/C/Vintra/VavuroZovudu/SQLMod.ini"},
        {"C:\\VINTRA\\vAVUROzOVUDU\\SQLMod.ini", r + "/C/Vintra/VavuroZovudu/SQLMod.ini"},
        // The letter's folder is matched too.
        {"E:\\VintraData.Dat", r + "/e/VintraData.Dat"},
        // An exact match wins; otherwise the first match in byte order.
        {"X:\\data", r + "/X/data"},
        {"X:\\DATA", r + "/X/Data"},
        // What does not exist is kept as written.
        {"Q:\\New Folder\\File.INI", r + "/Q/New Folder/File.INI"},
        // Forward slashes, empty and "." components, trailing dots and blanks.
        {"c:/Vintra//./vavurozovudu/x.ini", r + "/C/Vintra/VavuroZovudu/x.ini"},
        {"C:\\Vintra. \\x.ini.", r + "/C/Vintra/x.ini"},
        // ".." stays inside the drive.
        {"C:\\Vintra\\..\\Vintra\\VavuroZovudu\\..\\y", r + "/C/Vintra/y"},
        {"E:\\..\\..\\..\\etc\\passwd", r + "/e/etc/passwd"},
        {"E:\\", r + "/e"},
    };
    // ASSERT stops at the first case that fails to resolve, so the EXPECT on the result never
    // compares against an unset string.
    for (const Case& c : cases) {
        std::string native;
        ASSERT_TRUE(ResolveDrivePath(c.Windows, native)) << c.Windows;
        EXPECT_EQ(native, c.Native) << c.Windows;
    }
}

// Every case here must be rejected in three ways: the call returns false, the output string is
// left as it was, and the error is ERROR_INVALID_NAME. A drive folder exists, so these failures
// come from the form of the path and not from a missing drive.
TEST(DrivePathResolution, MalformedPathsResolveToNothing) {
    TempDriveRoot root;
    root.MakeDirs("E");
    const std::string cases[] = {
        "",
        ":\\VintraData.Dat",      // empty drive letter
        "E::\\VintraData.Dat",    // a letter followed by a colon as the drive value
        "EF:\\VintraData.Dat",    // two letters
        "1:\\VintraData.Dat",     // not a letter
        "E:VintraData.Dat",       // relative to the drive's current folder
        "E:",
        "\\VintraData.Dat",       // no drive
        "\\\\server\\share\\x",   // network name
        "VintraData.Dat",
        "E:\\a|b",
        "E:\\a:b",
        "E:\\what?",
        "E:\\a\\...\\b",          // a name of dots only
        std::string("E:\\a\0b", 6),
        "E:\\tab\there",
    };
    for (const std::string& path : cases) {
        // This sentinel value shows that a failed resolution never writes to the output string.
        std::string native = "untouched";
        SetLastError(0);
        EXPECT_FALSE(ResolveDrivePath(path, native)) << path;
        EXPECT_EQ(native, "untouched");
        EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME) << path;
    }
}

// No drive tree is built here. The results normalise separators and "..", but keep the case the
// caller wrote, and a path that ResolveDrivePath rejects comes back unchanged.
TEST(DrivePathResolution, ExpandedNamesKeepTheTextAsWritten) {
    struct Case {
        std::string Path, Expanded;
    } cases[] = {
        {"c:\\Vintra\\vavurozovudu\\database.ini", "c:\\Vintra\\vavurozovudu\\database.ini"},
        {"c:/Vintra/x/../y.ini", "c:\\Vintra\\y.ini"},
        {"E:\\", "E:\\"},
        {":\\VintraData.Dat", ":\\VintraData.Dat"},
    };
    for (const Case& c : cases) EXPECT_EQ(ExpandFileName(c.Path), c.Expanded);
}

// The drive folder is a directory symlink to a separate temp folder. The lowercase lookup still
// finds "VintraData.Dat" through the link, and smDenyWrite succeeds because no writer holds the
// file.
TEST(DriveFiles, ALinkedDriveIsFollowed) {
    TempDriveRoot root;
    TempDriveRoot stick;  // stands for /media/usbkey
    setenv("ORVANE_DRIVES", root.Path().c_str(), 1);
    stick.WriteFile("VintraData.Dat", "[DATABASE]\r\nDATA=Hide\r\n");
    std::filesystem::create_directory_symlink(stick.Path(), root.Native("E"));
    std::string data;
    ASSERT_TRUE(ReadDriveFile("e:\\vintradata.dat", TShareMode::smDenyWrite, data));
    EXPECT_EQ(data, "[DATABASE]\r\nDATA=Hide\r\n");
}

// The error mapping these cases check: a missing file in an existing folder gives FILE_NOT_FOUND.
// A missing folder, drive, link target, or a file used as a folder gives PATH_NOT_FOUND. A
// directory or FIFO gives ACCESS_DENIED.
TEST(DriveFiles, ReadFailuresCarryTheWindowsErrorNumbers) {
    TempDriveRoot root;
    root.WriteFile("C/Vintra/present.ini", "x");
    root.MakeDirs("C/Vintra/folder");
    ASSERT_EQ(mkfifo(root.Native("C/Vintra/pipe").c_str(), 0600), 0);
    std::filesystem::create_directory_symlink(root.Path() + "/absent", root.Native("U"));  // stick not plugged in
    struct Case {
        std::string Path;
        DWORD Error;
    } cases[] = {
        {"C:\\Vintra\\missing.ini", ERROR_FILE_NOT_FOUND},
        {"C:\\Nowhere\\missing.ini", ERROR_PATH_NOT_FOUND},
        {"Z:\\VintraData.Dat", ERROR_PATH_NOT_FOUND},
        {"U:\\VintraData.Dat", ERROR_PATH_NOT_FOUND},
        {"C:\\Vintra\\present.ini\\x", ERROR_PATH_NOT_FOUND},
        {"C:\\Vintra\\folder", ERROR_ACCESS_DENIED},
        {"C:\\Vintra\\pipe", ERROR_ACCESS_DENIED},  // refused, not waited on
        {":\\VintraData.Dat", ERROR_INVALID_NAME},
    };
    for (const Case& c : cases) {
        std::string data;
        SetLastError(0);
        EXPECT_FALSE(ReadDriveFile(c.Path, TShareMode::smWaitForWriters, data)) << c.Path;
        EXPECT_EQ(GetLastError(), c.Error) << c.Path;
    }
    // A case-insensitive read of the one real file still succeeds after all the failures.
    std::string data;
    ASSERT_TRUE(ReadDriveFile("c:\\vintra\\PRESENT.INI", TShareMode::smWaitForWriters, data));
    EXPECT_EQ(data, "x");
}

TEST(DriveFiles, AnUnreadableFileIsAccessDenied) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads any file";
    TempDriveRoot root;
    root.WriteFile("C/secret.ini", "x");
    // Mode 0 removes every permission bit, so opening the file fails for any user but root.
    chmod(root.Native("C/secret.ini").c_str(), 0);
    std::string data;
    EXPECT_FALSE(ReadDriveFile("C:\\secret.ini", TShareMode::smWaitForWriters, data));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

// An exclusive flock stands in for a Windows writer. smDenyWrite fails at once with
// ERROR_SHARING_VIOLATION, while smWaitForWriters blocks until the lock is released.
TEST(DriveFiles, DenyWriteReadsFailWhileAWriterHoldsTheFileAndOthersWait) {
    TempDriveRoot root;
    root.WriteFile("C/host.ini", "before");
    int writer = open(root.Native("C/host.ini").c_str(), O_RDWR);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(flock(writer, LOCK_EX), 0);

    std::string data;
    SetLastError(0);
    EXPECT_FALSE(ReadDriveFile("C:\\host.ini", TShareMode::smDenyWrite, data));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);

    auto waiting = std::async(std::launch::async, [] {
        std::string got;
        return ReadDriveFile("C:\\host.ini", TShareMode::smWaitForWriters, got) ? got : std::string("failed");
    });
    // A 50 ms timeout shows the reader is still blocked, not finished and not failed.
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    // "after!" has the same six bytes as "before", so the content is replaced without changing its
    // length. The waiting reader returning "after!" proves it read only after the unlock.
    ASSERT_EQ(pwrite(writer, "after!", 6, 0), 6);
    flock(writer, LOCK_UN);
    close(writer);
    EXPECT_EQ(waiting.get(), "after!") << "the waiting reader sees the finished write";
}

TEST(DriveFiles, UpdatesCreateInExistingFoldersOnlyAndSkipUnchangedContent) {
    TempDriveRoot root;
    root.MakeDirs("E");
    auto append = [](std::string& d) {
        d += "line\r\n";
        return true;
    };
    // The edit callback receives the current contents, and returning true writes them back. The
    // second call spells the name in a different case and appends to the same file, so it ends up
    // with two lines.
    EXPECT_TRUE(UpdateDriveFile("E:\\new.ini", true, append));
    EXPECT_TRUE(UpdateDriveFile("e:\\NEW.ini", true, append));
    EXPECT_EQ(root.ReadFile("E/new.ini"), "line\r\nline\r\n");

    struct Case {
        std::string Path;
        bool Create;
        DWORD Error;
    } failures[] = {
        {"E:\\missing\\new.ini", true, ERROR_PATH_NOT_FOUND},
        {"Z:\\new.ini", true, ERROR_PATH_NOT_FOUND},
        {"E:\\absent.ini", false, ERROR_FILE_NOT_FOUND},
        {"E::\\new.ini", true, ERROR_INVALID_NAME},
    };
    // A file is created only in a folder that already exists, and only when Create is true. None
    // of these calls may leave a file behind.
    for (const Case& c : failures) {
        SetLastError(0);
        EXPECT_FALSE(UpdateDriveFile(c.Path, c.Create, append)) << c.Path;
        EXPECT_EQ(GetLastError(), c.Error) << c.Path;
    }
    EXPECT_FALSE(root.Exists("E/absent.ini"));

    // An edit that gives up leaves the file as it was.
    EXPECT_FALSE(UpdateDriveFile("E:\\new.ini", true, [](std::string& d) {
        // When the edit returns false, nothing is written, and the error the callback set is what
        // the caller sees.
        d = "half";
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(root.ReadFile("E/new.ini"), "line\r\nline\r\n");

    // Mode 0444 makes the file read-only for everyone but root, so the write-back is refused with
    // ERROR_ACCESS_DENIED.
    if (geteuid() != 0) {
        chmod(root.Native("E/new.ini").c_str(), 0444);
        SetLastError(0);
        EXPECT_FALSE(UpdateDriveFile("E:\\new.ini", true, append));
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    }
}
