// The time left of a run of many blocks, from the blocks' sizes and the rate
// measured so far in the same run. A block's work grows like columns^2.1
// (the size model's time exponent, rounded); the model's constant is left
// out, as it describes another machine and another engine: only the rate
// seen in this run scales the work to seconds.
#pragma once

#include <cstdint>
#include <optional>

namespace fvexport {

// The work of a block of `columns` columns, in the estimator's units.
double block_work(std::int64_t columns);

// The blocks that must finish before a rate is trusted.
inline constexpr int TIME_LEFT_MIN_BLOCKS = 3;

// Sums of the blocks of one run: those finished since it started (with the
// time that took) and those still to finish.
class TimeLeft {
public:
    // A block of the run that has yet to finish.
    void add_pending(std::int64_t columns);
    // A block of the run that finished.
    void finished(std::int64_t columns);
    // The seconds left at `elapsed` seconds into the run: the work still to
    // finish over the rate (work finished per second so far); nothing until
    // TIME_LEFT_MIN_BLOCKS blocks finished and a rate can be measured.
    std::optional<double> seconds_left(double elapsed) const;

private:
    double done_work_ = 0;
    double pending_work_ = 0;
    int done_blocks_ = 0;
};

}  // namespace fvexport
