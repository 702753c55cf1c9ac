/*
 * Pins the orbit tables and the rule that names an orbit. The table tests hand a complete list to
 * one helper, which compares size, order, both characters, the label and the name, so a reordered
 * table fails as well as a changed one.
 */
#include "basis/orbit.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Expected {
    int chi1;
    int chi2;
    std::string label;
};

// The size check returns from this helper only, before got is indexed past its end; the calling
// test goes on. Since name() is compared with the label too, a table entry must be named by its
// own label.
void expect_orbits(const std::vector<fv::Orbit>& got, const std::vector<Expected>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].chi1, want[i].chi1) << i;
        EXPECT_EQ(got[i].chi2, want[i].chi2) << i;
        EXPECT_EQ(got[i].label, want[i].label) << i;
        EXPECT_EQ(got[i].name(), want[i].label) << i;
    }
}

TEST(Orbit, NamePrefersLabelThenUnsplitThenDigits) {
    EXPECT_EQ((fv::Orbit{2, 1, ""}).name(), "21");
    EXPECT_EQ((fv::Orbit{0, 1, ""}).name(), "01");
    EXPECT_EQ((fv::Orbit{-1, -1, ""}).name(), "all");
    // A chi2 of -1 is enough for "all", even though chi1 is 3 here.
    EXPECT_EQ((fv::Orbit{3, -1, ""}).name(), "all");
    EXPECT_EQ((fv::Orbit{1, 1, "c1"}).name(), "c1");
    EXPECT_EQ((fv::Orbit{-1, -1, "x"}).name(), "x");
}

TEST(Orbit, CubicTable) {
    expect_orbits({fv::ORBITS.begin(), fv::ORBITS.end()},
                  {{0, 0, "00"}, {1, 1, "11"}, {2, 2, "22"}, {0, 1, "01"}, {0, 2, "02"}, {1, 2, "12"}});
}

// Each j is paired with n - j, the smaller one first and giving the label. For n = 6 this makes 0
// alone, 1 with 5, 2 with 4, and 3 alone, since 6 - 3 = 3: n / 2 + 1 = 4 orbits.
TEST(Orbit, CyclicOrbitsUnderNegation) {
    expect_orbits(fv::cyclic_orbits(1), {{0, 0, "c0"}});
    expect_orbits(fv::cyclic_orbits(2), {{0, 0, "c0"}, {1, 1, "c1"}});
    expect_orbits(fv::cyclic_orbits(5), {{0, 0, "c0"}, {1, 4, "c1"}, {2, 3, "c2"}});
    expect_orbits(fv::cyclic_orbits(6), {{0, 0, "c0"}, {1, 5, "c1"}, {2, 4, "c2"}, {3, 3, "c3"}});
}

// Characters are not paired under negation: n = 8 gives 8 entries with chi1 = chi2 = j, not the 5
// orbits that pairing would leave.
TEST(Orbit, CyclicCharacters) {
    std::vector<Expected> want;
    for (int j = 0; j < 8; ++j) want.push_back({j, j, std::string("c").append(std::to_string(j))});
    expect_orbits(fv::cyclic_characters(8), want);
}

}  // namespace
