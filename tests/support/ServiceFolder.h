// A service folder of the test program's own: ORVANE_SCM_DIR points at a
// fresh temporary folder while the program runs, so that event-log entries
// written by the code under test (the module's warnings, say) land there
// and never in the machine's folder. Register it once per program:
//
//   const auto* const kServiceFolder =
//       ::testing::AddGlobalTestEnvironment(new orvane::test::TServiceFolderEnvironment);
//
// On Windows the event log is the system's and no folder is used: the
// environment then does nothing.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#ifdef _WIN32
namespace orvane::test {

class TServiceFolderEnvironment : public ::testing::Environment {
public:
    static std::string Path() { return ""; }
};

}  // namespace orvane::test
#else
#include "tests/support/ScmHarness.h"

namespace orvane::test {

class TServiceFolderEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        FFolder = std::make_unique<TTempFolder>("orvane-test-scm");
        setenv("ORVANE_SCM_DIR", FFolder->Path().c_str(), 1);
    }
    void TearDown() override {
        unsetenv("ORVANE_SCM_DIR");
        FFolder.reset();
    }
    static std::string Path() {
        const char* dir = std::getenv("ORVANE_SCM_DIR");
        return dir ? dir : "";
    }

private:
    std::unique_ptr<TTempFolder> FFolder;
};

}  // namespace orvane::test
#endif
