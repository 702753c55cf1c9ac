// The naming variant of edition 2.3: the same computations and profiles, with
// qvx38 as the primary name of the 14-case profile and qvx57, qvx27 deprecated.
#include "editions/edition_2_3_common.hpp"

namespace fv {

// Supplies edition() for the naming build through the same builder as the main one, so pairs,
// switches and the (2,5) cases cannot drift apart; only the name and the profile texts are set
// here.
const Edition& edition() {
    // The qvx57 entry repeats the formula and range of qvx38, and its summary names QVX-38. Both
    // stop at m = 14 because ceil(15/5) = 3, while m = 15 would give ceil(16/5) = 4.
    static const Edition e = edition_2_3(
        "2.3-naming",
        "  --profile baseline|qvx38|qvx23|qvx57|qvx27\n"
        "                        cubic finite-range profile; qvx57 and qvx27 are legacy\n",
        {
            {"baseline", "minimal twists t=ceil(m/4), 1<=m<=12", "All 12 baseline minimal-twist cases vanished.", ""},
            {"qvx38", "QVX-38 profile: t=ceil((m+1)/5), 1<=m<=14", "All 14 QVX-38 minimal-twist cases vanished.", ""},
            {"qvx23", "QVX-23 profile: t=ceil((m+1)/6), 1<=m<=17", "All 17 QVX-23 minimal-twist cases vanished.", ""},
            {"qvx57", "deprecated qvx57 alias of QVX-38: t=ceil((m+1)/5), 1<=m<=14",
             "All 14 QVX-38 minimal-twist cases vanished.",
             "WARNING: --profile qvx57 is a deprecated compatibility alias of --profile qvx38; "
             "both enumerate the same 14 cases and 168 symmetry shards."},
            {"qvx27", "deprecated legacy qvx27 profile: t=ceil((m+1)/7), 1<=m<=20",
             "All 20 legacy qvx27 minimal-twist cases vanished.",
             "WARNING: --profile qvx27 is a deprecated legacy profile that retains t=ceil((m+1)/7), 1<=m<=20.  "
             "Use qvx23 for the revised 17-case range."},
        },
        "profile must be baseline, qvx38, qvx23, qvx57, or qvx27");
    return e;
}

}  // namespace fv
