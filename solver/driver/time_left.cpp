/*
 * Turns block sizes into work units, and the work done so far into a time estimate and its text.
 */
#include "driver/time_left.hpp"

#include <cmath>
#include <cstdio>

namespace fv {

double block_work(std::int64_t columns) { return std::pow(static_cast<double>(columns), 2.1); }

std::optional<double> time_left(double elapsed, double done_work, double total_work, std::size_t done_blocks) {
    if (done_blocks < TIME_LEFT_MIN_BLOCKS || done_work <= 0 || done_work < TIME_LEFT_MIN_SHARE * total_work ||
        done_work >= total_work)
        return std::nullopt;
    // With 25 of 100 units done in 10 s this gives 10 * 75 / 25 = 30 s.
    return elapsed * (total_work - done_work) / done_work;
}

std::string duration_text(double seconds) {
    // Rounding comes before the choice of format, so 59.6 s prints as 1m00s and not as 60s.
    const long long s = seconds > 0 && std::isfinite(seconds) ? std::llround(seconds) : 0;
    char text[48];
    if (s < 60)
        std::snprintf(text, sizeof text, "%llds", s);
    else if (s < 3600)
        std::snprintf(text, sizeof text, "%lldm%02llds", s / 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%lldh%02lldm%02llds", s / 3600, s / 60 % 60, s % 60);
    return text;
}

}  // namespace fv
