#include "driver/standard_streams.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <stdexcept>

namespace fv {

void open_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor, which is fd itself once the lower ones are open.
        const int null = open("/dev/null", O_RDONLY);
        if (null == fd) continue;
        const bool placed = null >= 0 && dup2(null, fd) == fd;
        if (null >= 0) close(null);
        if (!placed) throw std::runtime_error("cannot open /dev/null for a closed standard stream");
    }
}

void finish_standard_output() {
    if (!std::cout.flush()) throw std::runtime_error("cannot write standard output");
}

}  // namespace fv
