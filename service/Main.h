// The service module's unit. So far it holds the reading of the monitor's
// three files, which the module's start-up and every tick use.
#pragma once

#include <string>

namespace orvane {

// The database host: line 0 of this file.
inline constexpr const char* HostFileName = "c:\\Vintra\\vavurozovudu\\database.ini";
// The drive chosen at install time: [CONST] DRIVER.
inline constexpr const char* DriveFileName = "C:\\Vintra\\VavuroZovudu\\SQLMod.ini";
// The marker file is this name on the chosen drive: [DATABASE] DATA.
inline constexpr const char* MarkerFileSuffix = ":\\VintraData.Dat";
// The marker value that makes the flag "1".
inline constexpr const char* MarkerHide = "Hide";

// Line 0 of the host file exactly as read (blanks and any byte-order mark
// included). Raises EFOpenError when the file cannot be opened and
// EStringListError "List index out of bounds (0)" when it has no line.
std::string ReadServerHost();

// The drive value from the drive file; "" when the file, section or key is
// missing. Never raises.
std::string ReadDriveValue();

// The marker file's path for a drive value: the value as read followed by
// ":\VintraData.Dat", whatever its length (an empty value gives a path
// that reads as missing).
std::string MarkerPath(const std::string& driveValue);

// The marker value on that drive; "none" when the file, section or key is
// missing or the path is malformed. Never raises.
std::string ReadMarkerValue(const std::string& driveValue);

// Whether a marker value is exactly "Hide" (byte by byte, case included).
bool MarkerSaysHide(const std::string& markerValue);

}  // namespace orvane
