/*
 * One shared atomic holds the lowered limit: the scope guard swaps it and the library's limit
 * query reads it.
 */
#include "support/memory_limit_override.hpp"

#include <atomic>

#include "runtime/memory_budget.hpp"

namespace {

std::atomic<std::size_t> lowered{0};  // 0: the library's default

}  // namespace

namespace fvtest {

// Nested guards must end in reverse order, each restoring the value it displaced.
UseMemoryLimit::UseMemoryLimit(std::size_t bytes) : saved_(lowered.exchange(bytes)) {}

UseMemoryLimit::~UseMemoryLimit() { lowered.store(saved_); }

}  // namespace fvtest

namespace fv {

std::size_t fast_rank_memory_limit() {
    static const std::size_t default_limit = default_fast_rank_memory_limit();
    const std::size_t bytes = lowered.load();
    return bytes != 0 ? bytes : default_limit;
}

}  // namespace fv
