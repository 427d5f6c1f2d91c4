// TStringList: a list of 8-bit text lines, loaded from a file or a text.
#pragma once

#include <string>
#include <vector>

#include "runtime/SysUtils.h"

namespace orvane {

// A line index outside the list: "List index out of bounds (%d)".
class EStringListError : public Exception {
public:
    using Exception::Exception;
};

class EStreamError : public Exception {
public:
    using Exception::Exception;
};

class EFileStreamError : public EStreamError {
public:
    using EStreamError::EStreamError;
};

// A file that cannot be opened: "Cannot open file "%s". %s" with the
// expanded path and the system's text for the error.
class EFOpenError : public EFileStreamError {
public:
    using EFileStreamError::EFileStreamError;
};

// How LoadFromFile takes a byte-order mark at the start of a file.
enum TByteOrderMarks {
    // The file is ANSI text: a mark is three (or two) bytes of its text.
    bomKeep,
    // A UTF-8 mark (EF BB BF) or a UTF-16 mark (FF FE little-endian, FE FF
    // big-endian) is dropped and the text after it converted from that
    // encoding to the ANSI code page; a file without a mark is ANSI text.
    bomConvert,
};

// What the system's own tools write: on Windows, Notepad may save UTF-8
// with a mark and Windows PowerShell's ">" writes UTF-16 with one, so files
// that people edit there are read with bomConvert. On Linux text files
// carry no marks, and they are kept as bytes.
#ifdef _WIN32
inline constexpr TByteOrderMarks SystemTextFileMarks = bomConvert;
#else
inline constexpr TByteOrderMarks SystemTextFileMarks = bomKeep;
#endif

class TStringList {
public:
    TStringList() = default;

    size_t Count() const { return FLines.size(); }
    // The line at a 0-based index; EStringListError outside 0..Count-1.
    const std::string& Strings(int index) const;
    const std::string& operator[](int index) const { return Strings(index); }
    void Add(std::string line) { FLines.push_back(std::move(line)); }
    void Clear() { FLines.clear(); }

    // Replaces the lines with those of text. A line ends at CR LF, a lone
    // LF or a lone CR; a final line break adds no empty line; a NUL ends
    // the text; nothing is trimmed.
    void SetText(const std::string& text);
    // The lines, each followed by CR LF.
    std::string Text() const;

    // Reads the whole file (a Windows path, see DrivePaths) while denying
    // writers, then SetText (after the conversion that marks asks for).
    // EFOpenError when it cannot be read.
    void LoadFromFile(const std::string& fileName, TByteOrderMarks marks = bomKeep);

private:
    std::vector<std::string> FLines;
};

}  // namespace orvane
