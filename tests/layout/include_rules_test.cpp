// The include rules of the source map in the README: a folder includes only
// the folders before it in the table (and itself), and no two concepts (a
// header with its source) include each other, directly or round a longer
// loop. Read from the #include lines of every source of the programs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path ROOT = FV_SOURCE_DIR;
const fs::path GENERATED = FV_GENERATED_DIR;  // the headers the build writes

// The folders of the table in order, each with the folders it may include
// beside itself ("common": the header shared by the programs apart from the
// solver; "generated": the headers the build writes, the version and the
// build's facts).
const std::vector<std::pair<std::string, std::set<std::string>>>& rules() {
    static const auto table = [] {
        std::vector<std::pair<std::string, std::set<std::string>>> t;
        const auto add = [&](const std::string& folder, std::set<std::string> may) { t.emplace_back(folder, may); };
        const auto above = [&](const std::string& folder) {
            for (const auto& [name, may] : t)
                if (name == folder) {
                    std::set<std::string> s = may;
                    s.insert(folder);
                    return s;
                }
            throw std::logic_error("no folder " + folder);
        };
        add("solver/arith", {});
        add("solver/editions", {});
        add("solver/runtime", {});
        add("solver/model", {"solver/arith", "solver/editions"});
        add("solver/basis", {"solver/arith", "solver/model", "solver/editions"});
        add("solver/matrix", {"solver/arith", "solver/model", "solver/basis", "solver/editions", "solver/runtime"});
        add("solver/matrix/reference", above("solver/matrix"));
        add("solver/matrix/fast", above("solver/matrix/reference"));
        add("solver/engine", above("solver/matrix/fast"));
        std::set<std::string> driver = above("solver/engine");
        driver.insert({"common", "generated"});
        add("solver/driver", driver);
        add("solver/output", above("solver/driver"));
        add("solver", above("solver/output"));
        add("common", {});
        add("verifier", {"common", "generated"});
        add("identities", {"common", "generated"});
        add("tools/linbox_rank", {"common", "generated"});
        add("tools/export", above("solver"));
        add("bench", above("solver"));
        // The cross-check rebuilds the squares apart from the fast engine's assembly.
        std::set<std::string> crosscheck = above("solver");
        crosscheck.erase("solver/matrix/fast");
        crosscheck.insert("tools/export");
        add("tools/crosscheck", crosscheck);
        std::set<std::string> fuzz = above("solver");
        fuzz.insert("verifier");
        add("fuzz", fuzz);
        return t;
    }();
    return table;
}

bool is_source(const fs::path& p) {
    const std::string e = p.extension().string();
    return e == ".cpp" || e == ".hpp" || e == ".h";
}

// The folder of the table a file belongs to: the longest one that holds it.
std::string folder_of(const fs::path& file) {
    const std::string relative = fs::relative(file, ROOT).parent_path().generic_string();
    std::string best;
    for (const auto& [folder, may] : rules())
        if ((relative == folder || relative.rfind(folder + "/", 0) == 0) && folder.size() > best.size()) best = folder;
    return best;
}

struct Include {
    fs::path from;
    std::string text;
    fs::path to;         // empty when it is the generated header
    std::string folder;  // of to
};

// Every quoted include of every source, resolved as the build does: beside
// the file, then below solver/ and common/ (verifier/ for the fuzz targets,
// tools/export/ for the cross-check), then among the headers the build writes.
std::vector<Include> includes() {
    std::vector<Include> all;
    const std::regex quoted(R"re(^\s*#\s*include\s*"([^"]+)")re");
    for (const char* top : {"solver", "verifier", "identities", "tools", "bench", "fuzz", "common"}) {
        for (const auto& entry : fs::recursive_directory_iterator(ROOT / top)) {
            if (!entry.is_regular_file() || !is_source(entry.path())) continue;
            std::ifstream in(entry.path());
            for (std::string line; std::getline(in, line);) {
                std::smatch m;
                if (!std::regex_search(line, m, quoted)) continue;
                Include inc{entry.path(), m[1], {}, ""};
                for (const fs::path& base : {entry.path().parent_path(), ROOT / "solver", ROOT / "common",
                                             ROOT / "verifier", ROOT / "tools/export"})
                    if (fs::exists(base / inc.text)) {
                        inc.to = fs::canonical(base / inc.text);
                        break;
                    }
                if (!inc.to.empty())
                    inc.folder = folder_of(inc.to);
                else if (fs::exists(GENERATED / inc.text))
                    inc.folder = "generated";
                all.push_back(inc);
            }
        }
    }
    return all;
}

TEST(IncludeRules, EveryFolderIncludesOnlyTheFoldersBeforeIt) {
    std::map<std::string, std::set<std::string>> may;
    for (const auto& [folder, allowed] : rules()) may[folder] = allowed;
    std::size_t checked = 0;
    for (const Include& inc : includes()) {
        const std::string from = folder_of(inc.from);
        const std::string where = fs::relative(inc.from, ROOT).generic_string() + ": \"" + inc.text + "\"";
        ASSERT_FALSE(from.empty()) << where << ": the file is in no folder of the table";
        ASSERT_FALSE(inc.folder.empty()) << where << ": not found";
        if (inc.folder != from) {
            EXPECT_EQ(may[from].count(inc.folder), 1u) << where << " reaches " << inc.folder;
        }
        ++checked;
    }
    EXPECT_GT(checked, 200u);  // the sources were found
}

TEST(IncludeRules, NoTwoConceptsIncludeEachOther) {
    // A concept: a header with its source, named by the path without extension.
    const auto concept_of = [](const fs::path& p) {
        return fs::relative(p, ROOT).replace_extension().generic_string();
    };
    std::map<std::string, std::set<std::string>> edges;
    for (const Include& inc : includes()) {
        if (inc.to.empty()) continue;
        const std::string a = concept_of(inc.from), b = concept_of(inc.to);
        if (a != b) edges[a].insert(b);
    }
    std::map<std::string, int> state;  // 1 on the path, 2 done
    std::vector<std::string> path;
    std::function<void(const std::string&)> visit = [&](const std::string& node) {
        state[node] = 1;
        path.push_back(node);
        for (const std::string& next : edges[node]) {
            if (state[next] == 1) {
                std::string loop;
                for (auto it = std::find(path.begin(), path.end(), next); it != path.end(); ++it) loop += *it + " -> ";
                ADD_FAILURE() << "includes in a loop: " << loop << next;
            } else if (state[next] == 0) {
                visit(next);
            }
        }
        path.pop_back();
        state[node] = 2;
    };
    for (const auto& [node, targets] : edges)
        if (state[node] == 0) visit(node);
}

}  // namespace
