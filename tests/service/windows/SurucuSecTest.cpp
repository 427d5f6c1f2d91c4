// The drive dialog as a real window: its caption, Turkish label (shown
// from UTF-16, whatever the ANSI code page), one-character edit box,
// "Tamam" button and close box; a letter typed into it lands in the drive
// file and the marker file.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/CodePage.h"
#include "service/SurucuSec.h"
#include "platform/windows/WindowsSdk.h"

namespace orvane {
namespace {

std::string Utf8(const std::wstring& w) { return UnicodeToUtf8(std::u16string(w.begin(), w.end())); }

std::wstring WindowText(::HWND w) {
    wchar_t buf[512] = {};
    ::GetWindowTextW(w, buf, 512);
    return buf;
}

// The dialog of this process (test programs running side by side show
// dialogs of the same title), once it is shown with its controls.
::HWND WaitForDialog() {
    for (int i = 0; i < 1000; ++i) {
        ::HWND w = nullptr;
        while ((w = ::FindWindowExW(nullptr, w, nullptr, L"Surucu Sec"))) {
            ::DWORD pid = 0;
            ::GetWindowThreadProcessId(w, &pid);
            if (pid == ::GetCurrentProcessId() && ::IsWindowVisible(w)) return w;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return nullptr;
}

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class SurucuSecWindow : public testing::Test {
protected:
    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) GTEST_SKIP() << "no display for dialogs (DISPLAY is not set)";
        // The drive file has one fixed path: tests that run side by side
        // take turns with it.
        FFixedPaths = ::CreateMutexW(nullptr, FALSE, L"OrvaneSurucuSecTestFixedPaths");
        if (FFixedPaths) ::WaitForSingleObject(FFixedPaths, 60000);
    }
    void TearDown() override {
        if (FFixedPaths) {
            ::ReleaseMutex(FFixedPaths);
            ::CloseHandle(FFixedPaths);
        }
    }

private:
    HANDLE FFixedPaths = nullptr;
};

TEST_F(SurucuSecWindow, ShowsTheDialogOfTheDesign) {
    TSurucuSecimi form(nullptr);
    struct Seen {
        bool Found = false;
        LONG Style = 0, ExStyle = 0;
        RECT Client{}, Window{}, Label{}, Button{}, Edit{};
        std::wstring LabelText, ButtonText;
        LRESULT Limit = 0;
    } seen;
    std::thread driver([&] {
        ::HWND dialog = WaitForDialog();
        seen.Found = dialog != nullptr;
        if (!dialog) return;
        seen.Style = ::GetWindowLongW(dialog, GWL_STYLE);
        seen.ExStyle = ::GetWindowLongW(dialog, GWL_EXSTYLE);
        ::GetClientRect(dialog, &seen.Client);
        ::GetWindowRect(dialog, &seen.Window);
        auto place = [dialog](::HWND child, RECT& r) {
            ::GetWindowRect(child, &r);
            ::MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
        };
        ::HWND label = ::FindWindowExW(dialog, nullptr, L"Static", nullptr);
        ::HWND button = ::FindWindowExW(dialog, nullptr, L"Button", nullptr);
        ::HWND edit = ::FindWindowExW(dialog, nullptr, L"Edit", nullptr);
        seen.LabelText = WindowText(label);
        seen.ButtonText = WindowText(button);
        seen.Limit = ::SendMessageW(edit, EM_GETLIMITTEXT, 0, 0);
        place(label, seen.Label);
        place(button, seen.Button);
        place(edit, seen.Edit);
        ::PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
    });
    form.ShowModal();
    driver.join();
    ASSERT_TRUE(seen.Found);
    EXPECT_EQ(Utf8(seen.LabelText), "Data Kontolü yapılacak sürücü harfini yazınız");
    EXPECT_EQ(Utf8(seen.ButtonText), "Tamam");
    EXPECT_EQ(seen.Limit, 1);
    // A dialog frame with a close box and nothing to minimise or maximise.
    EXPECT_TRUE(seen.Style & WS_SYSMENU);
    EXPECT_FALSE(seen.Style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME));
    EXPECT_TRUE(seen.ExStyle & WS_EX_DLGMODALFRAME);
    EXPECT_EQ(seen.Client.right, 428);
    EXPECT_EQ(seen.Client.bottom, 222);
    // Centred on the screen.
    int screenWidth = ::GetSystemMetrics(SM_CXSCREEN);
    EXPECT_NEAR((seen.Window.left + seen.Window.right) / 2, screenWidth / 2, 2);
    // The controls where the design puts them (the label may grow to fit
    // its text in the font at hand).
    EXPECT_EQ(seen.Label.left, 104);
    EXPECT_EQ(seen.Label.top, 61);
    EXPECT_GE(seen.Label.right - seen.Label.left, 212);
    EXPECT_EQ(seen.Button.left, 168);
    EXPECT_EQ(seen.Button.top, 129);
    EXPECT_EQ(seen.Button.right - seen.Button.left, 75);
    EXPECT_EQ(seen.Button.bottom - seen.Button.top, 25);
    EXPECT_EQ(seen.Edit.left, 192);
    EXPECT_EQ(seen.Edit.top, 93);
    EXPECT_EQ(seen.Edit.right - seen.Edit.left, 25);
    EXPECT_EQ(seen.Edit.bottom - seen.Edit.top, 21);
}

TEST_F(SurucuSecWindow, TheLetterTypedIntoTheDialogGoesIntoBothFiles) {
    // Drive C holds the drive file's folder; the marker goes to the root
    // of the drive typed, here C as well. Both are removed afterwards.
    const std::string folder = "C:\\Vintra\\VavuroZovudu";
    ::CreateDirectoryA("C:\\Vintra", nullptr);
    ::CreateDirectoryA(folder.c_str(), nullptr);
    ::DeleteFileA("C:\\VintraData.Dat");
    ::DeleteFileA((folder + "\\SQLMod.ini").c_str());

    TSurucuSecimi form(nullptr);
    std::thread driver([&] {
        ::HWND dialog = WaitForDialog();
        if (!dialog) return;
        ::HWND edit = ::FindWindowExW(dialog, nullptr, L"Edit", nullptr);
        ::HWND button = ::FindWindowExW(dialog, nullptr, L"Button", nullptr);
        ::SendMessageW(edit, WM_CHAR, L'C', 0);
        ::SendMessageW(edit, WM_CHAR, L'D', 0);  // one character only
        ::SendMessageW(button, BM_CLICK, 0, 0);
    });
    EXPECT_EQ(form.ShowModal(), mrCancel);
    driver.join();
    EXPECT_EQ(form.Edit->Text, "C");
    EXPECT_EQ(ReadBytes(folder + "\\SQLMod.ini"), "[CONST]\r\nDRIVER=C\r\n");
    EXPECT_EQ(ReadBytes("C:\\VintraData.Dat"), "[DATABASE]\r\nDATA=Hide\r\n");

    ::DeleteFileA("C:\\VintraData.Dat");
    ::DeleteFileA((folder + "\\SQLMod.ini").c_str());
    ::RemoveDirectoryA(folder.c_str());
    ::RemoveDirectoryA("C:\\Vintra");
}

TEST_F(SurucuSecWindow, TheCloseBoxWritesNothing) {
    const std::string folder = "C:\\Vintra\\VavuroZovudu";
    ::CreateDirectoryA("C:\\Vintra", nullptr);
    ::CreateDirectoryA(folder.c_str(), nullptr);
    ::DeleteFileA((folder + "\\SQLMod.ini").c_str());
    TSurucuSecimi form(nullptr);
    std::thread driver([&] {
        ::HWND dialog = WaitForDialog();
        if (!dialog) return;
        ::SendMessageW(::FindWindowExW(dialog, nullptr, L"Edit", nullptr), WM_CHAR, L'C', 0);
        ::PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
    });
    EXPECT_EQ(form.ShowModal(), mrCancel);
    driver.join();
    EXPECT_EQ(::GetFileAttributesA((folder + "\\SQLMod.ini").c_str()), INVALID_FILE_ATTRIBUTES);
    ::RemoveDirectoryA(folder.c_str());
    ::RemoveDirectoryA("C:\\Vintra");
}

}  // namespace
}  // namespace orvane
