/*
 * Moves each block's work from a pending sum to a done sum and extrapolates the remaining time
 * from their ratio.
 */
#include "time_left.hpp"

#include <algorithm>

namespace fvexport {

void TimeLeft::add_pending(std::int64_t columns) {
    pending_work_ += block_work(columns);
    ++pending_blocks_;
}

void TimeLeft::finished(std::int64_t columns) {
    const double work = block_work(columns);
    done_work_ += work;
    // Clamped, so a block never added as pending cannot drive the sum negative.
    pending_work_ = std::max(0.0, pending_work_ - work);
    ++done_blocks_;
    pending_blocks_ = std::max(0, pending_blocks_ - 1);
    // Drops the rounding residue that repeated subtraction can leave.
    if (pending_blocks_ == 0) pending_work_ = 0;
}

std::optional<double> TimeLeft::seconds_left(double elapsed) const {
    if (done_blocks_ < static_cast<int>(TIME_LEFT_MIN_BLOCKS) || done_work_ <= 0 || elapsed <= 0 ||
        done_work_ < TIME_LEFT_MIN_SHARE * (done_work_ + pending_work_) || pending_blocks_ == 0)
        return std::nullopt;
    // 30 s for 2 units of work with 6 left gives 90 s.
    return elapsed * pending_work_ / done_work_;
}

}  // namespace fvexport
