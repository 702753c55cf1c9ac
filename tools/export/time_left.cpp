#include "time_left.hpp"

#include <algorithm>
#include <cmath>

namespace fvexport {

double block_work(std::int64_t columns) { return std::pow(static_cast<double>(std::max<std::int64_t>(columns, 1)), 2.1); }

void TimeLeft::add_pending(std::int64_t columns) { pending_work_ += block_work(columns); }

void TimeLeft::finished(std::int64_t columns) {
    const double work = block_work(columns);
    done_work_ += work;
    pending_work_ = std::max(0.0, pending_work_ - work);
    ++done_blocks_;
}

std::optional<double> TimeLeft::seconds_left(double elapsed) const {
    if (done_blocks_ < TIME_LEFT_MIN_BLOCKS || elapsed <= 0 || done_work_ <= 0) return std::nullopt;
    return pending_work_ / (done_work_ / elapsed);
}

}  // namespace fvexport
