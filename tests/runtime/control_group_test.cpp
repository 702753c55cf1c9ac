#include "runtime/control_group.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <limits>
#include <string>

#include "support/process.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t NONE = std::numeric_limits<std::size_t>::max();
constexpr std::size_t MIB = 1 << 20;

// Writes value into the limit file `file` of directory dir below root.
void limit(const fvtest::ScratchDir& root, const std::string& dir, const std::string& file, const std::string& value) {
    fs::create_directories(root.path().string() + dir);
    fvtest::write_file(root.path().string() + dir + "/" + file, value + "\n");
}

const std::string V2_MOUNT = "30 23 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw,nsdelegate\n";
// A machine with version 1 controllers and the version 2 hierarchy beside them.
const std::string V1_MOUNTS =
    "32 23 0:29 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
    "33 32 0:30 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n"
    "36 32 0:33 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"
    "42 32 0:39 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";

TEST(ControlGroup, Version2NestedGroupsGiveTheLowestLimitOnTheWayUp) {
    fvtest::ScratchDir root;
    limit(root, "/sys/fs/cgroup/user", "memory.max", "max");
    limit(root, "/sys/fs/cgroup/user/job", "memory.max", std::to_string(500 * MIB));
    limit(root, "/sys/fs/cgroup/user/job/step", "memory.max", "max");
    EXPECT_EQ(fv::control_group_limit("0::/user/job/step\n", V2_MOUNT, root.path()), 500 * MIB);
    // The group's own limit counts when it is the lowest.
    limit(root, "/sys/fs/cgroup/user/job/step", "memory.max", std::to_string(200 * MIB));
    EXPECT_EQ(fv::control_group_limit("0::/user/job/step\n", V2_MOUNT, root.path()), 200 * MIB);
    // A group that sets none anywhere, as in the root group.
    EXPECT_EQ(fv::control_group_limit("0::/\n", V2_MOUNT, root.path()), NONE);
}

TEST(ControlGroup, Version1MemoryControllerIsReadThroughItsOwnMount) {
    fvtest::ScratchDir root;
    const std::string group = "/sys/fs/cgroup/memory/process_api/42";
    limit(root, "/sys/fs/cgroup/memory", "memory.limit_in_bytes", "9223372036854771712");  // none
    limit(root, "/sys/fs/cgroup/memory/process_api", "memory.limit_in_bytes", std::to_string(300 * MIB));
    limit(root, group, "memory.limit_in_bytes", "9223372036854771712");
    const std::string membership = "9:name=systemd:/\n4:memory:/process_api/42\n3:cpu,cpuacct:/\n0::/\n";
    EXPECT_EQ(fv::control_group_limit(membership, V1_MOUNTS, root.path()), 300 * MIB);
    // The controller may share its hierarchy with others.
    const std::string shared = "36 32 0:33 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory,hugetlb\n";
    EXPECT_EQ(fv::control_group_limit("4:hugetlb,memory:/process_api/42\n", shared, root.path()), 300 * MIB);
    // Without the memory controller's mount nothing can be read.
    EXPECT_EQ(fv::control_group_limit(membership, V2_MOUNT, root.path()), NONE);
}

TEST(ControlGroup, AMountShowingAGroupAsItsRootIsReadFromThere) {
    fvtest::ScratchDir root;
    // A container that sees its own group at the mount point.
    limit(root, "/sys/fs/cgroup", "memory.max", std::to_string(1024 * MIB));
    const std::string container = "30 23 0:26 /docker/abc /sys/fs/cgroup ro - cgroup2 cgroup2 rw\n";
    EXPECT_EQ(fv::control_group_limit("0::/docker/abc\n", container, root.path()), 1024 * MIB);
    EXPECT_EQ(fv::control_group_limit("0::/docker/abc/inner\n", container, root.path()), 1024 * MIB);
    // A group outside what the mount shows: the mount point's own limit.
    EXPECT_EQ(fv::control_group_limit("0::/other\n", container, root.path()), 1024 * MIB);
    // Blanks in a mount point are written as \040.
    limit(root, "/cg roup", "memory.max", std::to_string(64 * MIB));
    EXPECT_EQ(fv::control_group_limit("0::/\n", "30 23 0:26 / /cg\\040roup rw - cgroup2 cgroup2 rw\n", root.path()),
              64 * MIB);
}

}  // namespace
