// The validated command line of ostrel.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "model/curve_config.hpp"
#include "model/flavour.hpp"

namespace fv {

// How a case is proved: mode "auto" tries the diagonal templates and reruns
// with the full ones the blocks they leave unproved; "diagonal" and "full"
// use one flavour only.
enum class Mode { automatic, diagonal, full };

// The name of a mode as typed and as the outputs write it: "auto", "diagonal", "full".
const char* mode_name(Mode mode);

// The mode of a name, if any.
std::optional<Mode> mode_named(const std::string& name);

// The templates a case is proved with first: full in mode "full", else diagonal.
Flavour first_flavour(Mode mode);

// The most threads a run starts (--jobs). Far more than any machine has cores
// for the blocks to use; beyond it thread starts fail part-way through a run
// (the system's limits on threads and their stacks), and a run refused by the
// rules leaves its output files as they were.
inline constexpr std::int32_t MAX_JOBS = 1024;

struct Options {
    bool self_test = false;
    bool all = false;
    bool all_explicit = false;
    bool list_pivot_rows = false;  // --full-certificate: every pivot row label in the certificate
    std::int32_t m = -1;
    std::int32_t t = -1;
    std::int32_t d1 = 3;  // as typed; the normalised pair lives in the CurveConfig
    std::int32_t d2 = 3;
    std::int32_t prime = 5;
    std::int32_t jobs = 1;
    std::string orbit;
    std::int32_t epsilon = 0;
    Mode mode = Mode::automatic;
    std::string profile = "baseline";
    bool estimate_only = false;
    bool list_shards = false;
    bool resume = false;  // keep what an earlier run of the same command left and run the cases still missing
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

// Writes the one version line: the suite's version, the edition's name and
// its certificate version.
void version(std::ostream& out);

// Reads argv[1 .. argc-1] in order: handle(arg, next) takes one option, where
// next() returns the following argument (error "missing option value"), and
// returns false for an option it does not know (error "unknown option: " +
// arg). --help and -h write usage, --version writes version, both to
// standard output, and end the process with status 0 (or with the error of
// finish_standard_output).
void read_options(int argc, char** argv, void (*usage)(std::ostream&), void (*version)(std::ostream&),
                  const std::function<bool(const std::string& arg, const std::function<std::string()>& next)>& handle);

// The option rules that the solver and the export tool share; each raises its
// message: "prime must be a prime different from 2 and 3", "this audited
// build is bounded by m<=20 and t<=3", "unequal-degree cases require --mode
// full" (a pair without symmetry has no diagonal test).
void check_prime(int prime);
void check_case_bounds(int m, int t);
void check_mode_for_pair(const CurveConfig& config, Mode mode);

// The rules of a run that come after --self-test and the usage text, in this
// order: check_mode_for_pair, the edition's cubic-only message for a
// non-baseline profile on another pair than (3,3), and "--shard-prefix is
// intended for one --m/--t case" with --all.
void check_run_rules(const Options& options, const CurveConfig& config);

// Whether cases of the pair may be proved with the diagonal test: not for a
// pair without symmetry, whose one block is proved with the full matrix only.
bool has_diagonal_test(const CurveConfig& config);

// A decimal 32-bit integer read like the standard string-to-int conversion
// (leading white space, an optional sign, then digits), where the digits must
// end the text. Errors "stoi: no conversion" (no digit, or anything after
// them: 4abc, 12.9) and "stoi: out of range".
std::int32_t parse_int32(const std::string& text);

// parse_int32 of the value of an option, with its error followed by a second
// line that says where: "\n  in the command line: OPTION \"VALUE\" is not a
// decimal integer" (or "is not a 32-bit integer"), the value shown in
// printable ASCII, at most 40 bytes.
std::int32_t option_int32(const std::string& option, const std::string& value);

// The --orbit and --epsilon rules for one block of the pair, in this
// edition's order; raises the first failing rule's message.
void check_block_selection(const CurveConfig& config, const std::string& orbit, int epsilon);

// True exactly for the profile names this edition knows.
bool known_profile(const std::string& name);

}  // namespace fv
