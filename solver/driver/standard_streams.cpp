/*
 * Turns failures of the standard streams into exceptions.
 */
#include "driver/standard_streams.hpp"

#include <iostream>
#include <stdexcept>

#include "standard_descriptors.hpp"

namespace fv {

void open_standard_descriptors() {
    if (!fv_common::open_standard_descriptors())
        throw std::runtime_error("cannot open /dev/null for a closed standard stream");
}

void finish_standard_output() {
    // flush() returns the stream, which also tests false when an earlier write had failed.
    if (!std::cout.flush()) throw std::runtime_error("cannot write standard output");
}

}  // namespace fv
