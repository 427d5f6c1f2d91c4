#include "platform/StringList.h"

#include "platform/DrivePaths.h"

namespace orvane {

const std::string& TStringList::Strings(int index) const {
    if (index < 0 || static_cast<size_t>(index) >= FLines.size())
        throw EStringListError(Format("List index out of bounds (%d)", {Arg(index)}));
    return FLines[static_cast<size_t>(index)];
}

void TStringList::SetText(const std::string& text) {
    FLines.clear();
    size_t p = 0;
    const size_t n = text.size();
    while (p < n && text[p] != '\0') {
        size_t start = p;
        while (p < n && text[p] != '\0' && text[p] != '\r' && text[p] != '\n') ++p;
        FLines.push_back(text.substr(start, p - start));
        if (p < n && text[p] == '\r') ++p;
        if (p < n && text[p] == '\n') ++p;
    }
}

std::string TStringList::Text() const {
    std::string text;
    for (const std::string& line : FLines) text += line + "\r\n";
    return text;
}

void TStringList::LoadFromFile(const std::string& fileName) {
    std::string data;
    if (!ReadDriveFile(fileName, TShareMode::smDenyWrite, data))
        throw EFOpenError(Format("Cannot open file \"%s\". %s",
                                 {Arg(ExpandFileName(fileName)), Arg(SysErrorMessage(GetLastError()))}));
    SetText(data);
}

}  // namespace orvane
