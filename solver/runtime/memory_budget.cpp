#include "runtime/memory_budget.hpp"

#include <algorithm>
#include <atomic>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

#include "runtime/memory_limit.hpp"

namespace fv {

namespace {

std::atomic<std::size_t> memory_in_use{0};

// The address space the process held when an allocation last failed, for the
// error that follows: under an address-space limit that is what ran out.
std::atomic<std::size_t> address_space_at_failure{0};

void note_failed_allocation() {
    address_space_at_failure.store(address_space_in_use());
    throw std::bad_alloc();
}

// The allocator calls the handler before it raises std::bad_alloc.
const bool failures_noted = (std::set_new_handler(note_failed_allocation), true);

// The budget's error: "... : [more than ]N MiB needed, M MiB available".
std::runtime_error not_enough_memory(const char* before_needed, std::size_t needed, std::size_t available) {
    return std::runtime_error("not enough memory for the blocks running at once (use fewer --jobs): " +
                              std::string(before_needed) + std::to_string(needed >> 20) + " MiB needed, " +
                              std::to_string(available >> 20) + " MiB available");
}

}  // namespace

std::size_t default_fast_rank_memory_limit() { return memory_available() / 10 * 9; }

MemoryReservation::~MemoryReservation() { memory_in_use.fetch_sub(held_); }

void MemoryReservation::add(std::size_t bytes) {
    const std::size_t total = memory_in_use.fetch_add(bytes) + bytes;
    held_ += bytes;
    if (total > fast_rank_memory_limit()) throw not_enough_memory("", total, fast_rank_memory_limit());
}

void MemoryReservation::out_of_memory() const {
    // The address space held at the failure when a limit on it applies, else what the budget holds.
    std::size_t needed = memory_in_use.load(), available = fast_rank_memory_limit();
    const std::size_t held = address_space_at_failure.load();
    if (held > 0 && address_space_limit() != std::numeric_limits<std::size_t>::max()) {
        needed = std::max(needed, held);
        available = address_space_limit();
    }
    throw not_enough_memory("more than ", needed, available);
}

bool MemoryReservation::plenty() { return memory_in_use.load(std::memory_order_relaxed) < fast_rank_memory_limit() / 2; }

void MemoryReservation::release(std::size_t bytes) {
    std::size_t held = held_.load();
    do {
        bytes = std::min(bytes, held);
    } while (!held_.compare_exchange_weak(held, held - bytes));
    memory_in_use.fetch_sub(bytes);
}

}  // namespace fv
