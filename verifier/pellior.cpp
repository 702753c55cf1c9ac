// pellior: decides whether a set of certificate files covers every block that
// a finite-range profile requires for one degree pair, each proved by the full
// matrix with full rank and recorded with consistent fingerprints.
//
// Status 0 when verified, 1 when blocks are missing, 2 for the usage text and
// for every error.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <string>
#include <vector>

#include "pellior_run.hpp"

namespace {

// Puts /dev/null, opened for reading only, on each closed descriptor 0, 1 and
// 2, so that a certificate opened later cannot take one of their numbers and
// writes meant for a closed stream fail (and are reported) instead. False
// when that is impossible.
bool open_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int null = open("/dev/null", O_RDONLY);  // the lowest free number: fd itself
        if (null == fd) continue;
        const bool placed = null >= 0 && dup2(null, fd) == fd;
        if (null >= 0) close(null);
        if (!placed) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (!open_standard_descriptors()) {
        std::cerr << "ERROR: cannot open /dev/null for a closed standard stream\n";
        return 2;
    }
    return run_pellior(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
