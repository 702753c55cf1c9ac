// Edition 2.3, the main edition: six degree pairs, five profiles.
#include "editions/edition_2_3_common.hpp"

namespace fv {

// Passes the main build's own name, profile help lines, profile table and error text to the shared
// builder edition_2_3, and keeps the result in a static that callers share by reference.
const Edition& edition() {
    // The first two arguments are both strings, so swapping them would still compile. A profile
    // added to the table also needs its name in the help lines and the error text, since nothing
    // derives one from another.
    static const Edition e = edition_2_3(
        "2.3",
        "  --profile baseline|qvx57|qvx27|qvx38|qvx23\n"
        "                        cubic finite-range profile; qvx38 and qvx23 are historical\n",
        {
            {"baseline", "minimal twists t=ceil(m/4), 1<=m<=12", "All 12 baseline minimal-twist cases vanished.", ""},
            {"qvx57", "QVX-57 profile: t=ceil((m+1)/5), 1<=m<=14", "All 14 QVX-57 minimal-twist cases vanished.", ""},
            {"qvx27", "QVX-27 frontier profile: t=ceil((m+1)/7), 1<=m<=20",
             "All 20 QVX-27 frontier minimal-twist cases vanished.", ""},
            {"qvx38", "historical qvx38 alias of QVX-57: t=ceil((m+1)/5), 1<=m<=14",
             "All 14 QVX-57 minimal-twist cases vanished.",
             "WARNING: --profile qvx38 is a historical compatibility alias of --profile qvx57; "
             "both enumerate the same 14 cases and 168 symmetry shards."},
            {"qvx23", "QVX-23 profile: t=ceil((m+1)/6), 1<=m<=17", "All 17 QVX-23 minimal-twist cases vanished.",
             "WARNING: --profile qvx23 is a historical intermediate profile retained for reproducibility."},
        },
        "profile must be baseline, qvx57, qvx27, qvx38, or qvx23");
    return e;
}

}  // namespace fv
