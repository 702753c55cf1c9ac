// How much memory this process may use, as the fast engines' budget needs it.
#pragma once

#include <cstddef>

namespace fv {

// The lowest of: the machine's physical memory; the memory limit of every
// control group this process belongs to, at every level of a nested group,
// under version 2 and version 1 alike; and the address space left under its
// address-space limit (RLIMIT_AS). Never fails; without any limit the
// physical memory. The control groups are read by control_group_limit
// (control_group.hpp).
std::size_t memory_available();

// The address space this process takes up now (VmSize); 0 when it cannot be
// read. Allocates nothing.
std::size_t address_space_in_use();

// The address-space limit of this process (RLIMIT_AS); SIZE_MAX for none.
std::size_t address_space_limit();

}  // namespace fv
