// The resources of the built Windows executables, read back as Windows
// reads them: the message table that words each event-log entry, the
// version resource, and the manifest.
#include "host/EventIds.h"
#include "service/Version.h"

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/TestSystem.h"
#include "tests/support/TestWindowsSdk.h"

using namespace orvane;

namespace {

// Sizes the output first with a null buffer, then fills it. The explicit length keeps the
// terminator out of n, so the string holds no trailing NUL.
std::wstring Wide(const std::string& utf8) {
    int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring out(size_t(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), out.data(), n);
    return out;
}

// Same two-pass sizing as Wide, in the other direction.
std::string Utf8(const std::wstring& text) {
    int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// An executable loaded as a data file, freed when it goes.
class TLoadedModule {
public:
    explicit TLoadedModule(const std::string& path)
        : FModule(::LoadLibraryExW(Wide(path).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE)) {}
    ~TLoadedModule() {
        if (FModule) ::FreeLibrary(FModule);
    }
    // Copying is deleted so FreeLibrary runs once per load.
    TLoadedModule(const TLoadedModule&) = delete;
    TLoadedModule& operator=(const TLoadedModule&) = delete;
    HMODULE Get() const { return FModule; }

private:
    HMODULE FModule;
};

// The message for an id from the module's message table with one insertion
// string, or "FAILED n" with the system's error number.
std::string Message(HMODULE module, DWORD id, const std::string& insert) {
    // text must outlive the FormatMessageW call, since args only holds a pointer into it.
    std::wstring text = Wide(insert);
    // With FORMAT_MESSAGE_ARGUMENT_ARRAY, %1 takes the first element of this array, read as a
    // string pointer.
    DWORD_PTR args[] = {reinterpret_cast<DWORD_PTR>(text.c_str())};
    wchar_t* buffer = nullptr;
    // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the call store a LocalAlloc'd pointer through &buffer,
    // so that address is passed in place of a buffer. n excludes the terminator.
    DWORD n = ::FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY |
                                   FORMAT_MESSAGE_ALLOCATE_BUFFER,
                               module, id, MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL),
                               reinterpret_cast<wchar_t*>(&buffer), 0, reinterpret_cast<va_list*>(args));
    // On failure no buffer was allocated, so the return comes before LocalFree.
    if (n == 0) return "FAILED " + std::to_string(::GetLastError());
    std::string out = Utf8(std::wstring(buffer, n));
    ::LocalFree(buffer);
    return out;
}

}  // namespace

// Every id the program writes has its sentence, and the entry's text lands
// where the sentence has %1. A new id without a message fails here.
TEST(EventMessages, EveryEventIdHasItsMessageWithTheTextInserted) {
    TLoadedModule exe(test::BuildProgram("Orvane_Service"));
    ASSERT_NE(exe.Get(), nullptr) << "cannot load " << test::BuildProgram("Orvane_Service");
    // The text carries %1 and a lone %, and the expected sentences hold it verbatim. This shows
    // the insertion is copied as it is and not formatted again.
    const std::string text = "Cannot open file \"c:\\Vintra\\vavurozovudu\\database.ini\". %1 100% ";
    // Each expected string ends in \r\n. Any difference in wording, line breaks or spacing fails
    // the comparison.
    const std::map<TOrvaneEventId, std::string> expected = {
        {evDispatcherFailed,
         "OrvaneService could not connect to the service control manager:\r\n" + text +
             "\r\nThe program runs as a service only when the service control manager starts it (sc start "
             "OrvaneService, or the Services console); started by hand it ends at once.\r\n"},
        {evServiceCallFailed, "A call of OrvaneService to the service control manager failed:\r\n" + text + "\r\n"},
        {evServiceActionFailed, "A control request to OrvaneService failed:\r\n" + text +
                                    "\r\nThe service keeps the state it had before the request.\r\n"},
        {evUnexpectedError, "An unexpected error reached the main loop of OrvaneService:\r\n" + text +
                                "\r\nThe monitor goes on. If this repeats, restart the service.\r\n"},
        {evStartupFailed,
         "OrvaneService could not start:\r\n" + text +
             "\r\nThe service stopped. Make sure the host file C:\\Vintra\\vavurozovudu\\database.ini exists and "
             "names the database server on its first line, then start the service again.\r\n"},
        {evCycleFailed,
         "The monitor cycle of OrvaneService failed; the flag is not written until a cycle succeeds again:\r\n" +
             text +
             "\r\nCheck that the database server named in C:\\Vintra\\vavurozovudu\\database.ini runs and can be "
             "reached. The service tries again every 15 seconds and logs event 121 when a cycle succeeds.\r\n"},
        {evCycleRecovered, "The monitor cycle of OrvaneService works again:\r\n" + text + "\r\n"},
        {evInstalled, "OrvaneService setup:\r\n" + text +
                          "\r\nThe service starts with the system; start it now with: sc start OrvaneService\r\n"},
        {evInstallFailed, "OrvaneService could not be installed:\r\n" + text + "\r\n"},
        {evUninstalled, "OrvaneService setup:\r\n" + text + "\r\n"},
        {evUninstallFailed, "OrvaneService could not be removed:\r\n" + text + "\r\n"},
        {evBadCommandLine, "The command line of Orvane_Service.exe could not be used:\r\n" + text +
                               "\r\nRun Orvane_Service.exe /help for the switches.\r\n"},
    };
    // The loop walks the program's id list, not this map. A new id with no entry here stops the
    // test, while a map entry whose id is not in the list goes unchecked.
    for (TOrvaneEventId id : OrvaneEventIds) {
        auto want = expected.find(id);
        ASSERT_NE(want, expected.end()) << "no expected text for event id " << id;
        EXPECT_EQ(Message(exe.Get(), DWORD(id), text), want->second) << "event id " << id;
    }
    // An id that is not in the table has no message.
    EXPECT_EQ(Message(exe.Get(), 99, text), "FAILED 317");
}

namespace {

struct TVersionInfo {
    // Left empty when the file has no fixed version block.
    std::string Fixed;  // "FILEVERSION a.b.c.d PRODUCTVERSION a.b.c.d"
    // Holds only the names found in the first translation's block.
    std::map<std::string, std::string> Strings;
};

// Each failure returns what has been read so far, so a missing resource shows up as empty-string
// mismatches in the test, not as a crash.
TVersionInfo ReadVersion(const std::string& path) {
    TVersionInfo info;
    std::wstring file = Wide(path);
    DWORD handle = 0;
    DWORD size = ::GetFileVersionInfoSizeW(file.c_str(), &handle);
    if (size == 0) return info;
    // VerQueryValueW returns pointers into data, so fixed, translation and value are valid only
    // while data lives.
    std::string data(size, '\0');
    if (!::GetFileVersionInfoW(file.c_str(), 0, size, data.data())) return info;
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT len = 0;
    if (::VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &len) && fixed) {
        auto four = [](DWORD ms, DWORD ls) {
            return std::to_string(HIWORD(ms)) + "." + std::to_string(LOWORD(ms)) + "." + std::to_string(HIWORD(ls)) +
                   "." + std::to_string(LOWORD(ls));
        };
        info.Fixed = "FILEVERSION " + four(fixed->dwFileVersionMS, fixed->dwFileVersionLS) + " PRODUCTVERSION " +
                     four(fixed->dwProductVersionMS, fixed->dwProductVersionLS);
    }
    WORD* translation = nullptr;
    if (!::VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &len) ||
        len < 4)
        return info;
    wchar_t block[64];
    // For example, the pair 0x0409, 0x04b0 gives "\\StringFileInfo\\040904b0\\".
    swprintf(block, 64, L"\\StringFileInfo\\%04x%04x\\", translation[0], translation[1]);
    for (const char* name : {"CompanyName", "FileDescription", "FileVersion", "OriginalFilename", "ProductName",
                             "ProductVersion"}) {
        wchar_t* value = nullptr;
        std::wstring query = block + Wide(name);
        if (::VerQueryValueW(data.data(), query.c_str(), reinterpret_cast<void**>(&value), &len) && value)
            info.Strings[name] = Utf8(value);
    }
    return info;
}

std::string Manifest(const std::string& path) {
    TLoadedModule exe(path);
    if (!exe.Get()) return "";
    // The manifest of an executable is read as resource id 1 of the manifest type.
    HRSRC found = ::FindResourceW(exe.Get(), MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
    if (!found) return "";
    HGLOBAL loaded = ::LoadResource(exe.Get(), found);
    const char* bytes = static_cast<const char*>(::LockResource(loaded));
    // The resource has no terminator, so its length comes from SizeofResource. Every failure above
    // yields "", which the test rejects.
    return bytes ? std::string(bytes, ::SizeofResource(exe.Get(), found)) : "";
}

}  // namespace

TEST(ExecutableResources, BothProgramsCarryTheProjectVersion) {
    const std::string version = ORVANE_VERSION_TEXT;
    const std::string four = std::to_string(ORVANE_VERSION_MAJOR) + "." + std::to_string(ORVANE_VERSION_MINOR) + ".0.0";
    struct Case {
        const char* Program;
        const char* Description;
    } cases[] = {
        {"Orvane_Service", "OrvaneService: key-drive monitor service"},
        {"orvane-sql", "orvane-sql: command-line client for the Orvane database"},
    };
    for (const Case& c : cases) {
        TVersionInfo info = ReadVersion(test::BuildProgram(c.Program));
        EXPECT_EQ(info.Fixed, "FILEVERSION " + four + " PRODUCTVERSION " + four) << c.Program;
        // operator[] inserts an empty string for a name that was not found, so a missing entry
        // fails as a mismatch.
        EXPECT_EQ(info.Strings["FileVersion"], version) << c.Program;
        EXPECT_EQ(info.Strings["ProductVersion"], version) << c.Program;
        EXPECT_EQ(info.Strings["ProductName"], "Orvane") << c.Program;
        EXPECT_EQ(info.Strings["FileDescription"], c.Description) << c.Program;
        EXPECT_EQ(info.Strings["OriginalFilename"], std::string(c.Program) + ".exe") << c.Program;
    }
    // The same number as the client prints.
    test::TProcessRun run = test::RunProcess(test::BuildProgram("orvane-sql"), {"--version"});
    // rfind at position 0 is a starts-with test: the output must begin with "orvane-sql <version>,
    // ".
    EXPECT_EQ(run.Out.rfind("orvane-sql " + version + ", ", 0), 0u) << run.Out;
}

TEST(ExecutableResources, BothProgramsCarryTheManifest) {
    for (const char* program : {"Orvane_Service", "orvane-sql"}) {
        const std::string manifest = Manifest(test::BuildProgram(program));
        ASSERT_FALSE(manifest.empty()) << program;
        struct Need {
            const char* What;
            const char* Text;
        } needs[] = {
            {"runs with the caller's rights", "<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>"},
            {"Windows 7", "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"},
            {"Windows 8", "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}"},
            {"Windows 8.1", "{1f676c76-80e1-4239-95bb-83d0f6d0da78}"},
            {"Windows 10 and 11", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"},
            {"common controls 6",
             "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\" processorArchitecture=\"*\" "
             "publicKeyToken=\"6595b64144ccf1df\""},
            {"DPI awareness", ">true/pm</dpiAware>"},
            {"DPI awareness per monitor", ">PerMonitorV2, PerMonitor</dpiAwareness>"},
        };
        // Each need is an exact substring, so a change in attribute order or spacing in the
        // manifest fails it.
        for (const Need& n : needs) EXPECT_NE(manifest.find(n.Text), std::string::npos) << program << ": " << n.What;
    }
}
