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

// The budget's error. What the block needs is known only to be more than
// what there was, so that is what it says; fewer --jobs can help only when
// other blocks hold memory and the block does not need the whole limit
// alone (others: what the other blocks running hold).
std::runtime_error not_enough_memory(std::size_t others, std::size_t available, bool alone_too_large) {
    std::string message = "not enough memory for the blocks running at once";
    const bool fewer_jobs_help = others > 0 && !alone_too_large;
    if (fewer_jobs_help) message += " (use fewer --jobs)";
    message += ": the block needs more than the " + std::to_string(available >> 20) + " MiB available";
    if (fewer_jobs_help)
        message += " less the " + std::to_string(others >> 20) + " MiB that the other blocks running hold";
    return std::runtime_error(message);
}

}  // namespace

std::size_t default_fast_rank_memory_limit() { return memory_available() / 10 * 9; }

MemoryReservation::~MemoryReservation() { memory_in_use.fetch_sub(held_); }

void MemoryReservation::add(std::size_t bytes) {
    const std::size_t total = memory_in_use.fetch_add(bytes) + bytes;
    const std::size_t mine = held_.fetch_add(bytes) + bytes;
    const std::size_t limit = fast_rank_memory_limit();
    if (total > limit) throw not_enough_memory(total - std::min(total, mine), limit, mine > limit);
}

void MemoryReservation::out_of_memory() const {
    // Under a limit on the address space, that is what ran out; else the budget's limit.
    const std::size_t in_use = memory_in_use.load(), mine = held_.load();
    std::size_t available = fast_rank_memory_limit();
    if (address_space_at_failure.load() > 0 && address_space_limit() != std::numeric_limits<std::size_t>::max())
        available = address_space_limit();
    throw not_enough_memory(in_use - std::min(in_use, mine), available, false);
}

bool MemoryReservation::plenty() {
    return memory_in_use.load(std::memory_order_relaxed) < fast_rank_memory_limit() / 2;
}

void MemoryReservation::release(std::size_t bytes) {
    std::size_t held = held_.load();
    do {
        bytes = std::min(bytes, held);
    } while (!held_.compare_exchange_weak(held, held - bytes));
    memory_in_use.fetch_sub(bytes);
}

}  // namespace fv
