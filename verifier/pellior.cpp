// pellior: decides whether a set of certificate files covers every block that
// a finite-range profile requires for one degree pair, each proved by the full
// matrix with full rank and recorded with consistent fingerprints.
//
// Status 0 when verified, 1 when blocks are missing, 2 for the usage text and
// for every error.

#include <iostream>
#include <string>
#include <vector>

#include "pellior_run.hpp"
#include "standard_descriptors.hpp"

int main(int argc, char** argv) {
    if (!fv_common::open_standard_descriptors()) {
        std::cerr << "ERROR: cannot open /dev/null for a closed standard stream\n";
        return 2;
    }
    return run_pellior(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
