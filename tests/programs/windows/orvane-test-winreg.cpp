// A small Windows tool for the end-to-end test: reads what an install left in
// the registry and in the service control manager, where Wine's own tools
// cannot show it.
//   orvane-test-winreg value KEY NAME   a value under HKEY_LOCAL_MACHINE\KEY:
//                                       "REG_EXPAND_SZ text", "REG_SZ text" or "REG_DWORD n"
//   orvane-test-winreg key KEY          "EXISTS" when HKEY_LOCAL_MACHINE\KEY exists
//   orvane-test-winreg description NAME the service's description (UTF-8)
//   orvane-test-winreg failure NAME     "RESET s ACTIONS type/delay ..." of the service's failure actions
//   orvane-test-winreg acp              "ACP n": the process's ANSI code page
// On failure "FAILED n" (the system's error number) and exit code 1.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

int Fail(DWORD error) {
    std::printf("FAILED %lu\n", static_cast<unsigned long>(error));
    return 1;
}

std::wstring Wide(const char* text) {
    int n = ::MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    std::wstring out(size_t(n > 0 ? n - 1 : 0), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), n);
    return out;
}

std::string Utf8(const wchar_t* text) {
    int n = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(size_t(n > 0 ? n - 1 : 0), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    return out;
}

int Value(const char* key, const char* name) {
    HKEY h = nullptr;
    LONG e = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, Wide(key).c_str(), 0, KEY_QUERY_VALUE, &h);
    if (e != ERROR_SUCCESS) return Fail(DWORD(e));
    DWORD type = 0, size = 0;
    std::wstring valueName = Wide(name);
    e = ::RegQueryValueExW(h, valueName.c_str(), nullptr, &type, nullptr, &size);
    std::vector<BYTE> data(size + sizeof(wchar_t));
    if (e == ERROR_SUCCESS) e = ::RegQueryValueExW(h, valueName.c_str(), nullptr, &type, data.data(), &size);
    ::RegCloseKey(h);
    if (e != ERROR_SUCCESS) return Fail(DWORD(e));
    if (type == REG_DWORD)
        std::printf("REG_DWORD %lu\n", static_cast<unsigned long>(*reinterpret_cast<DWORD*>(data.data())));
    else if (type == REG_SZ || type == REG_EXPAND_SZ)
        std::printf("%s %s\n", type == REG_SZ ? "REG_SZ" : "REG_EXPAND_SZ",
                    Utf8(reinterpret_cast<const wchar_t*>(data.data())).c_str());
    else
        std::printf("TYPE %lu\n", static_cast<unsigned long>(type));
    return 0;
}

int Key(const char* key) {
    HKEY h = nullptr;
    LONG e = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, Wide(key).c_str(), 0, KEY_QUERY_VALUE, &h);
    if (e != ERROR_SUCCESS) return Fail(DWORD(e));
    ::RegCloseKey(h);
    std::printf("EXISTS\n");
    return 0;
}

int ServiceConfig2(const char* name, DWORD level) {
    SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!manager) return Fail(::GetLastError());
    SC_HANDLE service = ::OpenServiceW(manager, Wide(name).c_str(), SERVICE_QUERY_CONFIG);
    if (!service) {
        DWORD e = ::GetLastError();
        ::CloseServiceHandle(manager);
        return Fail(e);
    }
    DWORD needed = 0;
    ::QueryServiceConfig2W(service, level, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed + 16);
    BOOL ok = ::QueryServiceConfig2W(service, level, buffer.data(), DWORD(buffer.size()), &needed);
    DWORD e = ::GetLastError();
    ::CloseServiceHandle(service);
    ::CloseServiceHandle(manager);
    if (!ok) return Fail(e);
    if (level == SERVICE_CONFIG_DESCRIPTION) {
        auto* d = reinterpret_cast<SERVICE_DESCRIPTIONW*>(buffer.data());
        std::printf("%s\n", d->lpDescription ? Utf8(d->lpDescription).c_str() : "");
    } else {
        auto* f = reinterpret_cast<SERVICE_FAILURE_ACTIONSW*>(buffer.data());
        std::printf("RESET %lu ACTIONS", static_cast<unsigned long>(f->dwResetPeriod));
        for (DWORD i = 0; i < f->cActions; ++i)
            std::printf(" %d/%lu", int(f->lpsaActions[i].Type), static_cast<unsigned long>(f->lpsaActions[i].Delay));
        std::printf("\n");
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string verb = argc > 1 ? argv[1] : "";
    if (verb == "acp") {
        std::printf("ACP %u\n", ::GetACP());
        return 0;
    }
    if (argc < 3) verb.clear();
    if (verb == "value" && argc == 4) return Value(argv[2], argv[3]);
    if (verb == "key") return Key(argv[2]);
    if (verb == "description") return ServiceConfig2(argv[2], SERVICE_CONFIG_DESCRIPTION);
    if (verb == "failure") return ServiceConfig2(argv[2], SERVICE_CONFIG_FAILURE_ACTIONS);
    std::fprintf(stderr, "usage: orvane-test-winreg value KEY NAME | key KEY | description NAME | failure NAME | acp\n");
    return 2;
}
