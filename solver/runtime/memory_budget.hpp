// The memory budget of the fast engines: the engines of all worker threads
// draw on one process-wide budget, so that too many concurrent blocks end
// with a clear error instead of the system killing the process.
#pragma once

#include <atomic>
#include <cstddef>

namespace fv {

// Bytes the fast engines of this process may hold at once:
// default_fast_rank_memory_limit(), read once. Defined in a source file of
// its own (fast_rank_memory_limit.cpp) so that a test build can link a lower
// limit in its place (tests/support/memory_limit_override.cpp).
std::size_t fast_rank_memory_limit();

// Nine tenths of memory_available(), leaving room for the rest of the
// process and of the system.
std::size_t default_fast_rank_memory_limit();

// The share of the budget one engine holds; given back when it ends.
// Its threads may add and release at the same time.
class MemoryReservation {
public:
    MemoryReservation() = default;
    MemoryReservation(const MemoryReservation&) = delete;
    MemoryReservation& operator=(const MemoryReservation&) = delete;
    ~MemoryReservation();

    // Takes bytes more; error "not enough memory for the blocks running at
    // once: the block needs more than the M MiB available" when the process
    // would exceed the limit of M MiB. When other blocks hold B MiB of it and
    // this block alone stays within the limit, " (use fewer --jobs)" follows
    // "at once", and " less the B MiB that the other blocks running hold" the
    // text. The reservation holds bytes also when it raises the error.
    void add(std::size_t bytes);
    // Gives back bytes (at most what this reservation holds).
    void release(std::size_t bytes);

    // Raises the budget's error (the texts of add) for an allocation that
    // failed while this reservation was held; M is the address-space limit
    // when one applied at the failure, else the budget's limit.
    [[noreturn]] void out_of_memory() const;

    // Whether the engines of the process hold less than half of the limit:
    // room for memory an engine spends on speed only, not on its result.
    static bool plenty();

private:
    std::atomic<std::size_t> held_{0};  // several threads of one engine add and release
};

}  // namespace fv
