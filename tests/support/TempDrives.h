// A throwaway drive root for tests of files on drive-letter paths: a fresh
// folder that ORVANE_DRIVES points at while the object lives. On Windows the
// drives are the system's own and only what the test creates is thrown away.
#pragma once

#include <string>
#include <vector>

namespace orvane::test {

class TempDriveRoot {
public:
    TempDriveRoot();   // creates the folder and sets ORVANE_DRIVES
    ~TempDriveRoot();  // restores ORVANE_DRIVES and removes the folder
    TempDriveRoot(const TempDriveRoot&) = delete;
    TempDriveRoot& operator=(const TempDriveRoot&) = delete;

    const std::string& Path() const { return FPath; }
    // The native path of a path relative to the root ("C/Vintra/x.ini").
    std::string Native(const std::string& relative) const;
    void MakeDirs(const std::string& relative) const;
    // Writes exact bytes, creating the folders on the way.
    void WriteFile(const std::string& relative, const std::string& bytes) const;
    std::string ReadFile(const std::string& relative) const;
    bool Exists(const std::string& relative) const;

private:
    // Notes what writing at relative will create, to remove it at the end.
    void Remember(const std::string& relative) const;

    std::string FPath;
    mutable std::vector<std::string> FCreated;
    std::string FOldValue;
    bool FHadOldValue = false;
};

}  // namespace orvane::test
