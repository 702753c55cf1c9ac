// The one definition of the fast engines' limit in the real programs; a test
// build links tests/support/memory_limit_override.cpp in its place.
#include <atomic>

#include "runtime/memory_budget.hpp"

namespace fv {

std::size_t fast_rank_memory_limit() {
    static std::atomic<std::size_t> limit{0};  // 0: not yet read
    std::size_t bytes = limit.load();
    if (bytes == 0) {
        bytes = default_fast_rank_memory_limit();
        limit.store(bytes);
    }
    return bytes;
}

}  // namespace fv
