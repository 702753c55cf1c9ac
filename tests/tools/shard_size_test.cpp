// The shard sizes the sharded-run commands request resources from: column
// counts read from shard lines agree with the solver's own estimate table,
// and the size model's constants still predict the measured largest shard.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "shard_size.hpp"
#include "support/process.hpp"

namespace {

using fvtest::run_process;
using fvtest::ScratchDir;

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

struct CaseRange {
    std::vector<std::string> args;  // the listing options of one case
};

class ShardColumns : public ::testing::TestWithParam<CaseRange> {};

// Over every shard line of a case, the largest column count is the estimate
// table's max_block_variables, and a block count of one means raw_variables.
TEST_P(ShardColumns, LargestShardOfACaseIsTheEstimatedLargestBlock) {
    ScratchDir dir;
    std::vector<std::string> listing = GetParam().args, estimate = GetParam().args;
    listing.push_back("--list-shards");
    estimate.push_back("--estimate-only");
    const auto shards = run_process(OSTREL_BIN, listing, dir.path());
    const auto table = run_process(OSTREL_BIN, estimate, dir.path());
    ASSERT_EQ(0, shards.status);
    ASSERT_EQ(0, table.status);
    std::int64_t largest = 0;
    for (const std::string& line : lines(shards.out))
        largest = std::max(largest, fvexport::shard_columns(fvexport::parse_shard_line(line)));
    const std::vector<std::string> rows = lines(table.out);
    ASSERT_EQ(2u, rows.size());
    std::vector<std::string> fields;
    std::istringstream row(rows[1]);
    for (std::string f; std::getline(row, f, ',');) fields.push_back(f);
    ASSERT_EQ(7u, fields.size());
    EXPECT_EQ(fields[5], std::to_string(largest)) << rows[1];
}

INSTANTIATE_TEST_SUITE_P(Pairs, ShardColumns,
                         ::testing::Values(CaseRange{{"--m", "8", "--t", "2"}}, CaseRange{{"--m", "12", "--t", "2"}},
                                           CaseRange{{"--degrees", "2", "5", "--m", "6", "--t", "3"}},
                                           CaseRange{{"--degrees", "9", "1", "--m", "4", "--t", "3"}},
                                           CaseRange{{"--degrees", "2", "6", "--m", "3", "--t", "3"}},
                                           CaseRange{
                                               {"--degrees", "3", "4", "--mode", "full", "--m", "3", "--t", "3"}}),
                         // Named by the options, e.g. degrees_2_5_m_6_t_3.
                         [](const ::testing::TestParamInfo<CaseRange>& info) {
                             std::string name;
                             for (const std::string& arg : info.param.args)
                                 name += (name.empty() ? "" : "_") + (arg.rfind("--", 0) == 0 ? arg.substr(2) : arg);
                             return name;
                         });

TEST(ShardColumns, KnownBlocks) {
    EXPECT_EQ(5141, fvexport::shard_columns(fvexport::parse_shard_line(
                        "ostrel --degrees 3 3 --profile baseline --m 12 --t 2 --prime 5 --mode full --orbit 12 "
                        "--epsilon 1 --shard-prefix SHARD")));
    EXPECT_EQ(31931, fvexport::shard_columns(fvexport::parse_shard_line(
                         "ostrel --degrees 3 3 --profile qvx27 --m 20 --t 3 --prime 5 --mode full --orbit 12 "
                         "--epsilon 1 --shard-prefix SHARD")));
}

TEST(ShardColumns, LinesOfAnotherFormAreRefused) {
    for (const std::string line : {"", "ostrel", "prove --degrees 3 3 --m 4", "ostrel --m 4 --t 1",
                                   "ostrel --degrees 3 3 --t 1", "ostrel --degrees 3 3 --m four",
                                   "ostrel --degrees 3 3 --m 4 --orbit", "ostrel --degrees 3 3 --m 4 --jobs 2"}) {
        try {
            fvexport::parse_shard_line(line);
            ADD_FAILURE() << "accepted: " << line;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ("not a shard line: " + line, e.what());
        }
    }
    EXPECT_THROW(fvexport::shard_columns(fvexport::parse_shard_line("ostrel --degrees 3 3 --m 4 --orbit zz")),
                 std::runtime_error);
}

// The largest m = 20 block, measured whole: 829232 kB peak resident set
// size with one thread, 881652 kB with four (bench/shard_sizes.txt).
TEST(SizeModel, PredictsTheLargestMeasuredShardWithinAFactorOfOneAndAHalf) {
    const double measured_mb = 829232 / 1024.0;
    const double predicted = fvexport::predicted_memory_mb(31931);
    EXPECT_LT(predicted, measured_mb * 1.5);
    EXPECT_GT(predicted, measured_mb / 1.5);
    const double four_threads = predicted * (1 + 3 * fvexport::size_model().memory_per_thread);
    EXPECT_LT(four_threads, 881652 / 1024.0 * 1.5);
    EXPECT_GT(four_threads, 881652 / 1024.0);
    // Larger blocks never get less.
    EXPECT_LT(fvexport::predicted_memory_mb(5141), predicted);
    EXPECT_LT(fvexport::predicted_seconds(5141), fvexport::predicted_seconds(31931));
}

}  // namespace
