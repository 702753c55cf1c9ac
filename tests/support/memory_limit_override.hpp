// The fast engines' memory limit in the matrix tests. The test program links
// tests/support/memory_limit_override.cpp in place of the library's
// fast_rank_memory_limit.cpp: the limit is the library's default unless a
// test lowers it.
#pragma once

#include <cstddef>

namespace fvtest {

// Makes bytes the limit of the fast engines while it is in scope.
class UseMemoryLimit {
public:
    explicit UseMemoryLimit(std::size_t bytes);
    ~UseMemoryLimit();
    UseMemoryLimit(const UseMemoryLimit&) = delete;
    UseMemoryLimit& operator=(const UseMemoryLimit&) = delete;

private:
    std::size_t saved_;
};

}  // namespace fvtest
