/*
 * Pins the order of Key and the contents of required_set for several degree pairs and profile
 * names. The order test walks a hand-sorted list, while the others probe the returned std::set for
 * chosen keys, its size or its ends. That set sorts by the same operator<, so the checks on its
 * first and last elements rest on the order being right.
 */
#include "verifier/required_set.hpp"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

TEST(RequiredSet, KeyOrderIsMThenTThenBytewiseOrbitThenSignedEpsilon) {
    // Listed in the expected order; each neighbour pair differs in the field that decides.
    // clang-format off
    const std::vector<Key> ordered = {
        {-1, 9, "zz", 1},
        {1, -2, "zz", 1},
        {1, 1, "zz", 1},
        {1, 2, "", 1},
        {1, 2, "c", 1},
        {1, 2, "c1", -1},
        {1, 2, "c1", 0},
        {1, 2, "c1", 1},
        {1, 2, "c10", -1},
        {1, 2, "c2", -1},
        {1, 2, "z", -1},
        {1, 2, "\x7f", -1},
        {1, 2, "\x80", -1},  // a byte above 127 sorts after every ASCII byte
        {2, 0, "", 0},
    };
    // clang-format on
    for (std::size_t i = 0; i + 1 < ordered.size(); ++i) {
        // Both directions are tested, because a comparison that held neighbours equal would pass
        // the second check alone and make std::set drop one of them.
        EXPECT_TRUE(ordered[i] < ordered[i + 1]) << i;
        EXPECT_FALSE(ordered[i + 1] < ordered[i]) << i;
    }
    EXPECT_FALSE(ordered[3] < ordered[3]);
}

TEST(RequiredSet, CubicProfilesFollowTheirTwistRules) {
    // Probes a single orbit and epsilon, so a hit or a miss speaks for (m, t) at that one key
    // only.
    auto has = [](const std::set<Key>& s, int m, int t) { return s.count(Key{m, t, "00", -1}) == 1; };
    const auto baseline = required_set(3, 3, "baseline");
    EXPECT_TRUE(has(baseline, 4, 1) && has(baseline, 5, 2) && has(baseline, 8, 2) && has(baseline, 9, 3));
    EXPECT_FALSE(has(baseline, 9, 2) || has(baseline, 13, 4) || has(baseline, 13, 3));
    const auto qvx57 = required_set(3, 3, "qvx57");
    EXPECT_TRUE(has(qvx57, 9, 2) && has(qvx57, 10, 3) && has(qvx57, 14, 3));
    EXPECT_EQ(qvx57, required_set(3, 3, "qvx38"));
    const auto qvx23 = required_set(3, 3, "qvx23");
    // These probes lie on m = 6t - 1 and those for qvx27 below on m = 7t - 1: t = 3 gives 17 and
    // 20.
    EXPECT_TRUE(has(qvx23, 5, 1) && has(qvx23, 11, 2) && has(qvx23, 17, 3));
    const auto qvx27 = required_set(3, 3, "qvx27");
    EXPECT_TRUE(has(qvx27, 6, 1) && has(qvx27, 13, 2) && has(qvx27, 20, 3));
    EXPECT_EQ(qvx27.size(), 240u);
}

TEST(RequiredSet, OtherPairsAndUnsupportedPairs) {
    EXPECT_EQ(required_set(3, 4, "baseline"), (std::set<Key>{{3, 3, "all", 0}}));
    const auto line8 = required_set(1, 8, "baseline");
    EXPECT_EQ(line8.size(), 48u);
    EXPECT_EQ(line8.begin()->orbit, "c0");
    EXPECT_EQ(line8.rbegin()->orbit, "c7");
    EXPECT_EQ(line8.rbegin()->epsilon, 0);
    for (auto [a, b] : std::vector<std::pair<int, int>>{{4, 4}, {3, 5}, {1, 7}, {2, 4}, {0, 0}}) {
        try {
            required_set(a, b, "baseline");
            // Reached only when the call returned without throwing, so a pair that is quietly
            // accepted counts as a failure.
            ADD_FAILURE() << a << "," << b;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "unsupported degree pair");
        }
    }
}

}  // namespace
