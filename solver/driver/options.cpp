/*
 * Turns the command line into a validated Options and holds the rules that decide which
 * combinations may run. parse_options passes read_options a callback that stores one option at a
 * time, and checks the collected values only after the last argument, so rules that join several
 * options do not depend on their order. Integer values go through option_int32, which adds the
 * option and its value to the error of parse_int32. A broken rule is raised as an exception whose
 * text is the message for the user.
 */
#include "driver/options.hpp"

#include <cctype>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>

#include "arith/field.hpp"
#include "driver/profiles.hpp"
#include "driver/standard_streams.hpp"
#include "editions/edition.hpp"
#include "model/curve_config.hpp"
#include "version.hpp"

namespace fv {

// The two failure texts are fixed so that they do not depend on the library's wording.
std::int32_t parse_int32(const std::string& text) {
    // One index walks the text through white space, sign and digits in turn, so white space
    // between the sign and the digits is refused.
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // The bound test also catches empty text, white space alone and a lone sign.
    if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i])))
        throw std::invalid_argument("stoi: no conversion");
    long long value = 0;
    // Once set, this flag stops value from growing, so a digit string of any length cannot
    // overflow long long. The loop still reads the remaining digits, so 99999999999x is reported
    // as no conversion rather than as out of range.
    bool overflow = false;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        if (!overflow) value = value * 10 + (text[i] - '0');
        // The limit is one above the largest 32-bit integer because the sign is not applied yet:
        // -2147483648 must pass, while 2147483648 without a sign is refused by the range test
        // below.
        if (value > 2147483648LL) overflow = true;
    }
    // A value such as 4abc or 12.9 is no number: read as its leading digits it
    // would run another case, block or prime than the one typed.
    if (i < text.size()) throw std::invalid_argument("stoi: no conversion");
    if (negative) value = -value;
    if (overflow || value > 2147483647LL || value < -2147483648LL) throw std::out_of_range("stoi: out of range");
    return static_cast<std::int32_t>(value);
}

namespace {

// A value as it may be shown on a terminal: printable ASCII only (anything
// else becomes '?'), at most 40 bytes.
std::string shown(const std::string& text) {
    std::string s;
    for (std::size_t i = 0; i < text.size() && i < 40; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Works byte by byte, so a character that UTF-8 encodes in two bytes appears as two
        // question marks.
        s += c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '?';
    }
    return text.size() > 40 ? s + "..." : s;
}

}  // namespace

std::int32_t option_int32(const std::string& option, const std::string& value) {
    const std::string where = "\n  in the command line: " + option + " \"" + shown(value) + "\"";
    // Each error is raised again with its own type, so callers can still tell malformed text from
    // a number that does not fit.
    try {
        return parse_int32(value);
    } catch (const std::invalid_argument& e) {
        throw std::invalid_argument(e.what() + where + " is not a decimal integer");
    } catch (const std::out_of_range& e) {
        throw std::out_of_range(e.what() + where + " is not a 32-bit integer");
    }
}

void check_block_selection(const CurveConfig& config, const std::string& orbit, int epsilon) {
    if (orbit.empty()) {
        // Zero stands for an epsilon that was not given, so an explicit --epsilon 0 without
        // --orbit is accepted too.
        if (epsilon != 0) throw std::runtime_error("--epsilon requires --orbit");
        return;
    }
    const bool plus_minus_one = epsilon == -1 || epsilon == 1;
    // The edition decides which rule speaks first: on a pair without symmetry, --orbit with
    // epsilon 0 gets this message where the flag is set and the symmetry message below where it is
    // not.
    if (edition().epsilon_before_pair && !plus_minus_one)
        throw std::runtime_error("--orbit requires --epsilon -1 or 1");
    if (config.symmetry == Symmetry::none) throw std::runtime_error("--orbit requires a configured finite symmetry");
    if (!config.uses_epsilon) {
        if (epsilon != 0) throw std::runtime_error("the degree-one cyclic-character shards do not use --epsilon");
    } else if (!plus_minus_one) {
        throw std::runtime_error("--orbit requires --epsilon -1 or 1");
    }
}

const char* mode_name(Mode mode) {
    switch (mode) {
        case Mode::automatic: return "auto";
        case Mode::diagonal: return "diagonal";
        case Mode::full: return "full";
    }
    return "auto";
}

std::optional<Mode> mode_named(const std::string& name) {
    // Compares with the texts of mode_name, so reading and writing a mode share one spelling. The
    // match is exact, including case.
    for (const Mode mode : {Mode::automatic, Mode::diagonal, Mode::full})
        if (name == mode_name(mode)) return mode;
    return std::nullopt;
}

Flavour first_flavour(Mode mode) { return mode == Mode::full ? Flavour::full : Flavour::diagonal; }

void check_prime(int prime) {
    if (!is_prime(prime) || prime == 2 || prime == 3)
        throw std::runtime_error("prime must be a prime different from 2 and 3");
}

void check_case_bounds(int m, int t) {
    // Only upper bounds are tested, so the default -1 of an omitted --m or --t passes here.
    if (m > 20 || t > 3) throw std::runtime_error("this audited build is bounded by m<=20 and t<=3");
}

void check_run_rules(const Options& options, const CurveConfig& config) {
    check_mode_for_pair(config, options.mode);
    if (cubic_only_profile(options.profile) && !(config.d1 == 3 && config.d2 == 3))
        throw std::runtime_error(edition().cubic_only_message);
    if (!options.shard_prefix.empty() && options.all)
        throw std::runtime_error("--shard-prefix is intended for one --m/--t case");
}

bool has_diagonal_test(const CurveConfig& config) { return config.symmetry != Symmetry::none; }

void check_mode_for_pair(const CurveConfig& config, Mode mode) {
    if (!has_diagonal_test(config) && mode != Mode::full)
        throw std::runtime_error("unequal-degree cases require --mode full");
}

void read_options(int argc, char** argv, void (*usage)(std::ostream&), void (*version)(std::ostream&),
                  const std::function<bool(const std::string& arg, const std::function<std::string()>& next)>& handle) {
    int i = 1;
    // Shares i with the loop below: for --m 7 at positions 1 and 2, next moves i to 2 and returns
    // 7, and the loop goes on at 3.
    const std::function<std::string()> next = [&]() -> std::string {
        ++i;
        if (i >= argc) throw std::runtime_error("missing option value");
        // The argument is returned whatever it looks like, so --orbit --all makes "--all" the
        // orbit and does not set the all option.
        return argv[i];
    };
    for (; i < argc; ++i) {
        const std::string arg = argv[i];
        // Acted on as soon as it is reached: an unknown option before it still raises its error,
        // while arguments after it are not read.
        if (arg == "--help" || arg == "-h" || arg == "--version") {
            if (arg == "--version")
                version(std::cout);
            else
                usage(std::cout);
            // Must come before the exit, so that a failed write can still raise its error instead
            // of ending with status 0.
            finish_standard_output();
            std::exit(0);
        }
        if (!handle(arg, next)) throw std::runtime_error("unknown option: " + arg);
    }
}

void usage(std::ostream& out) { out << edition().usage; }

void version(std::ostream& out) {
    out << "ostrel " << FV_PROJECT_VERSION << " (edition " << edition().name << ", certificate version "
        << edition().version << ")\n";
}

bool known_profile(const std::string& name) {
    for (const ProfileText& p : edition().profiles)
        if (p.name == name) return true;
    return false;
}

Options parse_options(int argc, char** argv) {
    Options o;
    // Kept as text until the checks, so a bad mode name is reported after a bad prime; when --mode
    // is repeated, the last one counts.
    std::string mode = mode_name(o.mode);
    read_options(argc, argv, usage, version, [&](const std::string& arg, const std::function<std::string()>& next) {
        if (arg == "--m")
            o.m = option_int32(arg, next());
        else if (arg == "--t")
            o.t = option_int32(arg, next());
        else if (arg == "--all")
            o.all = true;
        else if (arg == "--jobs")
            o.jobs = option_int32(arg, next());
        else if (arg == "--prime")
            o.prime = option_int32(arg, next());
        else if (arg == "--orbit")
            o.orbit = next();
        else if (arg == "--degrees") {
            // Takes two arguments in separate statements, which fixes their order: --degrees 3 4
            // sets d1 to 3 and d2 to 4.
            o.d1 = option_int32(arg, next());
            o.d2 = option_int32(arg, next());
        } else if (arg == "--epsilon")
            o.epsilon = option_int32(arg, next());
        else if (arg == "--self-test")
            o.self_test = true;
        else if (arg == "--all-explicit")
            o.all = o.all_explicit = true;
        else if (arg == "--full-certificate")
            o.list_pivot_rows = true;
        else if (arg == "--mode")
            mode = next();
        else if (arg == "--profile")
            o.profile = next();
        else if (arg == "--estimate-only")
            o.estimate_only = true;
        else if (arg == "--list-shards")
            o.list_shards = true;
        else if (arg == "--certificate")
            o.certificate = next();
        else if (arg == "--report")
            o.report = next();
        else if (arg == "--shard-prefix")
            o.shard_prefix = next();
        else if (arg == "--resume")
            o.resume = true;
        else
            return false;
        return true;
    });
    // The rules in this order; the first that fails gives the message.
    check_prime(o.prime);
    const std::optional<Mode> named = mode_named(mode);
    if (!named) throw std::runtime_error("mode must be auto, diagonal, or full");
    o.mode = *named;
    if (!known_profile(o.profile)) throw std::runtime_error(edition().profile_message);
    if (o.jobs < 1) throw std::runtime_error("jobs must be positive");
    if (o.jobs > MAX_JOBS) throw std::runtime_error("jobs must be at most " + std::to_string(MAX_JOBS));
    if (!supported_pair(o.d1, o.d2)) throw std::runtime_error(edition().pairs_message);
    // Comes after the supported_pair check, so a configuration is built only for a pair that this
    // edition accepts.
    check_block_selection(curve_config(o.d1, o.d2), o.orbit, o.epsilon);
    check_case_bounds(o.m, o.t);
    return o;
}

}  // namespace fv
