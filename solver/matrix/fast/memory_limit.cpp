#include "matrix/fast/memory_limit.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <limits>
#include <sstream>
#include <vector>

namespace fv {

namespace {

constexpr std::size_t NO_LIMIT = std::numeric_limits<std::size_t>::max();

std::string file_text(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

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
    if (path.compare(0, base.size(), base) != 0 || (path.size() > base.size() && path[base.size()] != '/'))
        path = base;
    std::string below = path.substr(base.size());  // "" or "/a/b"
    std::size_t limit = NO_LIMIT;
    for (;;) {
        limit = std::min(limit, limit_value(root + mount.point + below + "/" + file));
        if (below.empty()) break;
        below.erase(below.rfind('/'));
    }
    return limit;
}

// Measured as the program is loaded: the program and its libraries. Later the
// address space also holds the reserved but unused parts of the allocator's
// arenas, which are still there for the engines to use, so the figure at a
// later moment would count them as taken.
const std::uint64_t address_space_at_start = address_space_in_use();

// The address space left under RLIMIT_AS; NO_LIMIT without one.
std::size_t address_space_left() {
    const std::size_t limit = address_space_limit();
    if (limit == NO_LIMIT) return NO_LIMIT;
    return limit > address_space_at_start ? limit - static_cast<std::size_t>(address_space_at_start) : 0;
}

}  // namespace

std::size_t address_space_in_use() {
    // Read without allocating: this also runs when an allocation has just failed.
    const int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[64];
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    std::size_t pages = 0;
    for (ssize_t i = 0; i < n && text[i] >= '0' && text[i] <= '9'; ++i) pages = pages * 10 + (text[i] - '0');
    const long page = sysconf(_SC_PAGE_SIZE);
    return pages * static_cast<std::size_t>(page > 0 ? page : 4096);
}

std::size_t address_space_limit() {
    rlimit l{};
    if (getrlimit(RLIMIT_AS, &l) != 0 || l.rlim_cur == RLIM_INFINITY) return NO_LIMIT;
    return static_cast<std::size_t>(l.rlim_cur);
}

std::size_t control_group_limit(const std::string& membership, const std::string& mounts, const std::string& root) {
    std::size_t limit = NO_LIMIT;
    std::istringstream lines(membership);
    for (std::string line; std::getline(lines, line);) {
        // hierarchy-ID:controllers:path; the path may itself hold colons.
        const std::size_t a = line.find(':');
        const std::size_t b = a == std::string::npos ? a : line.find(':', a + 1);
        if (b == std::string::npos) continue;
        const std::string id = line.substr(0, a), controllers = line.substr(a + 1, b - a - 1), path = line.substr(b + 1);
        const bool version2 = id == "0" && controllers.empty();
        if (!version2 && !has_word(controllers, "memory")) continue;
        Mount mount;
        if (!find_mount(mounts, !version2, mount)) continue;
        limit = std::min(limit, hierarchy_limit(mount, path, version2 ? "memory.max" : "memory.limit_in_bytes", root));
    }
    return limit;
}

std::size_t memory_available() {
    std::size_t bytes = NO_LIMIT;
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page = sysconf(_SC_PAGE_SIZE);
    if (pages > 0 && page > 0) bytes = static_cast<std::size_t>(pages) * static_cast<std::size_t>(page);
    bytes = std::min(bytes, control_group_limit(file_text("/proc/self/cgroup"), file_text("/proc/self/mountinfo")));
    return std::min(bytes, address_space_left());
}

}  // namespace fv
