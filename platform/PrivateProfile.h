// The private-profile (INI file) functions, on Windows paths (DrivePaths).
// On Windows they are the system's own, whose rules these are; the flush
// (all three names null) writes out the system's cached copy. On Linux:
//
// An INI file is lines of 8-bit text ending in CR LF, LF or CR; no
// byte-order mark is recognised or written. "[name]" (blanks allowed around
// and inside the brackets) starts a section; "key=value" lines belong to
// the section above them; any other line is kept but never matched.
//
// Reading: section and key names match without regard to ASCII letter
// case; the first matching section and the first matching key in it count;
// blanks (spaces, tabs) around the key and around the value are not part of
// them; a value in one pair of matching single or double quotes comes back
// without them. A missing file, section or key, or a path that cannot be
// read, gives the default (with its trailing blanks removed); so does a
// file that another process holds locked for writing at that moment: a
// read never waits for the lock. Nothing is cached, so there is nothing
// to flush.
//
// A file larger than MaxProfileFileSize counts as unreadable (reads give
// the default, writes fail): the marker file sits on a removable drive, and
// a huge file there must not make every tick read it whole.
//
// Writing replaces the value of the first matching key (the line becomes
// "key=value" with the key as given), or adds "key=value" after the last
// non-empty line of the section, or appends "[section]" and the key at the
// end of the file; every other line keeps its bytes and line ending, and
// new lines end in CR LF. The file is created when missing; its folder
// must exist.
#pragma once

#include <cstddef>

#include "platform/Windows.h"

namespace orvane {

constexpr size_t MaxProfileFileSize = 1u << 20;

// Copies the value (or the default) into buffer, cut to size - 1 characters
// and NUL-terminated; returns the number of characters copied. Never
// raises: whatever goes wrong reading the file gives the default. A null
// section or key (listing names) is not offered: the default is returned
// and the last error is ERROR_INVALID_PARAMETER.
DWORD GetPrivateProfileStringA(const char* appName, const char* keyName, const char* defaultValue,
                               char* returnedString, DWORD size, const char* fileName);

// Writes or replaces one key. A null value deletes the key, a null key
// deletes the section with its lines, and all three null only flushes (a
// no-op that succeeds). Refused with ERROR_INVALID_PARAMETER, writing
// nothing: a section name with ']' or a line break, a key with '=', a line
// break or a leading '[', a value with a line break (any of these would
// change the file's structure on the next read). False with the file
// error in GetLastError when the file cannot be written.
bool WritePrivateProfileStringA(const char* appName, const char* keyName, const char* value, const char* fileName);

}  // namespace orvane
