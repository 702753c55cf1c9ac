// The time left of a proving run, estimated from the work of its blocks: a
// block's elimination time grows like its column count to the power 2.1, and
// the run's own pace so far (elapsed time per unit of work finished) turns
// the work still to do into seconds. The pace is measured, not modelled: it
// absorbs the machine, the engine and the number of threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace fv {

// The work of a block with this many columns: columns^2.1.
double block_work(std::int64_t columns);

// No estimate before this many blocks have finished ...
inline constexpr std::size_t TIME_LEFT_MIN_BLOCKS = 3;
// ... and before they hold this share of the run's work: the first blocks of
// a run are too small to give its pace (their time is mostly set-up).
inline constexpr double TIME_LEFT_MIN_SHARE = 0.01;

// elapsed * (total_work - done_work) / done_work, the seconds left at the
// pace so far; none while fewer than TIME_LEFT_MIN_BLOCKS blocks or less
// than TIME_LEFT_MIN_SHARE of the work are done, and none once all is done.
std::optional<double> time_left(double elapsed, double done_work, double total_work, std::size_t done_blocks);

// A duration rounded to the second: "12s", "3m05s", "1h02m05s" (hours
// unbounded; "0s" for less than half a second, a negative or no number).
std::string duration_text(double seconds);

}  // namespace fv
