/*
 * Runs run_block on blocks of small cases and compares its two flavours, the full run on one
 * matrix and the diagonal run layer by layer. A context must be precomputed for a flavour before
 * run_block is called with it, so the tests begin with the precompute calls they need. A full run
 * leaves its numbers in the result's rank_data and has no layers; a diagonal run puts them in one
 * entry per layer. The tests tie the two together through column counts, pivots and the proved
 * flag.
 */
#include "engine/block_run.hpp"

#include <gtest/gtest.h>

#include "support/rank.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include "arith/field.hpp"
#include "basis/basis.hpp"
#include "basis/blocks.hpp"
#include "basis/orbit.hpp"
#include "model/context.hpp"
#include "model/curve_config.hpp"

namespace {

using fvtest::expect_initial_rank;
using fvtest::expect_worked_example_numbers;

using fv::Flavour;

// The twelve blocks of a (3,3) case.
std::vector<fv::Block> cubic_blocks() { return fv::blocks_of(fv::curve_config(3, 3)); }

// Epsilon 0, as in an unsplit block, is also shown as "+"; only a negative epsilon gives "-".
std::string block_name(const fv::Block& b) { return b.orbit.name() + (b.epsilon < 0 ? "-" : "+"); }

// The sum is 0 for a full run, whose list of layers is empty.
std::uint64_t layer_columns(const fv::BlockResult& r) {
    std::uint64_t total = 0;
    for (const fv::LayerResult& layer : r.layers) total += layer.rank_data.columns;
    return total;
}

TEST(BlockRun, WorkedExampleBlockByBothRuns) {
    // The expected numbers belong to arithmetic modulo 5, so another modulus ends the test here.
    ASSERT_EQ(fv::MODULUS, 5);
    fv::Context ctx(2, 1, fv::curve_config(3, 3));
    ctx.precompute(fv::Flavour::diagonal);
    ctx.precompute(fv::Flavour::full);
    // The last argument asks for the pivot rows. Passing true gives 12 of them here, while the
    // tests that pass false expect an empty list.
    const fv::BlockResult full = fv::run_block(ctx, {fv::ORBITS[0], -1}, Flavour::full, true);
    const fv::BlockResult diagonal = fv::run_block(ctx, {fv::ORBITS[0], -1}, Flavour::diagonal, true);

    EXPECT_EQ(full.proof, Flavour::full);
    EXPECT_TRUE(full.proved);
    EXPECT_EQ(full.block.epsilon, -1);
    EXPECT_EQ(full.block.orbit.label, "00");
    EXPECT_TRUE(full.layers.empty());
    expect_worked_example_numbers(full.rank_data);
    EXPECT_EQ(full.rank_data.pivot_rows.size(), 12u);

    EXPECT_EQ(diagonal.proof, Flavour::diagonal);
    EXPECT_TRUE(diagonal.proved);
    EXPECT_EQ(diagonal.block.epsilon, -1);
    EXPECT_EQ(diagonal.block.orbit.chi1, 0);
    EXPECT_EQ(diagonal.block.orbit.label, "00");
    // A diagonal run reports through its layers, so its top-level rank_data is still in the
    // initial state.
    expect_initial_rank(diagonal.rank_data);
    // An assertion, not an expectation, because the next line reads the first layer.
    ASSERT_EQ(diagonal.layers.size(), 1u);
    const fv::RankResult& layer = diagonal.layers[0].rank_data;
    EXPECT_EQ(diagonal.layers[0].k, 0);
    expect_worked_example_numbers(layer);
    // With a single layer the diagonal matrix picks the same pivots as the full one, in the same
    // order.
    EXPECT_EQ(layer.pivot_hash, full.rank_data.pivot_hash);
    EXPECT_EQ(layer.pivot_rows, full.rank_data.pivot_rows);
}

// At m = 3 there are two layers, k = 1 before k = 0, where the case m = 2 above has k = 0 alone.
TEST(BlockRun, DiagonalRunRecordsEveryLayerAndFullRunTheSameColumns) {
    fv::Context ctx(3, 1, fv::curve_config(3, 3));
    ctx.precompute(fv::Flavour::diagonal);
    ctx.precompute(fv::Flavour::full);
    for (const fv::Block& b : cubic_blocks()) {
        const fv::BlockResult diagonal = fv::run_block(ctx, b, Flavour::diagonal, false);
        ASSERT_EQ(diagonal.layers.size(), 2u) << block_name(b);
        EXPECT_EQ(diagonal.layers[0].k, 1);
        EXPECT_EQ(diagonal.layers[1].k, 0);
        bool all_full = true;
        for (const fv::LayerResult& layer : diagonal.layers) {
            EXPECT_TRUE(layer.rank_data.pivot_rows.empty());
            // A layer without columns counts as full, since its rank and its column count are both
            // 0.
            all_full = all_full && layer.rank_data.rank == layer.rank_data.columns;
        }
        // A diagonal run proves a block exactly when no layer falls short of full column rank.
        EXPECT_EQ(diagonal.proved, all_full) << block_name(b);
        const fv::BlockResult full = fv::run_block(ctx, b, Flavour::full, false);
        // The layers divide the columns of the full matrix among them, so the counts add up to its
        // total.
        EXPECT_EQ(layer_columns(diagonal), full.rank_data.columns) << block_name(b);
        EXPECT_TRUE(full.rank_data.pivot_rows.empty());
    }
    // ("00", +1) at m = 3 has no column in layer 1: its only candidate there,
    // the fixed atom (1,0,0,2,2), belongs to epsilon -1 in an odd layer.
    const fv::BlockResult r = fv::run_block(ctx, {fv::ORBITS[0], 1}, Flavour::diagonal, false);
    ASSERT_EQ(r.layers.size(), 2u);
    // The empty layer is still recorded, with an untouched rank result, so the positions in the
    // list keep their meaning.
    expect_initial_rank(r.layers[0].rank_data);
    EXPECT_GT(r.layers[1].rank_data.columns, 0u);
}

// Only the diagonal flavour is precomputed, as no full run follows.
TEST(BlockRun, SmallCasesAreProvedByTheDiagonalRun) {
    for (int m : {1, 2}) {
        fv::Context ctx(m, 1, fv::curve_config(3, 3));
        ctx.precompute(fv::Flavour::diagonal);
        for (const fv::Block& b : cubic_blocks()) {
            const fv::BlockResult r = fv::run_block(ctx, b, Flavour::diagonal, false);
            EXPECT_TRUE(r.proved) << "m=" << m << " " << block_name(b);
        }
    }
}

// A layer short of rank does not settle the matter: entries outside the diagonal parts can still
// make the columns of the full matrix independent. The implication therefore runs one way only.
TEST(BlockRun, FullRunProvesWhatTheDiagonalRunLeavesOpenAtM3) {
    fv::Context ctx(3, 1, fv::curve_config(3, 3));
    ctx.precompute(fv::Flavour::diagonal);
    ctx.precompute(fv::Flavour::full);
    int rescued = 0;
    for (const fv::Block& b : cubic_blocks()) {
        const fv::BlockResult diagonal = fv::run_block(ctx, b, Flavour::diagonal, false);
        const fv::BlockResult full = fv::run_block(ctx, b, Flavour::full, false);
        // A diagonal proof implies a full one (the full matrix is block triangular).
        if (diagonal.proved) {
            EXPECT_TRUE(full.proved) << block_name(b);
        }
        if (!diagonal.proved && full.proved) ++rescued;
    }
    // At least one block must differ between the runs, or this case would go unexercised.
    EXPECT_GE(rescued, 1);
}

// The pair (3,4) has no splitting, so its one block carries the markers -1, -1 and 0 for the
// characters and epsilon, and its columns number the whole raw count.
TEST(BlockRun, UnsplitBlockIsTheWholeProblem) {
    fv::Context ctx(1, 1, fv::curve_config(3, 4));
    ctx.precompute(fv::Flavour::full);
    const std::vector<fv::Block> blocks = fv::blocks_of(ctx.config);
    ASSERT_EQ(blocks.size(), 1u);
    const fv::BlockResult r = fv::run_block(ctx, blocks[0], Flavour::full, true);
    EXPECT_EQ(r.block.orbit.chi1, -1);
    EXPECT_EQ(r.block.orbit.chi2, -1);
    EXPECT_EQ(r.block.orbit.label, "all");
    EXPECT_EQ(r.block.orbit.name(), "all");
    EXPECT_EQ(r.block.epsilon, 0);
    EXPECT_EQ(r.proof, Flavour::full);
    EXPECT_TRUE(r.layers.empty());
    EXPECT_EQ(r.rank_data.columns, static_cast<std::uint64_t>(fv::raw_count(1, 7)));
    EXPECT_EQ(r.proved, r.rank_data.rank == r.rank_data.columns);
    // There is one pivot row for each unit of rank, whether or not the block is proved.
    EXPECT_EQ(r.rank_data.pivot_rows.size(), r.rank_data.rank);
}

// The result keeps the epsilon it was given, but the matrix does not depend on it: 0 and -1 give
// the same counts and the same hashes.
TEST(BlockRun, CharacterBlocksIgnoreEpsilon) {
    fv::Context ctx(3, 2, fv::curve_config(1, 8));
    ctx.precompute(fv::Flavour::full);
    const fv::Orbit orbit = fv::cyclic_characters(8)[3];
    const fv::BlockResult r = fv::run_block(ctx, {orbit, 0}, Flavour::full, false);
    const fv::BlockResult other = fv::run_block(ctx, {orbit, -1}, Flavour::full, false);
    EXPECT_EQ(r.block.epsilon, 0);
    EXPECT_EQ(r.block.orbit.label, "c3");
    EXPECT_EQ(r.rank_data.columns, fv::generate_cyclic_character_basis(3, 8, 9, orbit, 1).size());
    // Without a column the comparisons below would hold for two empty matrices and show nothing.
    EXPECT_GT(r.rank_data.columns, 0u);
    EXPECT_EQ(other.rank_data.columns, r.rank_data.columns);
    EXPECT_EQ(other.rank_data.rank, r.rank_data.rank);
    EXPECT_EQ(other.rank_data.matrix_hash, r.rank_data.matrix_hash);
    EXPECT_EQ(other.rank_data.echelon_hash, r.rank_data.echelon_hash);
}

}  // namespace
