// TIniFile: named values in an INI file, through the private-profile
// functions (see PrivateProfile.h for the file rules).
#pragma once

#include <string>

#include "runtime/SysUtils.h"

namespace orvane {

// A write that did not reach the file: "Unable to write to %s".
class EIniFileException : public Exception {
public:
    using Exception::Exception;
};

// One object per use: created on a path (no file access), used, released.
// Releasing flushes (which has nothing to do, as nothing is cached).
class TIniFile {
public:
    explicit TIniFile(std::string fileName) : FFileName(std::move(fileName)) {}
    ~TIniFile();
    TIniFile(const TIniFile&) = delete;
    TIniFile& operator=(const TIniFile&) = delete;

    const std::string& FileName() const { return FFileName; }

    // The value, at most 2047 characters; the default for a missing file,
    // section or key. Never raises.
    std::string ReadString(const std::string& section, const std::string& ident, const std::string& defaultValue) const;
    // Raises EIniFileException with the path when the write fails.
    void WriteString(const std::string& section, const std::string& ident, const std::string& value);
    // Writes out cached data; its result is ignored.
    void UpdateFile();

private:
    std::string FFileName;
};

}  // namespace orvane
