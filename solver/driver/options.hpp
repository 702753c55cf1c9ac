// The validated command line of ostrel.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "model/curve_config.hpp"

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
// message. --help and -h write the usage text, --version the version line, to
// standard output and end the process with status 0; error "cannot write
// standard output" when that fails.
Options parse_options(int argc, char** argv);

// Writes the usage text.
void usage(std::ostream& out);

// Writes the one version line: the suite's version and this edition's
// certificate version.
void version(std::ostream& out);

// A decimal 32-bit integer read like the standard string-to-int conversion:
// leading white space, an optional sign, digits up to the first non-digit.
// Errors "stoi: no conversion" and "stoi: out of range".
std::int32_t parse_int32(const std::string& text);

// The --orbit and --epsilon rules for one block of the pair, in this
// edition's order; raises the first failing rule's message.
void check_block_selection(const CurveConfig& config, const std::string& orbit, int epsilon);

// True exactly for the profile names this edition knows.
bool known_profile(const std::string& name);

}  // namespace fv
