// The standard descriptors of the verifier, the identity checker and the
// tools, which keep apart from the solver's code and so share this one header
// instead of linking anything.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace fv_common {

// Puts /dev/null, opened for reading only, on each closed descriptor 0, 1 and
// 2, so that a file opened later cannot take one of their numbers and a write
// meant for a closed stream fails (and is reported) instead of going to that
// file. Call before anything is opened. False when that is impossible.
inline bool open_standard_descriptors() {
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

}  // namespace fv_common
