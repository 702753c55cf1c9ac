// The time left of a run of many blocks, from the blocks' sizes and the pace
// measured so far in the same run. A block's work grows like columns^2.1
// (the size model's time exponent, rounded); the model's constant is left
// out, as it describes another machine and another engine: only the pace
// seen in this run turns the work into seconds. The solver's status line
// estimates the same way (solver/driver/time_left.hpp).
#pragma once

#include <cstdint>
#include <optional>

namespace fvexport {

// The work of a block of `columns` columns: columns^2.1.
double block_work(std::int64_t columns);

// No estimate before this many blocks are done...
inline constexpr int TIME_LEFT_MIN_BLOCKS = 3;
// ... and before they hold this share of the run's work: the first small
// blocks say little about the pace of the large ones.
inline constexpr double TIME_LEFT_MIN_SHARE = 0.01;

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
