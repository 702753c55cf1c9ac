// The control-group reader: the memory limits that the control groups of
// this process set, read from the texts of /proc/self/cgroup and
// /proc/self/mountinfo.
#pragma once

#include <cstddef>
#include <string>

namespace fv {

// The lowest memory limit of the control groups named by `membership` (the
// text of /proc/self/cgroup) through the mounts listed in `mounts` (the text
// of /proc/self/mountinfo): memory.max of version 2, memory.limit_in_bytes of
// version 1, read in the process's own group and in every group above it up
// to the mount's root. Paths are read below `root` (empty: the real file
// system). SIZE_MAX when no group sets a limit.
std::size_t control_group_limit(const std::string& membership, const std::string& mounts, const std::string& root = "");

}  // namespace fv
