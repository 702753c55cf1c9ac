#include "runtime/memory_limit.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <limits>
#include <sstream>

#include "runtime/control_group.hpp"

namespace fv {

namespace {

constexpr std::size_t NO_LIMIT = std::numeric_limits<std::size_t>::max();

std::string file_text(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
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

std::size_t memory_available() {
    std::size_t bytes = NO_LIMIT;
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page = sysconf(_SC_PAGE_SIZE);
    if (pages > 0 && page > 0) bytes = static_cast<std::size_t>(pages) * static_cast<std::size_t>(page);
    bytes = std::min(bytes, control_group_limit(file_text("/proc/self/cgroup"), file_text("/proc/self/mountinfo")));
    return std::min(bytes, address_space_left());
}

}  // namespace fv
