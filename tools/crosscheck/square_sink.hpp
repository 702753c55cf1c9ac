// Where the assembly puts the square's entries: plain C++ with nothing of the
// solver, so that the engines' files can be compiled with their libraries'
// own language level.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fvcross {

// Receives the entries of the square. Calls for different columns may come
// from different threads at once; the calls of one column come from one.
class SquareSink {
public:
    virtual ~SquareSink() = default;
    virtual void put(std::size_t row, std::size_t column, std::uint32_t value) = 0;
};

}  // namespace fvcross
