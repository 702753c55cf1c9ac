/*
 * Pins down which (m,t) cases a finite-range profile selects and the texts that describe it. Case
 * lists come from the same selection call the planner uses, fed by options that ask for all cases,
 * and are compared with literal lists, digit strings or counts. The remaining tests call the
 * profile functions directly for single twists, maxima, range descriptions, summaries and
 * warnings. An unknown profile name is expected to throw in the arithmetic but to fall back to the
 * baseline wording in the descriptions.
 */
#include "driver/profiles.hpp"
#include "driver/selection.hpp"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

namespace {

// With explicit_twists off, the (3,3) profiles give one case per m at its smallest t; with it on,
// they give every t from that minimum up to 3. The options leave m and t at their defaults.
fv::CaseList all_cases(const std::string& profile, bool explicit_twists, int d1 = 3, int d2 = 3) {
    fv::Options o;
    o.all = true;
    o.all_explicit = explicit_twists;
    o.profile = profile;
    return fv::selected_cases(o, fv::curve_config(d1, d2));
}

// t_min per m, compressed as "t for m = 1 .. max_m".
std::string twists(const fv::CaseList& cases) {
    std::string s;
    for (const auto& [m, t] : cases) s += std::to_string(t);
    return s;
}

TEST(Profiles, MinimalTwistLists) {
    EXPECT_EQ(all_cases("baseline", false), (fv::CaseList{{1, 1},
                                                          {2, 1},
                                                          {3, 1},
                                                          {4, 1},
                                                          {5, 2},
                                                          {6, 2},
                                                          {7, 2},
                                                          {8, 2},
                                                          {9, 3},
                                                          {10, 3},
                                                          {11, 3},
                                                          {12, 3}}));
    // From t=ceil((m+1)/5): m=4 gives 1, m=5 gives ceil(6/5)=2, and m=10 gives ceil(11/5)=3. The
    // other strings follow in the same way with divisors 6 and 7.
    EXPECT_EQ(twists(all_cases("qvx57", false)), "11112222233333");
    EXPECT_EQ(all_cases("qvx38", false), all_cases("qvx57", false));
    EXPECT_EQ(twists(all_cases("qvx23", false)), "11111222222333333");
    EXPECT_EQ(twists(all_cases("qvx27", false)), "11111122222223333333");
    for (const auto* name : {"baseline", "qvx57", "qvx38", "qvx23", "qvx27"}) {
        const fv::CaseList cases = all_cases(name, false);
        // The digit strings above drop m, so this checks that m runs from 1 upward without gaps or
        // repeats.
        for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(cases[i].first, static_cast<int>(i) + 1);
        EXPECT_EQ(cases.back().second, 3) << name;
    }
}

// Each m contributes 4 - t_min cases. Baseline has four values of m at each minimum 1, 2 and 3, so
// 4*3 + 4*2 + 4*1 = 24; qvx57 gives 4*3 + 5*2 + 5*1 = 27. Cases are ordered by m first, then by t.
TEST(Profiles, ExplicitTwists) {
    EXPECT_EQ(all_cases("baseline", true).size(), 24u);
    EXPECT_EQ(all_cases("qvx38", true).size(), 27u);
    EXPECT_EQ(all_cases("qvx23", true).size(), 33u);
    EXPECT_EQ(all_cases("qvx27", true).size(), 39u);
    const fv::CaseList q = all_cases("qvx57", true);
    ASSERT_EQ(q.size(), 27u);
    EXPECT_EQ(q[0], (std::pair<int, int>{1, 1}));
    EXPECT_EQ(q[1], (std::pair<int, int>{1, 2}));
    EXPECT_EQ(q[2], (std::pair<int, int>{1, 3}));
    EXPECT_EQ(q[3], (std::pair<int, int>{2, 1}));
    EXPECT_EQ(q.back(), (std::pair<int, int>{14, 3}));
}

TEST(Profiles, OtherPairsAndSingleCases) {
    const fv::CaseList six{{3, 2}, {4, 2}, {5, 2}, {6, 3}, {7, 3}, {8, 3}};
    EXPECT_EQ(all_cases("baseline", false, 2, 5), six);
    // Asking for explicit twists adds nothing for this pair, and (8,1) selects the same list as
    // (2,5).
    EXPECT_EQ(all_cases("baseline", true, 8, 1), six);
    EXPECT_EQ(all_cases("baseline", false, 1, 9), (fv::CaseList{{3, 3}, {4, 3}}));
    EXPECT_EQ(all_cases("baseline", false, 6, 2), (fv::CaseList{{3, 3}}));
    EXPECT_EQ(all_cases("baseline", false, 3, 4), (fv::CaseList{{3, 3}}));
    // Without all, the given pair is taken as it is, even though t=1 lies below the baseline
    // minimum ceil(7/4)=2.
    fv::Options o;
    o.m = 7;
    o.t = 1;
    EXPECT_EQ(fv::selected_cases(o, fv::curve_config(3, 3)), (fv::CaseList{{7, 1}}));
}

TEST(Profiles, ArithmeticAndUnknownNames) {
    // 13 and 14 sit on either side of a step: ceil(14/7)=2, but ceil(15/7)=3.
    EXPECT_EQ(fv::cubic_profile_twist("qvx27", 13), 2);
    EXPECT_EQ(fv::cubic_profile_twist("qvx27", 14), 3);
    EXPECT_EQ(fv::cubic_profile_maximum("qvx23"), 17);
    EXPECT_TRUE(fv::cubic_only_profile("qvx57"));
    EXPECT_FALSE(fv::cubic_only_profile("baseline"));
    // Unary plus turns each captureless lambda into a plain function pointer, so the braced list
    // has one element type. ADD_FAILURE is reached only if the call returns without throwing.
    for (auto f : {+[] { fv::cubic_profile_maximum("qvx99"); }, +[] { fv::cubic_profile_twist("", 3); }}) {
        try {
            f();
            ADD_FAILURE();
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()).rfind("unknown finite-range profile: ", 0), 0u);
        }
    }
}

// The alias qvx38 has a range text of its own but shares the qvx57 summary. For pairs other than
// (3,3) the description spells out the same cases that the selection tests above expect.
TEST(Profiles, RangeDescriptionsAndSummaries) {
    const fv::CurveConfig cubic = fv::curve_config(3, 3);
    const struct {
        const char* profile;
        const char* range;
        const char* summary;
    } rows[] = {
        {"baseline", "minimal twists t=ceil(m/4), 1<=m<=12", "All 12 baseline minimal-twist cases vanished."},
        {"qvx57", "QVX-57 profile: t=ceil((m+1)/5), 1<=m<=14", "All 14 QVX-57 minimal-twist cases vanished."},
        {"qvx38", "historical qvx38 alias of QVX-57: t=ceil((m+1)/5), 1<=m<=14",
         "All 14 QVX-57 minimal-twist cases vanished."},
        {"qvx23", "QVX-23 profile: t=ceil((m+1)/6), 1<=m<=17", "All 17 QVX-23 minimal-twist cases vanished."},
        {"qvx27", "QVX-27 frontier profile: t=ceil((m+1)/7), 1<=m<=20",
         "All 20 QVX-27 frontier minimal-twist cases vanished."},
        {"other", "minimal twists t=ceil(m/4), 1<=m<=12", "All 12 baseline minimal-twist cases vanished."},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(fv::finite_range_description(cubic, r.profile), r.range);
        EXPECT_EQ(fv::profile_summary(r.profile), r.summary);
    }
    EXPECT_EQ(fv::finite_range_description(fv::curve_config(8, 1), "baseline"),
              "(m,t)=(3,2),(4,2),(5,2),(6,3),(7,3),(8,3)");
    EXPECT_EQ(fv::finite_range_description(fv::curve_config(2, 5), "baseline"),
              "(m,t)=(3,2),(4,2),(5,2),(6,3),(7,3),(8,3)");
    EXPECT_EQ(fv::finite_range_description(fv::curve_config(1, 9), "baseline"), "(m,t)=(3,3),(4,3)");
    EXPECT_EQ(fv::finite_range_description(fv::curve_config(3, 4), "baseline"), "(m,t)=(3,3)");
    EXPECT_EQ(fv::finite_range_description(fv::curve_config(2, 6), "baseline"), "(m,t)=(3,3)");
}

TEST(Profiles, Warnings) {
    const struct {
        const char* profile;
        const char* text;
    } rows[] = {
        {"qvx38",
         "WARNING: --profile qvx38 is a historical compatibility alias of --profile qvx57; both enumerate the same 14 "
         "cases and 168 symmetry shards.\n"},
        {"qvx23", "WARNING: --profile qvx23 is a historical intermediate profile retained for reproducibility.\n"},
        {"baseline", ""},
        {"qvx57", ""},
        {"qvx27", ""},
    };
    for (const auto& r : rows) {
        std::ostringstream captured;
        // std::cerr is redirected into the string stream and must get its own buffer back before
        // the iteration ends, because captured is destroyed there and cerr would be left pointing
        // at a dead buffer.
        std::streambuf* saved = std::cerr.rdbuf(captured.rdbuf());
        fv::warn_legacy_profile(r.profile);
        std::cerr.rdbuf(saved);
        EXPECT_EQ(captured.str(), r.text) << r.profile;
    }
}

}  // namespace
