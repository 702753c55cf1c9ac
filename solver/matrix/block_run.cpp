#include "matrix/block_run.hpp"

#include <utility>
#include <vector>

#include "basis/basis.hpp"

namespace fv {

namespace {

// A result naming the block and its kind of proof, before any matrix.
BlockResult block_result(const Orbit& orbit, int epsilon, bool full_proof) {
    BlockResult result;
    result.character_orbit = orbit;
    result.epsilon = epsilon;
    result.full_proof = full_proof;
    return result;
}

// A full or unsplit run: one matrix of all the block's columns.
BlockResult full_run(const Context& ctx, BlockResult result, const std::vector<BasisVector>& columns,
                     bool keep_pivots, RankEngine engine) {
    result.rank_data = column_rank(ctx, columns, true, keep_pivots, engine);
    result.proved = result.rank_data.rank == result.rank_data.columns;
    return result;
}

}  // namespace

BlockResult run_diagonal_block(const Context& ctx, const Orbit& orbit, int epsilon, bool keep_pivots,
                               RankEngine engine) {
    BlockResult result = block_result(orbit, epsilon, false);
    result.proved = true;
    // Every layer is computed, even after a deficient one, so the record is complete.
    for (int k = ctx.k_max; k >= 0; --k) {
        const auto columns = block_basis(ctx.config, ctx.m, orbit, epsilon, k);
        LayerResult layer{k, column_rank(ctx, columns, false, keep_pivots, engine)};
        if (layer.rank_data.rank != layer.rank_data.columns) result.proved = false;
        result.layers.push_back(std::move(layer));
    }
    return result;
}

BlockResult run_full_block(const Context& ctx, const Orbit& orbit, int epsilon, bool keep_pivots,
                           RankEngine engine) {
    return full_run(ctx, block_result(orbit, epsilon, true), block_basis(ctx.config, ctx.m, orbit, epsilon),
                    keep_pivots, engine);
}

BlockResult run_unsplit_block(const Context& ctx, bool keep_pivots, RankEngine engine) {
    return full_run(ctx, block_result(Orbit{-1, -1, "all"}, 0, true), generate_unsplit_basis(ctx.m, ctx.degree_sum),
                    keep_pivots, engine);
}

}  // namespace fv
