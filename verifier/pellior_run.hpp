// The verifier as a function: the arguments, the certificate files they name,
// and the verdict written to two streams, so that the program and in-process
// tests (the fuzz targets) run the very same code.
//
// Internal linkage: each includer gets its own copy.
#pragma once

#include <algorithm>
#include <cstddef>
#include <exception>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "certificate_set.hpp"
#include "position.hpp"
#include "required_set.hpp"
#include "version.hpp"

namespace {

inline const char* const USAGE =
    "Usage: pellior --degrees D1 D2 [--profile baseline|qvx57|qvx27|qvx38|qvx23] [--strict] FILE...\n";

// A degree as the standard decimal conversion reads it, with messages that do
// not depend on the library's wording; the digits must end the text, so that
// 3.9 or 3abc is no degree. `at` gets a note that names the value.
inline int degree_argument(const std::string& text, Position& at) {
    at.note = "--degrees \"" + shown(text) + "\" is not a decimal integer";
    std::size_t end = 0;
    int value = 0;
    try {
        value = std::stoi(text, &end);
    } catch (const std::invalid_argument&) {
        throw std::invalid_argument("stoi: no conversion");
    } catch (const std::out_of_range&) {
        at.note = "--degrees \"" + shown(text) + "\" is not a 32-bit integer";
        throw std::out_of_range("stoi: out of range");
    }
    if (end != text.size()) throw std::invalid_argument("stoi: no conversion");
    at.note.clear();
    return value;
}

// The checks of the command line, the files and the verdict; raises every
// error, with `at` saying where it happened.
inline int judge(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, Position& at) {
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
        out << USAGE;
        return 0;
    }
    if (!args.empty() && args[0] == "--version") {
        out << "pellior " << FV_PROJECT_VERSION << "\n";
        return 0;
    }
    if (args.size() < 4 || args[0] != "--degrees") {
        err << USAGE;
        return 2;
    }
    const int d1 = degree_argument(args[1], at);
    const int d2 = degree_argument(args[2], at);
    // Then --profile NAME and --strict, in either order, before the files.
    std::string profile = "baseline";
    std::size_t first_file = 3;
    bool strict = args[first_file] == "--strict";
    if (strict) ++first_file;
    if (first_file < args.size() && args[first_file] == "--profile") {
        if (args.size() < first_file + 3) throw std::runtime_error("missing profile or certificate file");
        profile = args[first_file + 1];
        first_file += 2;
    }
    if (!strict && first_file < args.size() && args[first_file] == "--strict") {
        strict = true;
        ++first_file;
    }
    if (first_file >= args.size()) throw std::runtime_error("missing certificate file");
    if (!known_profile(profile)) throw std::runtime_error("invalid profile");
    const int dmin = std::min(d1, d2), dmax = std::max(d1, d2);
    const bool cubic = dmin == 3 && dmax == 3;
    if (profile != "baseline" && !cubic) throw std::runtime_error("non-baseline profiles are cubic-only");
    if (cubic && profile == "qvx38")
        err << "WARNING: qvx38 is a historical exact alias of qvx57 (168 required shards).\n";
    if (cubic && profile == "qvx23")
        err << "WARNING: qvx23 is a historical intermediate profile retained for reproducibility.\n";

    CertificateSet set(dmin, dmax, required_set(dmin, dmax, profile), at, strict);
    for (std::size_t i = first_file; i < args.size(); ++i) {
        // Lines that are skipped are said, so that a wrong file (a report, a
        // set re-serialised with other spacing) does not pass in silence.
        const FileLines lines = set.read_file(args[i]);
        if (lines.other_lines > 0)
            err << "WARNING: " << args[i] << ": " << lines.other_lines
                << " non-empty line(s) skipped, not run headers or case lines\n";
        if (lines.certificate_lines == 0) err << "WARNING: " << args[i] << " holds no certificate line\n";
    }
    return set.decide(out, err);
}

// The whole program on the arguments after the program name, writing to out
// and err what pellior writes to standard output and standard error; returns
// the exit status. Every error becomes "ERROR: " + message on err, followed
// by one line that says where (where_line), and status 2; also "cannot write
// standard output" when out fails: a verdict that reaches no one is not a
// success.
inline int run_pellior(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    Position at;
    try {
        const int status = judge(args, out, err, at);
        if (!out.flush()) {
            at = Position{"standard output"};
            throw std::runtime_error("cannot write standard output");
        }
        return status;
    } catch (const std::exception& e) {
        err << "ERROR: " << e.what() << "\n" << where_line(at);
    } catch (...) {
        err << "ERROR: unknown failure\n" << where_line(at);
    }
    return 2;
}

}  // namespace
