// The validated command line of ostrel.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace fv {

struct Options {
    bool self_test = false;
    bool all = false;
    bool all_explicit = false;
    bool full_certificate = false;
    std::int32_t m = -1;
    std::int32_t t = -1;
    std::int32_t d1 = 3;  // as typed; the normalised pair lives in the CurveConfig
    std::int32_t d2 = 3;
    std::int32_t prime = 5;
    std::int32_t jobs = 1;
    std::string orbit;
    std::int32_t epsilon = 0;
    std::string mode = "auto";
    std::string profile = "baseline";
    bool estimate_only = false;
    bool list_shards = false;
    std::string certificate = "finite_vanishing_certificate.jsonl";
    std::string report = "finite_vanishing_report.txt";
    std::string shard_prefix;
};

// Parses and validates the arguments; raises the first failing check's
// message. --help and -h write the usage text to standard output and end the
// process with status 0.
Options parse_options(int argc, char** argv);

// Writes the usage text.
void usage(std::ostream& out);

// True exactly for the profile names this edition knows.
bool known_profile(const std::string& name);

}  // namespace fv
