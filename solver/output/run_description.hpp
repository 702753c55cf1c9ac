// What the headers of the certificate and the report say of a run beside the
// pair and the prime: how it proves and over which range. Filled in by the
// program from its options, so that the output writes it as given.
#pragma once

#include <string>

namespace fv {

struct RunDescription {
    std::string mode;     // as the options name it: "auto", "diagonal" or "full"
    std::string profile;  // the finite-range profile's name
    std::string range;    // the one-line description of the range
};

}  // namespace fv
