/*
 * Gives tests a drive root addressed by relative paths whose first component is a drive letter. On
 * POSIX the root is a fresh mkdtemp folder. ORVANE_DRIVES points at it while the object lives, and
 * the destructor restores the previous value and deletes the folder. On Windows the paths map onto
 * the real drive letters. Before each write, Remember records the outermost folder or file that
 * the write will create, and the destructor removes only those.
 */
#include "tests/support/TempDrives.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tests/support/TestSystem.h"

namespace orvane::test {

namespace fs = std::filesystem;

#ifdef _WIN32
// Windows keeps its drive letters: a relative path's first component names
// the drive itself ("C/Vintra/x.ini" is C:\Vintra\x.ini). The test prefix
// has drives C and E (scripts/wine-run); what a test creates on them is
// removed again when the object goes.
TempDriveRoot::TempDriveRoot() {}

TempDriveRoot::~TempDriveRoot() {
    std::error_code ignored;
    // Entries are removed newest first, and errors are ignored.
    for (auto it = FCreated.rbegin(); it != FCreated.rend(); ++it) fs::remove_all(*it, ignored);
}

std::string TempDriveRoot::Native(const std::string& relative) const {
    // "C/Vintra/x.ini" gives letter "C" and rest "Vintra/x.ini", hence "C:/Vintra/x.ini"; a bare
    // "C" gives "C:/".
    std::string letter = relative.substr(0, relative.find('/'));
    std::string rest = letter.size() < relative.size() ? relative.substr(letter.size() + 1) : "";
    return letter + ":/" + rest;
}

void TempDriveRoot::Remember(const std::string& relative) const {
    // The outermost component below the drive that does not exist yet.
    fs::path path = Native(relative);
    fs::path outer;
    // The walk climbs until it reaches the root "C:/". For "C:/Vintra/a/x.ini" with only "C:/"
    // existing, the last missing path seen is "C:/Vintra".
    for (fs::path p = path; p.has_relative_path(); p = p.parent_path())
        if (!fs::exists(p)) outer = p;
    // Nothing is recorded when the whole path already exists.
    if (!outer.empty()) FCreated.push_back(outer.string());
}
#else
TempDriveRoot::TempDriveRoot() {
    std::string pattern = (fs::temp_directory_path() / "orvane-drives-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, which is why it gets the string's own buffer.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    FPath = pattern;
    if (const char* old = std::getenv("ORVANE_DRIVES")) {
        FHadOldValue = true;
        FOldValue = old;
    }
    SetEnv("ORVANE_DRIVES", FPath.c_str());
}

TempDriveRoot::~TempDriveRoot() {
    if (FHadOldValue)
        SetEnv("ORVANE_DRIVES", FOldValue.c_str());
    else
        UnsetEnv("ORVANE_DRIVES");
    std::error_code ignored;
    // The owner's permissions are added back first, so remove_all can enter folders that a test
    // made unreadable or unwritable.
    fs::permissions(FPath, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(FPath, ignored);
}

std::string TempDriveRoot::Native(const std::string& relative) const { return FPath + "/" + relative; }

void TempDriveRoot::Remember(const std::string&) const {}
#endif

void TempDriveRoot::MakeDirs(const std::string& relative) const {
    Remember(relative);
    fs::create_directories(Native(relative));
}

void TempDriveRoot::WriteFile(const std::string& relative, const std::string& bytes) const {
    Remember(relative);
    fs::path path = Native(relative);
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    // The stream state is checked after the write, so a failed open or a short write both throw.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string TempDriveRoot::ReadFile(const std::string& relative) const {
    std::ifstream in(Native(relative), std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + Native(relative));
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool TempDriveRoot::Exists(const std::string& relative) const { return fs::exists(Native(relative)); }

}  // namespace orvane::test
