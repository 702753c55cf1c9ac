// How much memory this process may use, as the fast engines' budget needs it.
#pragma once

#include <cstddef>
#include <string>

namespace fv {

// The lowest of: the machine's physical memory; the memory limit of every
// control group this process belongs to, at every level of a nested group,
// under version 2 and version 1 alike; and the address space left under its
// address-space limit (RLIMIT_AS). Never fails; without any limit the
// physical memory.
std::size_t memory_available();

// The address space this process takes up now (VmSize); 0 when it cannot be
// read. Allocates nothing.
std::size_t address_space_in_use();

// The address-space limit of this process (RLIMIT_AS); SIZE_MAX for none.
std::size_t address_space_limit();

// The lowest memory limit of the control groups named by `membership` (the
// text of /proc/self/cgroup) through the mounts listed in `mounts` (the text
// of /proc/self/mountinfo): memory.max of version 2, memory.limit_in_bytes of
// version 1, read in the process's own group and in every group above it up
// to the mount's root. Paths are read below `root` (empty: the real file
// system). SIZE_MAX when no group sets a limit.
std::size_t control_group_limit(const std::string& membership, const std::string& mounts,
                                const std::string& root = "");

}  // namespace fv
