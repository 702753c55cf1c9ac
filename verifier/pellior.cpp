// pellior: decides whether a set of certificate files covers every block that
// a finite-range profile requires for one degree pair, each proved by the full
// matrix with full rank and recorded with consistent fingerprints.
//
// Status 0 when verified, 1 when blocks are missing, 2 for the usage text and
// for every error.

#include <algorithm>
#include <cstddef>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "certificate_set.hpp"
#include "required_set.hpp"

namespace {

const char* const USAGE = "Usage: pellior --degrees D1 D2 [--profile baseline|qvx57|qvx27|qvx38|qvx23] FILE...\n";

// A degree as the standard decimal conversion reads it, with messages that do
// not depend on the library's wording.
int degree_argument(const std::string& text) {
    try {
        return std::stoi(text);
    } catch (const std::invalid_argument&) {
        throw std::invalid_argument("stoi: no conversion");
    } catch (const std::out_of_range&) {
        throw std::out_of_range("stoi: out of range");
    }
}

int run(const std::vector<std::string>& args) {
    if (args.size() < 4 || args[0] != "--degrees") {
        std::cerr << USAGE;
        return 2;
    }
    const int d1 = degree_argument(args[1]);
    const int d2 = degree_argument(args[2]);
    std::string profile = "baseline";
    std::size_t first_file = 3;
    if (args[3] == "--profile") {
        if (args.size() < 6) throw std::runtime_error("missing profile or certificate file");
        profile = args[4];
        first_file = 5;
    }
    if (!known_profile(profile)) throw std::runtime_error("invalid profile");
    const int dmin = std::min(d1, d2), dmax = std::max(d1, d2);
    const bool cubic = dmin == 3 && dmax == 3;
    if (profile != "baseline" && !cubic) throw std::runtime_error("non-baseline profiles are cubic-only");
    if (cubic && profile == "qvx38")
        std::cerr << "WARNING: qvx38 is a historical exact alias of qvx57 (168 required shards).\n";
    if (cubic && profile == "qvx23")
        std::cerr << "WARNING: qvx23 is a historical intermediate profile retained for reproducibility.\n";

    CertificateSet set(dmin, dmax, required_set(dmin, dmax, profile));
    for (std::size_t i = first_file; i < args.size(); ++i) set.read_file(args[i]);
    return set.decide(std::cout, std::cerr);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& e) {
        std::cerr << "ERROR: " << e.what() << "\n";
        return 2;
    } catch (...) {
        std::cerr << "ERROR: unknown failure\n";
        return 2;
    }
}
