// What distinguishes the three builds of ostrel: texts, tables and switches.
//
// Every build links exactly one edition object (edition_2_3.cpp,
// edition_2_3_naming.cpp or edition_2_0.cpp); the rest of the solver is the
// same code and reads the differences from here. This header includes nothing
// of the solver, so every layer may read it.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace fv {

// The texts that belong to one finite-range profile name.
struct ProfileText {
    std::string name;     // as typed after --profile
    std::string range;    // range description of the (3,3) pair
    std::string summary;  // summary line after a fully proved --all run
    std::string warning;  // warning on standard error, empty for none
};

struct Edition {
    std::string name;                            // the edition as --version names it: 2.3, 2.3-naming, 2.0
    std::string version;                         // run header "version"
    std::vector<std::pair<int, int>> pairs;      // supported (d1, d2), smaller first
    std::string pairs_message;                   // error for any other pair
    std::string usage;                           // whole usage text, newline-terminated lines
    std::vector<ProfileText> profiles;           // the known profiles; profiles[0] is "baseline"
    std::string profile_message;                 // error for an unknown profile
    std::string cubic_only_message;              // non-baseline profile on another pair
    std::vector<std::pair<int, int>> cases_2_5;  // the --all case list of the pair (2,5)
    bool epsilon_before_pair;                    // --orbit: epsilon is checked before the (3,4) rule
    bool model_header_keys;                      // run header carries test_pair, shift and divisibility
    bool tagged_row_keys;                        // row keys carry a condition tag (line divisibility)
    bool degree_one_self_tests;                  // self-test checks of the degree-one pairs exist
};

// The edition this program was built as.
const Edition& edition();

}  // namespace fv
