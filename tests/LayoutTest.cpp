// The folders' layers, read from the source tree: which folder may include
// the headers of which. A source file's #include "folder/File.h" names the
// folder it depends on; each layer may include only the layers listed
// beside it, so that the portable runtime stays free of the platform, the
// platform's interface free of its backends, the service calls' backend free
// of our manager's daemon code (it knows only the manager's protocol), and
// the data access free of the host and the service. tests/, fuzz/ and
// bench/ may include anything. The table itself must have no cycle, and
// the README's table of folders names every layer.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/ScmHarness.h"

namespace {

namespace fs = std::filesystem;

struct TLayer {
    std::string Folder;
    std::vector<std::string> MayInclude;  // besides the folder itself
};

const std::vector<TLayer> kLayers = {
    {"runtime", {}},
    {"platform", {"runtime"}},
    {"platform/posix", {}},
    {"platform/linux", {"runtime", "platform", "platform/posix", "linux-scm/protocol"}},
    {"platform/windows", {"runtime", "platform"}},
    {"linux-scm/protocol", {"runtime", "platform", "platform/posix"}},
    {"linux-scm", {"runtime", "platform", "platform/posix", "linux-scm/protocol"}},
    {"data/common", {"runtime", "platform"}},
    {"data/components", {"runtime", "platform", "data/common"}},
    {"data/mysql", {"runtime", "platform", "data/common", "data/components"}},
    {"host", {"runtime", "platform", "data/common", "data/components", "data/mysql"}},
    {"service", {"runtime", "platform", "data/common", "data/components", "data/mysql", "host"}},
};

// Top-level folders that are not layers: their files may include anything
// (tests, fuzzers, benchmarks) or are not sources.
const std::set<std::string> kFreeFolders = {"tests", "fuzz", "bench", "scripts", "docs", "cmake", "dist"};

bool IsSource(const fs::path& p) {
    std::string ext = p.extension().string();
    return ext == ".h" || ext == ".cpp";
}

// Whether a folder below the root is outside every layer's reach: the free
// folders, build folders and hidden ones.
bool Skipped(const std::string& relative) {
    std::string top = relative.substr(0, relative.find('/'));
    return kFreeFolders.count(top) || top.rfind("build", 0) == 0 || top[0] == '.';
}

// One line per file that breaks the table ("file:line: ..."), and one per
// source folder the table does not name.
std::vector<std::string> CheckIncludes(const fs::path& root, const std::vector<TLayer>& layers) {
    std::map<std::string, const TLayer*> byFolder;
    for (const TLayer& l : layers) byFolder[l.Folder] = &l;
    std::vector<std::string> problems;
    std::set<std::string> unknownFolders;
    std::vector<fs::path> files;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        std::string relative = fs::relative(it->path(), root).generic_string();
        if (it->is_directory() && Skipped(relative)) {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file() && IsSource(it->path())) files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        std::string relative = fs::relative(file, root).generic_string();
        std::string folder = fs::path(relative).parent_path().generic_string();
        auto layer = byFolder.find(folder);
        if (layer == byFolder.end()) {
            if (unknownFolders.insert(folder).second)
                problems.push_back(relative + ": its folder " + (folder.empty() ? "(the root)" : folder) +
                                   " is not in the layer table");
            continue;
        }
        const std::vector<std::string>& allowed = layer->second->MayInclude;
        std::ifstream in(file);
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            size_t pos = line.find_first_not_of(" \t");
            if (pos == std::string::npos || line[pos] != '#') continue;
            pos = line.find_first_not_of(" \t", pos + 1);
            if (pos == std::string::npos || line.compare(pos, 7, "include") != 0) continue;
            size_t open = line.find('"', pos + 7);
            if (open == std::string::npos) continue;  // a system header
            size_t close = line.find('"', open + 1);
            if (close == std::string::npos) continue;
            std::string included = line.substr(open + 1, close - open - 1);
            std::string target = fs::path(included).parent_path().generic_string();
            std::string where = relative + ":" + std::to_string(number) + ": ";
            if (target.empty()) {
                problems.push_back(where + "\"" + included + "\" is not named from the source root");
            } else if (target != folder && std::find(allowed.begin(), allowed.end(), target) == allowed.end()) {
                problems.push_back(where + "includes \"" + included + "\", but " + folder + " may not include " +
                                   target);
            }
        }
    }
    return problems;
}

// The folders of a cycle in the table ("a -> b -> a"), or an empty string.
std::string FindCycle(const std::vector<TLayer>& layers) {
    std::map<std::string, const TLayer*> byFolder;
    for (const TLayer& l : layers) byFolder[l.Folder] = &l;
    enum class TMark { None, OnPath, Done };
    std::map<std::string, TMark> marks;
    std::vector<std::string> path;
    std::string cycle;
    auto visit = [&](auto&& self, const std::string& folder) -> bool {
        TMark& mark = marks[folder];
        if (mark == TMark::Done) return false;
        if (mark == TMark::OnPath) {
            auto start = std::find(path.begin(), path.end(), folder);
            for (auto it = start; it != path.end(); ++it) cycle += *it + " -> ";
            cycle += folder;
            return true;
        }
        mark = TMark::OnPath;
        path.push_back(folder);
        auto layer = byFolder.find(folder);
        if (layer != byFolder.end())
            for (const std::string& next : layer->second->MayInclude)
                if (next != folder && self(self, next)) return true;
        path.pop_back();
        marks[folder] = TMark::Done;
        return false;
    };
    for (const TLayer& l : layers)
        if (visit(visit, l.Folder)) return cycle;
    return {};
}

fs::path SourceRoot() { return fs::path(ORVANE_SOURCE_DIR); }

std::string Joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

TEST(Layout, EverySourceFolderIsALayerAndIncludesOnlyWhatItsLayerMay) {
    ASSERT_TRUE(fs::is_directory(SourceRoot() / "runtime")) << SourceRoot();
    std::vector<std::string> problems = CheckIncludes(SourceRoot(), kLayers);
    EXPECT_TRUE(problems.empty()) << Joined(problems);
}

TEST(Layout, TheLayerTableHasNoCycle) { EXPECT_EQ(FindCycle(kLayers), ""); }

TEST(Layout, EveryFolderALayerMayIncludeIsALayer) {
    for (const TLayer& l : kLayers)
        for (const std::string& folder : l.MayInclude)
            EXPECT_TRUE(std::any_of(kLayers.begin(), kLayers.end(), [&](const TLayer& o) { return o.Folder == folder; }))
                << l.Folder << " names " << folder;
}

// The README's table of folders ("| `folder/` | what is in it |", under
// "## Layout") names every layer, and every folder it names exists.
TEST(Layout, TheReadmesTableNamesEveryLayerAndOnlyFoldersThatExist) {
    std::ifstream in(SourceRoot() / "README.md");
    ASSERT_TRUE(in) << SourceRoot() / "README.md";
    std::set<std::string> named;
    std::string line;
    bool inLayout = false;
    while (std::getline(in, line)) {
        if (line.rfind("## ", 0) == 0) inLayout = line == "## Layout";
        if (!inLayout || line.rfind("| `", 0) != 0) continue;
        std::string first = line.substr(0, line.find(" |", 1));  // the row's first cell
        for (size_t open = first.find('`'); open != std::string::npos; open = first.find('`', open + 1)) {
            size_t close = first.find('`', open + 1);
            if (close == std::string::npos) break;
            std::string folder = first.substr(open + 1, close - open - 1);
            if (!folder.empty() && folder.back() == '/') named.insert(folder.substr(0, folder.size() - 1));
            open = close;
        }
    }
    ASSERT_FALSE(named.empty()) << "no folder rows under ## Layout";
    for (const TLayer& l : kLayers) EXPECT_TRUE(named.count(l.Folder)) << l.Folder << " is not in the README's table";
    for (const std::string& folder : named)
        EXPECT_TRUE(fs::is_directory(SourceRoot() / folder)) << folder << " is in the README's table but not in the tree";
}

// The check itself, on small trees of its own: each case writes one file
// into a copy of the layers and expects exactly this report.
struct TTreeCase {
    const char* File;
    const char* Text;
    const char* Report;  // empty: nothing to report
};

const TTreeCase kTreeCases[] = {
    {"runtime/Text.h", "#pragma once\n\n#include \"platform/WinError.h\"\n",
     "runtime/Text.h:3: includes \"platform/WinError.h\", but runtime may not include platform\n"},
    {"platform/linux/WinSvc.cpp", "#include \"platform/WinSvc.h\"\n#  include \"linux-scm/ScmManager.h\"\n",
     "platform/linux/WinSvc.cpp:2: includes \"linux-scm/ScmManager.h\", but platform/linux may not include "
     "linux-scm\n"},
    {"linux-scm/protocol/ScmChannel.h", "#include \"platform/linux/ServiceChannel.h\"\n",
     "linux-scm/protocol/ScmChannel.h:1: includes \"platform/linux/ServiceChannel.h\", but linux-scm/protocol may "
     "not include platform/linux\n"},
    {"data/common/Data.cpp", "#include \"Data.h\"\n",
     "data/common/Data.cpp:1: \"Data.h\" is not named from the source root\n"},
    {"service/Main.cpp", "// #include \"linux-scm/ScmManager.h\"\n#include <unistd.h>\n#include \"host/SvcMgr.h\"\n", ""},
    {"platform/linux/EventLog.cpp", "#include \"linux-scm/protocol/ScmDatabase.h\"\n", ""},
    {"newfolder/Thing.h", "#pragma once\n", "newfolder/Thing.h: its folder newfolder is not in the layer table\n"},
    {"tests/platform/AnyTest.cpp", "#include \"linux-scm/ScmManager.h\"\n", ""},
};

TEST(Layout, AnIncludeAcrossTheLayersIsReportedWithItsFileAndLine) {
    for (const TTreeCase& c : kTreeCases) {
        SCOPED_TRACE(c.File);
        orvane::test::TTempFolder tree("orvane-layout");
        fs::path file = fs::path(tree.Path()) / c.File;
        fs::create_directories(file.parent_path());
        orvane::test::WriteTextFile(file.string(), c.Text);
        EXPECT_EQ(Joined(CheckIncludes(tree.Path(), kLayers)), c.Report);
    }
}

TEST(Layout, ACycleInTheTableIsFound) {
    std::vector<TLayer> layers = kLayers;
    for (TLayer& l : layers)
        if (l.Folder == "runtime") l.MayInclude.push_back("data/common");
    EXPECT_EQ(FindCycle(layers), "runtime -> data/common -> runtime");
}

}  // namespace
