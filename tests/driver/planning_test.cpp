/*
 * Checks what planning prints: shard command lines and the table of block-size estimates. Each
 * test sets up options or a case list, lets a small helper print into a string stream, and
 * compares the resulting lines with fixed text or counts. Shards go from options to curve
 * configuration to selected cases to printed commands, whereas estimates take their case list
 * directly and never pass through the selection. Degree pairs given in descending order are
 * expected back in ascending order.
 */
#include "driver/planning.hpp"

#include <gtest/gtest.h>

#include "support/arith.hpp"

#include <sstream>
#include <string>
#include <vector>

#include "basis/basis.hpp"
#include "driver/selection.hpp"

namespace {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // getline also returns a last line that lacks its newline, so the vector alone would hide an
    // unfinished ending. EXPECT is used because ASSERT cannot appear in a function that returns a
    // value.
    EXPECT_TRUE(text.empty() || text.back() == '\n');
    return lines;
}

fv::Options case_options(int d1, int d2, int m, int t) {
    fv::Options o;
    o.d1 = d1;
    o.d2 = d2;
    o.m = m;
    o.t = t;
    return o;
}

// The shard list as the program prints it, with the field's prime set from the options.
std::vector<std::string> shards(const fv::Options& o) {
    // Declared first, so it stays alive until configuration, case selection and printing are all
    // done.
    const fvtest::ModulusGuard prime(o.prime);
    const fv::CurveConfig config = fv::curve_config(o.d1, o.d2);
    std::ostringstream out;
    fv::print_shards(o, config, fv::selected_cases(o, config), out);
    return lines_of(out.str());
}

std::vector<std::string> estimates(int d1, int d2, const fv::CaseList& cases) {
    std::ostringstream out;
    fv::print_estimates(fv::curve_config(d1, d2), cases, out);
    return lines_of(out.str());
}

const char* const ESTIMATE_HEADER =
    "degree_pair,m,t,raw_variables,blocks,max_block_variables,max_layer_block_variables";

// Each count is cases times blocks per case. Baseline (3,3) has 12 cases of 12 blocks, hence 144,
// and qvx27 has 20 cases, hence 240. (2,5) gives 6 cases of 6 blocks, (1,8) 6 of 8, (1,9) 2 of 9,
// and (4,3) a single undivided case.
TEST(Shards, LineCountsOfEveryAllRun) {
    const struct {
        int d1, d2;
        const char* profile;
        size_t lines;
    } cases[] = {
        {3, 3, "baseline", 144}, {3, 3, "qvx57", 168},   {3, 3, "qvx38", 168},  {3, 3, "qvx23", 204},
        {3, 3, "qvx27", 240},    {2, 5, "baseline", 36}, {6, 2, "baseline", 8}, {1, 8, "baseline", 48},
        {1, 9, "baseline", 18},  {4, 3, "baseline", 1},
    };
    for (const auto& c : cases) {
        fv::Options o = case_options(c.d1, c.d2, -1, -1);
        o.all = true;
        o.profile = c.profile;
        const auto lines = shards(o);
        EXPECT_EQ(lines.size(), c.lines) << c.d1 << "," << c.d2 << " " << c.profile;
        // Limited to (3,3) because an unsplit pair prints no --profile at all. The trailing " --m
        // " fixes where the profile name ends.
        if (c.d1 == 3 && c.d2 == 3) {
            for (const auto& line : lines)
                EXPECT_NE(line.find(std::string(" --profile ") + c.profile + " --m "), std::string::npos) << line;
        }
    }
}

// Six orbits with two signs make 12 lines, with -1 before 1 inside an orbit, so index 11 is the
// last orbit, 12, with epsilon 1.
TEST(Shards, CubicCaseListsEveryBlockWhateverTheRunSelects) {
    fv::Options o = case_options(3, 3, 4, 1);
    o.mode = fv::Mode::diagonal;  // shards always prove with the full matrix
    o.orbit = "01";
    o.epsilon = 1;
    const auto lines = shards(o);
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(lines[0],
              "ostrel --degrees 3 3 --profile baseline --m 4 --t 1 --prime 5 --mode full --orbit 00 --epsilon -1 "
              "--shard-prefix SHARD");
    EXPECT_EQ(lines[1],
              "ostrel --degrees 3 3 --profile baseline --m 4 --t 1 --prime 5 --mode full --orbit 00 --epsilon 1 "
              "--shard-prefix SHARD");
    EXPECT_EQ(lines[11],
              "ostrel --degrees 3 3 --profile baseline --m 4 --t 1 --prime 5 --mode full --orbit 12 --epsilon 1 "
              "--shard-prefix SHARD");
}

TEST(Shards, CharacterBlocksHaveNoEpsilon) {
    fv::Options o = case_options(9, 1, 3, 3);
    o.prime = 13;
    const auto lines = shards(o);
    ASSERT_EQ(lines.size(), 9u);
    for (int j = 0; j < 9; ++j)
        EXPECT_EQ(lines[j], "ostrel --degrees 1 9 --profile baseline --m 3 --t 3 --prime 13 --mode full --orbit c" +
                                std::to_string(j) + " --shard-prefix SHARD");
}

// Two signs per orbit put orbit c1 with its second sign at index 2*1 + 1 = 3.
TEST(Shards, CyclicOrbitsWithEpsilon) {
    const auto lines = shards(case_options(5, 2, 3, 2));
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[3],
              "ostrel --degrees 2 5 --profile baseline --m 3 --t 2 --prime 5 --mode full --orbit c1 --epsilon 1 "
              "--shard-prefix SHARD");
}

TEST(Shards, UnsplitPairHasOneLine) {
    fv::Options o = case_options(3, 4, 3, 3);
    o.mode = fv::Mode::full;
    EXPECT_EQ(shards(o), (std::vector<std::string>{"ostrel --degrees 3 4 --m 3 --t 3 --prime 5 --mode full "
                                                   "--shard-prefix SHARD"}));
}

TEST(Estimates, UnsplitPair) {
    // raw_count takes m and the sum of the degrees, here 3 + 4 = 7. With one block, the raw count
    // is also the largest block and the largest layer.
    ASSERT_EQ(fv::raw_count(3, 7), 781);
    EXPECT_EQ(estimates(3, 4, {{3, 3}}), (std::vector<std::string>{ESTIMATE_HEADER, "3_4,3,3,781,1,781,781"}));
}

TEST(Estimates, CubicBlocks) {
    const auto lines = estimates(3, 3, {{1, 1}, {2, 1}, {4, 1}, {8, 2}, {12, 3}});
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], ESTIMATE_HEADER);
    // One layer at m = 1, 2: the largest layer is the largest block.
    EXPECT_EQ(lines[1], "3_3,1,1,42,12,6,6");
    EXPECT_EQ(lines[2], "3_3,2,1,198,12,26,26");
    // Several layers: the largest layer is smaller than the largest block.
    const char* prefixes[] = {"3_3,4,1,1265,12,156,", "3_3,8,2,11109,12,1303,", "3_3,12,3,44570,12,5141,"};
    const long blocks[] = {156, 1303, 5141};
    for (int i = 0; i < 3; ++i) {
        const std::string& line = lines[3 + i];
        // rfind at position 0 is a starts-with test. The prefix leaves out the last column, which
        // is only bounded from above by the block size.
        ASSERT_EQ(line.rfind(prefixes[i], 0), 0u) << line;
        const long layer = std::stol(line.substr(line.rfind(',') + 1));
        EXPECT_GT(layer, 0) << line;
        EXPECT_LT(layer, blocks[i]) << line;
    }
}

// The expected start is prefix, raw count and block count: (2,5) has degree sum 7, so it gives
// "2_5,3,2,781,6,". The blocks array runs parallel to cases.
TEST(Estimates, CyclicBlockCounts) {
    const struct {
        int d1, d2;
        const char* prefix;
    } cases[] = {{2, 5, "2_5,3,2,"}, {2, 6, "2_6,3,2,"}, {1, 8, "1_8,3,2,"}, {1, 9, "1_9,3,2,"}};
    const char* blocks[] = {",6,", ",8,", ",8,", ",9,"};
    for (int i = 0; i < 4; ++i) {
        const auto lines = estimates(cases[i].d1, cases[i].d2, {{3, 2}});
        ASSERT_EQ(lines.size(), 2u);
        const std::string raw = std::to_string(fv::raw_count(3, cases[i].d1 + cases[i].d2));
        EXPECT_EQ(lines[1].rfind(cases[i].prefix + raw + blocks[i], 0), 0u) << lines[1];
    }
}

TEST(Estimates, EmptyCaseListGivesTheHeaderOnly) {
    EXPECT_EQ(estimates(3, 3, {}), (std::vector<std::string>{ESTIMATE_HEADER}));
}

}  // namespace
