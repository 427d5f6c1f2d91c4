#include "tests/support/TempDrives.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace orvane::test {

TempDriveRoot::TempDriveRoot() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvane-drives-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    FPath = pattern;
    if (const char* old = std::getenv("ORVANE_DRIVES")) {
        FHadOldValue = true;
        FOldValue = old;
    }
    setenv("ORVANE_DRIVES", FPath.c_str(), 1);
}

TempDriveRoot::~TempDriveRoot() {
    if (FHadOldValue)
        setenv("ORVANE_DRIVES", FOldValue.c_str(), 1);
    else
        unsetenv("ORVANE_DRIVES");
    std::error_code ignored;
    std::filesystem::permissions(FPath, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(FPath, ignored);
}

void TempDriveRoot::MakeDirs(const std::string& relative) const { std::filesystem::create_directories(Native(relative)); }

void TempDriveRoot::WriteFile(const std::string& relative, const std::string& bytes) const {
    std::filesystem::path path = Native(relative);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string TempDriveRoot::ReadFile(const std::string& relative) const {
    std::ifstream in(Native(relative), std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + Native(relative));
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool TempDriveRoot::Exists(const std::string& relative) const { return std::filesystem::exists(Native(relative)); }

}  // namespace orvane::test
