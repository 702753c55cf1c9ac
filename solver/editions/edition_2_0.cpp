// Edition 2.0: the four pairs with a product divisibility rule, three
// profiles, untagged row keys and a run header without the model keys.
#include "editions/edition.hpp"

namespace fv {

// Returns a reference to one function-local static, built on the first call and shared by later
// callers, so references into it stay valid until static destruction. The designated initialisers
// must keep the member order of Edition, and a second edition() linked into the same program would
// be a duplicate definition. Each profile range stops at the last m whose twist is still 3:
// baseline has ceil(12/4) = 3, qvx57 ceil(15/5) = 3 at m = 14, and qvx27 ceil(21/7) = 3 at m = 20.
// With tagged_row_keys false, separate_line_rows answers false for any configuration, so template
// images stay in one product remainder.
const Edition& edition() {
    // clang-format off
    static const Edition e{
        .name = "2.0",
        .version = "2.0-general-pairs",
        .pairs = {{3, 3}, {3, 4}, {2, 5}, {2, 6}},
        .pairs_message = "supported degree pairs are (3,3), (3,4), (2,6), and (2,5)",
        .usage =
        "Usage:\n"
        "  ostrel --self-test\n"
        "  ostrel --m M --t T [options]\n"
        "  ostrel --all [options]\n"
        "\n"
        "Options:\n"
        "  --prime P             prime modulus, P != 2,3 (default 5)\n"
        "  --degrees D1 D2       supported pair (default 3 3)\n"
        "  --mode auto|diagonal|full\n"
        "  --profile baseline|qvx57|qvx27  cubic finite-range profile\n"
        "  --jobs N              parallel character blocks (default 1)\n"
        "  --orbit NAME          one symmetry orbit (cubic: 00,...; cyclic: c0,...)\n"
        "  --epsilon -1|1        with --orbit, run one involution eigenspace\n"
        "  --certificate FILE    write JSONL certificates to FILE\n"
        "  --report FILE         write a human-readable rank report\n"
        "  --shard-prefix PREFIX derive unique case/block output names from PREFIX\n"
        "  --resume              keep the cases that a stopped run of this command\n"
        "                        wrote, run only those still missing\n"
        "  --full-certificate    include every pivot-row label\n"
        "  --estimate-only       print exact variable/block counts; build no matrices\n"
        "  --list-shards         print one reproducible command per symmetry shard\n"
        "  --all-explicit        run all 24 pairs instead of 12 minimal twists\n",
        .profiles = {
            {"baseline", "minimal twists t=ceil(m/4), 1<=m<=12",
             "All 12 baseline minimal-twist cases vanished.", ""},
            {"qvx57", "QVX-57 profile: t=ceil((m+1)/5), 1<=m<=14",
             "All 14 QVX-57 minimal-twist cases vanished.", ""},
            {"qvx27", "QVX-27 profile: t=ceil((m+1)/7), 1<=m<=20",
             "All 20 QVX-27 minimal-twist cases vanished.", ""},
        },
        .profile_message = "profile must be baseline, qvx57, or qvx27",
        .cubic_only_message = "the qvx57 and qvx27 profiles are defined only for (3,3)",
        .cases_2_5 = {{3, 2}, {4, 2}, {5, 2}, {6, 3}, {7, 3}},
        .epsilon_before_pair = true,
        .model_header_keys = false,
        .tagged_row_keys = false,
        .degree_one_self_tests = false,
    };
    // clang-format on
    return e;
}

}  // namespace fv
