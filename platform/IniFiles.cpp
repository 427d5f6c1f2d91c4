/*
 * Reads and writes INI values through the private-profile functions on the stored path; the
 * destructor flushes.
 */
#include "platform/IniFiles.h"

#include "platform/PrivateProfile.h"

namespace orvane {

TIniFile::~TIniFile() { UpdateFile(); }

std::string TIniFile::ReadString(const std::string& section, const std::string& ident,
                                 const std::string& defaultValue) const {
    char buffer[2048];
    DWORD length = GetPrivateProfileStringA(section.c_str(), ident.c_str(), defaultValue.c_str(), buffer,
                                            sizeof buffer, FFileName.c_str());
    // The call returns the characters copied without the terminator, so the string takes exactly
    // that many.
    return std::string(buffer, length);
}

void TIniFile::WriteString(const std::string& section, const std::string& ident, const std::string& value) {
    if (!WritePrivateProfileStringA(section.c_str(), ident.c_str(), value.c_str(), FFileName.c_str()))
        throw EIniFileException(Format("Unable to write to %s", {Arg(FFileName)}));
}

// All-null arguments ask the private-profile layer to flush its cache for this file; failure is
// ignored.
void TIniFile::UpdateFile() { WritePrivateProfileStringA(nullptr, nullptr, nullptr, FFileName.c_str()); }

}  // namespace orvane
