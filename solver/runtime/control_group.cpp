#include "runtime/control_group.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace fv {

namespace {

constexpr std::size_t NO_LIMIT = std::numeric_limits<std::size_t>::max();

// A path field of mountinfo, whose blanks and backslashes are written as \ooo.
std::string unescaped(const std::string& field) {
    auto octal = [&](std::size_t i) { return field[i] >= '0' && field[i] <= '7'; };
    std::string s;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
            s += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            s += field[i];
        }
    }
    return s;
}

bool has_word(const std::string& list, const std::string& word) {
    std::istringstream in(list);
    for (std::string w; std::getline(in, w, ',');)
        if (w == word) return true;
    return false;
}

struct Mount {
    std::string root;   // the group shown at the mount point
    std::string point;  // where it is mounted
};

// The mount of the version 2 hierarchy (version1 false) or of version 1's memory controller.
bool find_mount(const std::string& mounts, bool version1, Mount& found) {
    std::istringstream lines(mounts);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream in(line);
        std::vector<std::string> f;
        for (std::string w; in >> w;) f.push_back(w);
        const auto dash = std::find(f.begin(), f.end(), "-");
        if (f.size() < 5 || dash == f.end() || f.end() - dash < 4) continue;
        const std::string& type = dash[1];
        const std::string& options = dash[3];
        if (version1 ? (type == "cgroup" && has_word(options, "memory")) : type == "cgroup2") {
            found = {unescaped(f[3]), unescaped(f[4])};
            return true;
        }
    }
    return false;
}

// A limit file's value: a byte count, or "max" for none.
std::size_t limit_value(const std::string& path) {
    std::ifstream in(path);
    std::string text;
    if (!(in >> text) || text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return NO_LIMIT;
    unsigned long long v = 0;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) break;
        if (v > (std::numeric_limits<unsigned long long>::max() - 9) / 10) return NO_LIMIT;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    return v > NO_LIMIT ? NO_LIMIT : static_cast<std::size_t>(v);
}

// The lowest limit in group `path` of the hierarchy mounted as `mount` and in
// every group above it that the mount shows.
std::size_t hierarchy_limit(const Mount& mount, std::string path, const std::string& file, const std::string& root) {
    const std::string base = mount.root == "/" ? "" : mount.root;
    // A group outside what the mount shows (another namespace) is read at the mount point only.
    if (path.compare(0, base.size(), base) != 0 || (path.size() > base.size() && path[base.size()] != '/')) path = base;
    std::string below = path.substr(base.size());  // "" or "/a/b"
    std::size_t limit = NO_LIMIT;
    for (;;) {
        limit = std::min(limit, limit_value(root + mount.point + below + "/" + file));
        if (below.empty()) break;
        below.erase(below.rfind('/'));
    }
    return limit;
}

}  // namespace

std::size_t control_group_limit(const std::string& membership, const std::string& mounts, const std::string& root) {
    std::size_t limit = NO_LIMIT;
    std::istringstream lines(membership);
    for (std::string line; std::getline(lines, line);) {
        // hierarchy-ID:controllers:path; the path may itself hold colons.
        const std::size_t a = line.find(':');
        const std::size_t b = a == std::string::npos ? a : line.find(':', a + 1);
        if (b == std::string::npos) continue;
        const std::string id = line.substr(0, a), controllers = line.substr(a + 1, b - a - 1),
                          path = line.substr(b + 1);
        const bool version2 = id == "0" && controllers.empty();
        if (!version2 && !has_word(controllers, "memory")) continue;
        Mount mount;
        if (!find_mount(mounts, !version2, mount)) continue;
        limit = std::min(limit, hierarchy_limit(mount, path, version2 ? "memory.max" : "memory.limit_in_bytes", root));
    }
    return limit;
}

}  // namespace fv
