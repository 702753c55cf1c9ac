// The time left of a run of many blocks, from the blocks' sizes and the pace
// measured so far in the same run. A block's work grows like columns^2.1
// (the size model's time exponent, rounded); the model's constant is left
// out, as it describes another machine and another engine: only the pace
// seen in this run turns the work into seconds. The solver's status line
// estimates the same way (solver/driver/time_left.hpp).
#pragma once

#include <cstdint>
#include <optional>

#include "driver/time_left.hpp"

namespace fvexport {

// The work of a block, and the thresholds before any estimate: the solver's.
using fv::block_work;
using fv::TIME_LEFT_MIN_BLOCKS;
using fv::TIME_LEFT_MIN_SHARE;

// Sums of the blocks of one run: those finished since it started and those
// still to finish.
class TimeLeft {
public:
    // A block of the run that has yet to finish.
    void add_pending(std::int64_t columns);
    // A block of the run that finished.
    void finished(std::int64_t columns);
    // The seconds left at `elapsed` seconds into the run, elapsed * (work
    // left) / (work done); nothing while fewer than TIME_LEFT_MIN_BLOCKS
    // blocks or less than TIME_LEFT_MIN_SHARE of the work are done, and
    // nothing once all of it is.
    std::optional<double> seconds_left(double elapsed) const;

private:
    double done_work_ = 0;
    double pending_work_ = 0;
    int done_blocks_ = 0;
    int pending_blocks_ = 0;
};

}  // namespace fvexport
