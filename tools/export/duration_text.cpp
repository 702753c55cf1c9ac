/*
 * Formats a number of seconds as whole hours, minutes and seconds.
 */
#include "duration_text.hpp"

#include <cmath>
#include <cstdio>

namespace fvexport {

std::string duration_text(double seconds) {
    // Rounding comes before the unit is chosen, so 59.6 prints as 1m00s. Negative or non-finite
    // input prints 0s.
    const long long s = seconds > 0 && std::isfinite(seconds) ? std::llround(seconds) : 0;
    char text[48];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%lldh%02lldm%02llds", s / 3600, s % 3600 / 60, s % 60);
    else if (s >= 60)
        std::snprintf(text, sizeof text, "%lldm%02llds", s / 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%llds", s);
    return text;
}

}  // namespace fvexport
