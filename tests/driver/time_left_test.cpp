// The time left of a proving run: the block work model, the estimate at the
// run's own pace against a recorded run, and the duration texts.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driver/time_left.hpp"

namespace {

TEST(TimeLeft, BlockWorkIsColumnsToThePower2Point1) {
    EXPECT_DOUBLE_EQ(fv::block_work(1), 1.0);
    EXPECT_NEAR(fv::block_work(1000), std::pow(10.0, 6.3), 1e-6 * std::pow(10.0, 6.3));
    // Twice the columns, 2^2.1 = 4.287 times the work.
    EXPECT_NEAR(fv::block_work(20000) / fv::block_work(10000), std::pow(2.0, 2.1), 1e-9);
    EXPECT_NEAR(std::pow(2.0, 2.1), 4.2871, 1e-4);
}

TEST(TimeLeft, RemainingWorkAtThePaceSoFar) {
    EXPECT_DOUBLE_EQ(*fv::time_left(10.0, 25.0, 100.0, 3), 30.0);
    EXPECT_DOUBLE_EQ(*fv::time_left(90.0, 1.0, 100.0, 5), 8910.0);
    // Nothing said before three blocks, before 1% of the work, or after the last block.
    EXPECT_FALSE(fv::time_left(10.0, 50.0, 100.0, 2));
    EXPECT_FALSE(fv::time_left(10.0, 0.99, 100.0, 40));
    EXPECT_FALSE(fv::time_left(10.0, 0.0, 0.0, 3));
    EXPECT_FALSE(fv::time_left(10.0, 100.0, 100.0, 12));
}

struct Finished {
    double seconds;
    std::int64_t columns;
};

// One line per block of a whole qvx23 run (--mode full --jobs 6), in the
// order the blocks finished: seconds since the start, m, orbit, epsilon,
// columns.
std::vector<Finished> recorded_run() {
    std::ifstream in(FV_SOURCE_DIR "/tests/driver/data/qvx23_blocks.txt");
    std::vector<Finished> blocks;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        Finished f{};
        int m = 0, epsilon = 0;
        std::string orbit;
        fields >> f.seconds >> m >> orbit >> epsilon >> f.columns;
        blocks.push_back(f);
    }
    return blocks;
}

TEST(TimeLeft, WithinAFactorOfTwoAtAQuarterHalfAndThreeQuartersOfARecordedRun) {
    const std::vector<Finished> run = recorded_run();
    ASSERT_EQ(run.size(), 17u * 12);
    double total = 0;
    for (const Finished& b : run) total += fv::block_work(b.columns);
    const double end = run.back().seconds;
    for (const double share : {0.25, 0.5, 0.75}) {
        const double now = share * end;
        double done = 0;
        std::size_t count = 0;
        for (const Finished& b : run)
            if (b.seconds <= now) {
                done += fv::block_work(b.columns);
                ++count;
            }
        const auto left = fv::time_left(now, done, total, count);
        ASSERT_TRUE(left) << share;
        const double truth = end - now;
        EXPECT_LT(*left, 2 * truth) << "at " << share << " of the run";
        EXPECT_GT(*left, truth / 2) << "at " << share << " of the run";
    }
    // The first three blocks (m = 1, a few columns each) give no estimate.
    double first = 0;
    for (std::size_t i = 0; i < 3; ++i) first += fv::block_work(run[i].columns);
    EXPECT_FALSE(fv::time_left(run[2].seconds, first, total, 3));
}

TEST(TimeLeft, DurationTexts) {
    const struct {
        double seconds;
        const char* text;
    } cases[] = {{0, "0s"},          {12.4, "12s"},      {59.6, "1m00s"},      {185, "3m05s"},
                 {3599.4, "59m59s"}, {3725, "1h02m05s"}, {36000, "10h00m00s"}, {-3, "0s"}};
    for (const auto& c : cases) EXPECT_EQ(fv::duration_text(c.seconds), c.text) << c.seconds;
}

}  // namespace
