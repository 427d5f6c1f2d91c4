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
    // writers, then SetText. EFOpenError when it cannot be read.
    void LoadFromFile(const std::string& fileName);

private:
    std::vector<std::string> FLines;
};

}  // namespace orvane
