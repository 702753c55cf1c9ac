// What both builds of edition 2.3 share: the version, pairs, messages, the
// (2,5) cases, the switches and the usage text but for its two profile lines.
// The builds differ only in the names and texts of their profiles.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "editions/edition.hpp"

namespace fv {

// Builds the Edition value that both 2.3 builds start from: usage_2_3 splices a build's profile
// lines into the common option list, and edition_2_3 puts that text beside the shared tables and
// switches. Both functions are inline because the header may be included by more than one source
// file.
inline std::string usage_2_3(const std::string& profile_lines) {
    // Adjacent literals join before + applies, so the first sum is literal plus std::string and
    // the later text can be appended to it. profile_lines must end with a newline, or the --jobs
    // line would run on from it.
    return "Usage:\n"
           "  ostrel --self-test\n"
           "  ostrel --m M --t T [options]\n"
           "  ostrel --all [options]\n"
           "\n"
           "Options:\n"
           "  --prime P             prime modulus, P != 2,3 (default 5)\n"
           "  --degrees D1 D2       supported pair (default 3 3)\n"
           "  --mode auto|diagonal|full\n" +
           profile_lines +
           "  --jobs N              parallel character blocks (default 1)\n"
           "  --orbit NAME          one symmetry orbit (cubic: 00,...; cyclic: c0,...)\n"
           "  --epsilon -1|1        with --orbit, run one involution eigenspace\n"
           "                        (omit for the degree-one character blocks)\n"
           "  --certificate FILE    write JSONL certificates to FILE\n"
           "  --report FILE         write a human-readable rank report\n"
           "  --shard-prefix PREFIX derive unique case/block output names from PREFIX\n"
           "  --resume              keep the cases that a stopped run of this command\n"
           "                        wrote, run only those still missing\n"
           "  --full-certificate    include every pivot-row label\n"
           "  --estimate-only       print exact variable/block counts; build no matrices\n"
           "  --list-shards         print one reproducible command per symmetry shard\n"
           "  --all-explicit        run every t from the profile minimum through 3\n";
}

// The strings and the table taken by value are moved into the result; profile_lines is only read
// while the usage text is built, so a reference is enough.
inline Edition edition_2_3(std::string name, const std::string& profile_lines, std::vector<ProfileText> profiles,
                           std::string profile_message) {
    // The initialisers follow the member order of Edition, as C++ requires. tagged_row_keys = true
    // makes separate_line_rows depend on the configuration's line flag alone.
    return Edition{
        .name = std::move(name),
        .version = "2.3-degree-one-lines",
        .pairs = {{3, 3}, {3, 4}, {2, 5}, {2, 6}, {1, 8}, {1, 9}},
        .pairs_message = "supported degree pairs are (3,3), (3,4), (2,6), (2,5), (1,8), and (1,9)",
        .usage = usage_2_3(profile_lines),
        .profiles = std::move(profiles),
        .profile_message = std::move(profile_message),
        .cubic_only_message = "non-baseline profiles are defined only for (3,3)",
        .cases_2_5 = {{3, 2}, {4, 2}, {5, 2}, {6, 3}, {7, 3}, {8, 3}},
        .epsilon_before_pair = false,
        .model_header_keys = true,
        .tagged_row_keys = true,
        .degree_one_self_tests = true,
    };
}

}  // namespace fv
