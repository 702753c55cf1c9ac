/*
 * Keeps a process-wide count of reserved bytes and throws when an addition takes it past the
 * limit. Each reservation also tracks its own share in held_, so its destructor gives back what
 * release has not. The limit is measured on first use unless set earlier.
 */
#include "matrix/fast/memory_budget.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <string>

namespace fv {

namespace {

// The machine's memory, or the control group's limit when that is lower.
std::size_t physical_memory() {
    std::size_t bytes = std::numeric_limits<std::size_t>::max();
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page = sysconf(_SC_PAGE_SIZE);
    if (pages > 0 && page > 0) bytes = static_cast<std::size_t>(pages) * static_cast<std::size_t>(page);
    std::ifstream limit("/sys/fs/cgroup/memory.max");
    unsigned long long group = 0;
    // An unlimited group reads "max", which fails to parse and leaves the machine's figure.
    if (limit >> group && group > 0) bytes = std::min<std::size_t>(bytes, group);
    return bytes;
}

std::atomic<std::size_t> memory_in_use{0};
std::atomic<std::size_t> memory_limit{0};  // 0: not yet set

}  // namespace

std::size_t fast_rank_memory_limit() {
    std::size_t limit = memory_limit.load();
    if (limit == 0) {
        // Leave room for the rest of the process and of the system.
        limit = physical_memory() / 10 * 9;
        memory_limit.store(limit);
    }
    return limit;
}

// Storing 0 makes the next query measure again.
void set_fast_rank_memory_limit(std::size_t bytes) { memory_limit.store(bytes); }

MemoryReservation::~MemoryReservation() { memory_in_use.fetch_sub(held_); }

void MemoryReservation::add(std::size_t bytes) {
    const std::size_t total = memory_in_use.fetch_add(bytes) + bytes;
    // Counted before the check: a refused request stays in both counts until release or the
    // destructor returns it.
    held_ += bytes;
    if (total > fast_rank_memory_limit()) {
        throw std::runtime_error(
            "not enough memory for the blocks running at once (use fewer --jobs): " +
            std::to_string(total >> 20) + " MiB needed, " + std::to_string(fast_rank_memory_limit() >> 20) +
            " MiB available");
    }
}

void MemoryReservation::release(std::size_t bytes) {
    std::size_t held = held_.load();
    do {
        // Clamped again on each retry: asking for 10 with 6 held gives back 6, so neither count
        // wraps.
        bytes = std::min(bytes, held);
    } while (!held_.compare_exchange_weak(held, held - bytes));
    memory_in_use.fetch_sub(bytes);
}

}  // namespace fv
