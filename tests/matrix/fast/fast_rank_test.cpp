#include "matrix/fast/fast_rank.hpp"

#include <gtest/gtest.h>

#include "support/arith.hpp"
#include "support/rank.hpp"
#include "support/vector_unit.hpp"

#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "arith/field.hpp"
#include "basis/basis.hpp"
#include "basis/blocks.hpp"
#include "basis/orbit.hpp"
#include "engine/block_run.hpp"
#include "matrix/fast/column_assembler.hpp"
#include "matrix/fast/fingerprint_fold.hpp"
#include "matrix/fast/kernels.hpp"
#include "matrix/reference/column.hpp"
#include "matrix/row_key.hpp"
#include "model/curve_config.hpp"
#include "runtime/memory_budget.hpp"
#include "runtime/worker_pool.hpp"
#include "support/memory_limit_override.hpp"

namespace {

using fvtest::expect_same_rank;
using fvtest::expect_worked_example_numbers;
using fvtest::ModulusGuard;
using fvtest::UnitGuard;

std::vector<fv::BasisVector> columns_of(const fv::Context& ctx, const fv::Block& block, std::optional<int> layer) {
    return fv::block_columns(ctx.config, ctx.m, block, layer);
}

// A budget the m = 8 block exceeds on four threads after it has started to
// eliminate (its peak depends on how soon the fingerprints let the pivots go:
// 6 MiB was sometimes enough once they were folded first).
constexpr std::size_t MEMORY_LIMIT = std::size_t{5} << 20;

using fvtest::on_threads;

struct SmallCase {
    int d1, d2, m, t, p;
};

void PrintTo(const SmallCase& c, std::ostream* out);

std::string name_of(const SmallCase& c) {
    return std::string("(").append(std::to_string(c.d1)) + "," + std::to_string(c.d2) + ") m=" + std::to_string(c.m) +
           " t=" + std::to_string(c.t) + " p=" + std::to_string(c.p);
}

void PrintTo(const SmallCase& c, std::ostream* out) { *out << name_of(c); }

// Small cases of every pair and several primes: byte cells reduced exactly
// (5, 7, 11 and 13, the largest they take), 16-bit accumulators with byte
// pivots (17, and 31, which forces the periodic reduction), 32-bit with byte
// pivots (251), 64-bit with 16-bit and 32-bit pivots (257, 1000003, and
// 2^31 - 1, which reduces after every few additions); full matrices and
// every diagonal layer.
// clang-format off
const std::vector<SmallCase> SMALL_CASES = {
    {3, 3, 2, 1, 5},   {3, 3, 4, 1, 5},  {3, 3, 5, 2, 5},  {3, 3, 4, 2, 7},  {3, 3, 5, 2, 31},
    {3, 3, 4, 2, 13},  {3, 3, 4, 2, 17},
    {3, 3, 3, 1, 251}, {3, 3, 3, 1, 257}, {3, 3, 3, 1, 1000003}, {3, 3, 3, 2, 2147483647},
    {3, 4, 2, 1, 5},   {3, 4, 3, 3, 7},  {2, 5, 3, 1, 5},  {2, 5, 4, 2, 1000003},
    {2, 6, 3, 3, 5},   {2, 6, 3, 1, 11}, {1, 8, 3, 2, 5},  {1, 8, 4, 2, 7},  {1, 9, 3, 3, 5},
    {1, 9, 3, 1, 1000003},
};
// clang-format on

class FastRankCase : public ::testing::TestWithParam<SmallCase> {};

TEST_P(FastRankCase, AgreesWithTheReferenceOnEveryBlock) {
    const SmallCase& small = GetParam();
    ModulusGuard prime(small.p);
    fv::Context ctx(small.m, small.t, fv::curve_config(small.d1, small.d2));
    ctx.precompute(fv::Flavour::diagonal);
    ctx.precompute(fv::Flavour::full);
    for (const fv::Block& block : fv::blocks_of(ctx.config)) {
        const std::string what =
            name_of(small) + " block " + block.orbit.name() + " eps " + std::to_string(block.epsilon);
        const auto columns = columns_of(ctx, block, std::nullopt);
        const fv::RankResult reference = fv::sparse_column_rank(ctx, columns, fv::Flavour::full, true);
        // One thread, and four that share the larger matrices, on every
        // vector unit of this processor.
        for (const fv::VectorUnit unit : fv::present_vector_units()) {
            const UnitGuard use(unit);
            for (const int threads : {1, 4}) {
                expect_same_rank(
                    on_threads(threads, [&] { return fv::fast_column_rank(ctx, columns, fv::Flavour::full, true); }),
                    reference, what + " full, " + fv::vector_unit_name(unit) + ", threads " + std::to_string(threads));
            }
        }
        for (int k = ctx.k_max; k >= 0; --k) {
            const auto layer = columns_of(ctx, block, k);
            expect_same_rank(fv::fast_column_rank(ctx, layer, fv::Flavour::diagonal, true),
                             fv::sparse_column_rank(ctx, layer, fv::Flavour::diagonal, true),
                             what + " layer " + std::to_string(k));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(SmallCases, FastRankCase, ::testing::ValuesIn(SMALL_CASES),
                         [](const ::testing::TestParamInfo<SmallCase>& info) {
                             const SmallCase& c = info.param;
                             return "pair" + std::to_string(c.d1) + std::to_string(c.d2) + "_m" + std::to_string(c.m) +
                                    "_t" + std::to_string(c.t) + "_p" + std::to_string(c.p);
                         });

// Primes at the edges of each arithmetic the engine chooses by the prime:
// byte residues up to 13, 16-bit sums with byte pivots up to 31, 32-bit sums
// with byte pivots up to 251, 64-bit sums with 16-bit pivots up to 65521 and
// with 32-bit pivots above, reduced after fewer additions as p grows (3 at
// 2^31 - 1); about 2^15, 2^26 and 2^30 besides. One block of a case whose
// cells meet many additions, on one thread and three.
class WidthEdgeCase : public ::testing::TestWithParam<int> {};

TEST_P(WidthEdgeCase, AgreesWithTheReference) {
    ModulusGuard prime(GetParam());
    for (const auto& [d1, d2, m, t, label] : {std::tuple{3, 3, 5, 2, "12"}, std::tuple{3, 4, 2, 2, "all"}}) {
        fv::Context ctx(m, t, fv::curve_config(d1, d2));
        ctx.precompute(fv::Flavour::full);
        for (const fv::Block& block : fv::blocks_of(ctx.config)) {
            if (block.orbit.name() != label || block.epsilon < 0) continue;
            const auto columns = columns_of(ctx, block, std::nullopt);
            const fv::RankResult reference = fv::sparse_column_rank(ctx, columns, fv::Flavour::full, true);
            for (const int threads : {1, 3})
                expect_same_rank(
                    on_threads(threads, [&] { return fv::fast_column_rank(ctx, columns, fv::Flavour::full, true); }),
                    reference,
                    "(" + std::to_string(d1) + "," + std::to_string(d2) + ") m=" + std::to_string(m) +
                        " p=" + std::to_string(GetParam()) + " threads " + std::to_string(threads));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Primes, WidthEdgeCase,
                         ::testing::Values(11, 13, 17, 29, 31, 37, 251, 257, 32749, 32771, 65521, 65537, 67108859,
                                           1073741789, 2147483629, 2147483647),
                         [](const ::testing::TestParamInfo<int>& info) { return "p" + std::to_string(info.param); });

// Block ("22", -1) of the (3,3) pair at m = 10, t = 2, p = 2^31 - 1, full:
// the figures of the reference engine (which takes a minute here; the heavier
// tests recompute them). The fast assembly once wrapped its 64-bit sums on
// this block and certified another matrix.
TEST(FastRank, LargestPrimeGivesTheReferenceFiguresOfAnM10Block) {
    ModulusGuard prime(2147483647);
    fv::Context ctx(10, 2, fv::curve_config(3, 3));
    ctx.precompute(fv::Flavour::full);
    const auto columns = fv::generate_basis(10, fv::ORBITS[2], -1);
    ASSERT_EQ(fv::ORBITS[2].name(), "22");
    for (const int threads : {1, 4}) {
        const fv::RankResult r =
            on_threads(threads, [&] { return fv::fast_column_rank(ctx, columns, fv::Flavour::full, false); });
        const std::string what = "threads " + std::to_string(threads);
        EXPECT_EQ(r.columns, 1245u) << what;
        EXPECT_EQ(r.rows, 8981u) << what;
        EXPECT_EQ(r.rank, 1245u) << what;
        EXPECT_EQ(r.det_mod_p, 788768909) << what;
        EXPECT_EQ(r.pivot_hash, 0x21a2611583bfba1fULL) << what;
        EXPECT_EQ(r.matrix_hash, 0xa16be33e69d298fdULL) << what;
        EXPECT_EQ(r.echelon_hash, 0x3b7d4180adbace10ULL) << what;
    }
}

TEST(FastRank, WithoutPivotListTheFingerprintsStillCoverThePivots) {
    fv::Context ctx(4, 1, fv::curve_config(3, 3));
    ctx.precompute(fv::Flavour::full);
    const auto columns = fv::generate_basis(4, fv::ORBITS[5], 1);
    const fv::RankResult fast = fv::fast_column_rank(ctx, columns, fv::Flavour::full, false);
    EXPECT_TRUE(fast.pivot_rows.empty());
    expect_same_rank(fast, fv::sparse_column_rank(ctx, columns, fv::Flavour::full, false), "no pivot list");
}

TEST(FastRank, MatchesTheWorkedExampleAndTheEmptyMatrix) {
    fv::Context ctx(2, 1, fv::curve_config(3, 3));
    ctx.precompute(fv::Flavour::full);
    const fv::RankResult r =
        fv::fast_column_rank(ctx, fv::generate_basis(2, fv::ORBITS[0], -1), fv::Flavour::full, true);
    expect_worked_example_numbers(r);
    ASSERT_EQ(r.pivot_rows.size(), 12u);
    EXPECT_EQ(fv::decode_row(r.pivot_rows.front(), 0), "(0,0,0,1,3)");
    EXPECT_EQ(fv::decode_row(r.pivot_rows.back(), 0), "(0,0,1,4,1)");

    const fv::RankResult empty = fv::fast_column_rank(ctx, {}, fv::Flavour::full, true);
    EXPECT_EQ(empty.columns, 0u);
    EXPECT_EQ(empty.rows, 0u);
    EXPECT_EQ(empty.det_mod_p, 1);
    EXPECT_EQ(empty.matrix_hash, fv::FINGERPRINT_SEED);
    EXPECT_EQ(empty.echelon_hash, fv::FINGERPRINT_SEED);
    EXPECT_EQ(empty.pivot_hash, fv::FINGERPRINT_SEED);
}

TEST(FastRank, DependentAndZeroColumnsAsTheReference) {
    fv::Context ctx(3, 1, fv::curve_config(3, 3));
    ctx.precompute(fv::Flavour::full);
    auto columns = fv::generate_basis(3, fv::ORBITS[3], 1);
    ASSERT_GE(columns.size(), 3u);
    // A repeated column is dependent; a vector whose two atoms cancel is zero.
    std::vector<fv::BasisVector> list{columns[0], columns[1], columns[0], columns[2]};
    fv::Atom atom = columns[1].atoms.front();
    fv::Atom negated = atom;
    negated.coeff = -atom.coeff;
    list.push_back(fv::BasisVector{{atom, negated}});
    const fv::RankResult fast = fv::fast_column_rank(ctx, list, fv::Flavour::full, true);
    EXPECT_EQ(fast.rank, 3u);
    EXPECT_EQ(fast.det_mod_p, 0);
    expect_same_rank(fast, fv::sparse_column_rank(ctx, list, fv::Flavour::full, true), "dependent columns");
}

// Block (12, +1) of the (3,3) pair at m = 8, t = 2, p = 5, full: the figures
// of the reference engine, which takes seconds here where the fast one takes
// a tenth of one.
// Block (12, +1) of the (3,3) pair at m = 8, t = 2, p = 5, full, on one
// thread and shared by several: the same figures, those of the reference.
TEST(FastRank, LargerBlockGivesTheReferenceFiguresOnAnyNumberOfThreads) {
    fv::Context ctx(8, 2, fv::curve_config(3, 3));
    ctx.precompute(fv::Flavour::full);
    const auto columns = fv::generate_basis(8, fv::ORBITS[5], 1);
    for (const fv::VectorUnit unit : fv::present_vector_units()) {
        const UnitGuard use(unit);
        for (const int threads : {1, 2, 3, 7, 15}) {
            const fv::RankResult r =
                on_threads(threads, [&] { return fv::fast_column_rank(ctx, columns, fv::Flavour::full, false); });
            const std::string what = std::string(fv::vector_unit_name(unit)) + ", threads " + std::to_string(threads);
            EXPECT_EQ(r.columns, 1303u) << what;
            EXPECT_EQ(r.rows, 9005u) << what;
            EXPECT_EQ(r.rank, 1303u) << what;
            EXPECT_EQ(r.det_mod_p, 3) << what;
            EXPECT_EQ(r.pivot_hash, 0xcbe9c88c3712867fULL) << what;
            EXPECT_EQ(r.matrix_hash, 0xa602301b20ba491bULL) << what;
            EXPECT_EQ(r.echelon_hash, 0xf223c9ab57139dcfULL) << what;
        }
    }
}

// The echelon fingerprint's chain split into segments of a few columns as
// soon as a few hundred pairs wait, so that a small block reaches it: on
// the threads that split it (six or more), the same figures; with byte
// pivots (p = 5) and with the widest (p = 2^31 - 1).
TEST(FastRank, LargerBlockGivesTheReferenceFiguresWithTheEchelonChainSplit) {
    struct Restore {
        fv::EchelonSplit kept = fv::echelon_split;
        ~Restore() { fv::echelon_split = kept; }
    } restore;
    fv::echelon_split = {64, 512};
    {
        fv::Context ctx(8, 2, fv::curve_config(3, 3));
        ctx.precompute(fv::Flavour::full);
        const auto columns = fv::generate_basis(8, fv::ORBITS[5], 1);
        for (const int threads : {7, 15}) {
            fv::FastRankStats stats;
            const fv::RankResult r = on_threads(
                threads, [&] { return fv::fast_column_rank(ctx, columns, fv::Flavour::full, true, &stats); });
            const std::string what = "threads " + std::to_string(threads);
            EXPECT_GT(stats.elimination.chain_segments, 0u) << what;
            EXPECT_EQ(r.rank, 1303u) << what;
            EXPECT_EQ(r.pivot_rows.size(), 1303u) << what;
            EXPECT_EQ(r.det_mod_p, 3) << what;
            EXPECT_EQ(r.pivot_hash, 0xcbe9c88c3712867fULL) << what;
            EXPECT_EQ(r.matrix_hash, 0xa602301b20ba491bULL) << what;
            EXPECT_EQ(r.echelon_hash, 0xf223c9ab57139dcfULL) << what;
        }
    }
    ModulusGuard prime(2147483647);
    fv::Context ctx(10, 2, fv::curve_config(3, 3));
    ctx.precompute(fv::Flavour::full);
    const auto columns = fv::generate_basis(10, fv::ORBITS[2], -1);
    fv::FastRankStats stats;
    const fv::RankResult r =
        on_threads(7, [&] { return fv::fast_column_rank(ctx, columns, fv::Flavour::full, false, &stats); });
    EXPECT_GT(stats.elimination.chain_segments, 0u);
    EXPECT_EQ(r.rank, 1245u);
    EXPECT_EQ(r.det_mod_p, 788768909);
    EXPECT_EQ(r.pivot_hash, 0x21a2611583bfba1fULL);
    EXPECT_EQ(r.echelon_hash, 0x3b7d4180adbace10ULL);
}

TEST(FastRank, BlockRunsGiveTheSameResultWithEitherEngine) {
    fv::Context ctx(5, 2, fv::curve_config(3, 3));
    ctx.precompute(fv::Flavour::diagonal);
    ctx.precompute(fv::Flavour::full);
    const fv::Block block{fv::ORBITS[4], -1};
    const auto fast_diagonal = fv::run_block(ctx, block, fv::Flavour::diagonal, true);
    const auto reference_diagonal = fv::run_block(ctx, block, fv::Flavour::diagonal, true, fv::RankEngine::reference);
    ASSERT_EQ(fast_diagonal.layers.size(), reference_diagonal.layers.size());
    EXPECT_EQ(fast_diagonal.proved, reference_diagonal.proved);
    for (std::size_t i = 0; i < fast_diagonal.layers.size(); ++i) {
        EXPECT_EQ(fast_diagonal.layers[i].k, reference_diagonal.layers[i].k);
        expect_same_rank(fast_diagonal.layers[i].rank_data, reference_diagonal.layers[i].rank_data, "diagonal run");
    }
    const auto fast_full = fv::run_block(ctx, block, fv::Flavour::full, true);
    const auto reference_full = fv::run_block(ctx, block, fv::Flavour::full, true, fv::RankEngine::reference);
    EXPECT_EQ(fast_full.proved, reference_full.proved);
    expect_same_rank(fast_full.rank_data, reference_full.rank_data, "full run");

    fv::Context unsplit(2, 1, fv::curve_config(3, 4));
    unsplit.precompute(fv::Flavour::full);
    const fv::Block all = fv::blocks_of(unsplit.config).front();
    expect_same_rank(fv::run_block(unsplit, all, fv::Flavour::full, true).rank_data,
                     fv::run_block(unsplit, all, fv::Flavour::full, true, fv::RankEngine::reference).rank_data,
                     "unsplit run");
}

TEST(FastRank, TooLittleMemoryIsAClearError) {
    fv::Context ctx(4, 1, fv::curve_config(3, 3));
    ctx.precompute(fv::Flavour::full);
    const auto columns = fv::generate_basis(4, fv::ORBITS[5], 1);
    std::string message;
    try {
        const fvtest::UseMemoryLimit tiny(1000);
        fv::fast_column_rank(ctx, columns, fv::Flavour::full, false);
    } catch (const std::runtime_error& e) {
        message = e.what();
    }
    // One block alone: fewer --jobs would not help.
    EXPECT_EQ(message,
              "not enough memory for the blocks running at once: the block needs more than the 0 MiB available");
    // The memory of the failed run was given back.
    EXPECT_EQ(fv::fast_column_rank(ctx, columns, fv::Flavour::full, false).rank,
              fv::sparse_column_rank(ctx, columns, fv::Flavour::full, false).rank);
}

// The budget's error names what the block needs, more than there is, and
// advises fewer --jobs only where other blocks hold memory that the block
// would fit into.
TEST(FastRank, TheMemoryErrorNamesTheNeedAndAdvisesFewerJobsOnlyWhereThatHelps) {
    const std::size_t MiB = std::size_t{1} << 20;
    const fvtest::UseMemoryLimit limit(10 * MiB);
    const auto error_of = [](fv::MemoryReservation& r, std::size_t bytes) -> std::string {
        try {
            r.add(bytes);
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "";
    };
    const std::string prefix = "not enough memory for the blocks running at once";
    {
        fv::MemoryReservation alone;
        EXPECT_EQ(error_of(alone, 6 * MiB), "");
        EXPECT_EQ(error_of(alone, 4 * MiB), "");  // exactly the limit
        EXPECT_EQ(error_of(alone, 1), prefix + ": the block needs more than the 10 MiB available");
    }
    fv::MemoryReservation other;
    EXPECT_EQ(error_of(other, 4 * MiB), "");
    {
        fv::MemoryReservation block;
        EXPECT_EQ(error_of(block, 7 * MiB),
                  prefix +
                      " (use fewer --jobs): the block needs more than the 10 MiB available less the 4 MiB "
                      "that the other blocks running hold");
    }
    {
        // A block that needs more than the whole limit gets no advice about --jobs.
        fv::MemoryReservation block;
        EXPECT_EQ(error_of(block, 11 * MiB), prefix + ": the block needs more than the 10 MiB available");
    }
    // The failed reservations gave their memory back: 6 MiB still fit beside the other block.
    fv::MemoryReservation next;
    EXPECT_EQ(error_of(next, 6 * MiB), "");
}

TEST(FastRank, TheMemoryBudgetHoldsForAMatrixSharedByThreads) {
    // The m = 8 block on four threads: it runs within a budget of 64 MiB,
    // and fails with the budget's error, wherever it is raised, within one of
    // MEMORY_LIMIT bytes; afterwards the budget is whole again.
    fv::Context ctx(8, 2, fv::curve_config(3, 3));
    ctx.precompute(fv::Flavour::full);
    const auto columns = fv::generate_basis(8, fv::ORBITS[5], 1);
    for (const std::size_t limit : {std::size_t{MEMORY_LIMIT}, std::size_t{64} << 20}) {
        const fvtest::UseMemoryLimit use(limit);
        std::string message;
        std::uint64_t rank = 0;
        try {
            rank = on_threads(4, [&] { return fv::fast_column_rank(ctx, columns, fv::Flavour::full, false); }).rank;
        } catch (const std::runtime_error& e) {
            message = e.what();
        }
        if (limit == MEMORY_LIMIT) {
            // One block on four threads: fewer --jobs would not help.
            EXPECT_EQ(
                message.rfind("not enough memory for the blocks running at once: the block needs more than the ", 0),
                0u)
                << message;
        } else {
            EXPECT_EQ(message, "");
            EXPECT_EQ(rank, 1303u);
        }
    }
}

}  // namespace
