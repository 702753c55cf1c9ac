// tessant: checks the tangency and curvature identities in exact rational
// arithmetic. It takes no input; command-line arguments are ignored, except
// --help, -h and --version as the first one. Status 0 with one line on
// standard output when every identity holds, status 1 with one line on
// standard error at the first failure of any kind, status 2 with an "ERROR:"
// line when standard output cannot be written.
#include <iostream>
#include <string>

#include "identities.hpp"
#include "standard_descriptors.hpp"
#include "version.hpp"

namespace {

using tessant::PASS_LINE;
using tessant::run_identity_checks;

const char* const USAGE =
    "Usage: tessant\n"
    "Checks the tangency and curvature identities in exact rational arithmetic; takes no input.\n";

// The status once text is on standard output: 2 with an "ERROR:" line when
// it cannot be written, since the result would then reach no one.
int written(int status) {
    if (std::cout.flush()) return status;
    std::cerr << "ERROR: cannot write standard output\n";
    return 2;
}

int run_checks() {
    try {
        run_identity_checks();
        std::cout << PASS_LINE;
        return written(0);
    } catch (const std::exception& e) {
        std::cerr << "O3 IDENTITY CHECK FAILED: " << e.what() << '\n';
    } catch (...) {
        std::cerr << "O3 IDENTITY CHECK FAILED: unknown error\n";
    }
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (!fv_common::open_standard_descriptors()) {
        std::cerr << "ERROR: cannot open /dev/null for a closed standard stream\n";
        return 2;
    }
    const std::string first = argc > 1 ? argv[1] : "";
    if (first == "--help" || first == "-h") {
        std::cout << USAGE;
        return written(0);
    }
    if (first == "--version") {
        std::cout << "tessant " << FV_PROJECT_VERSION << "\n";
        return written(0);
    }
    return run_checks();
}
