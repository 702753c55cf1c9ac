#include "matrix/block_run.hpp"

#include <utility>

#include "basis/basis.hpp"

namespace fv {

BlockResult run_diagonal_block(const Context& ctx, const Orbit& orbit, int epsilon, bool keep_pivots,
                               RankEngine engine) {
    BlockResult result;
    result.character_orbit = orbit;
    result.epsilon = epsilon;
    result.proved = true;
    result.full_proof = false;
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
    BlockResult result;
    result.character_orbit = orbit;
    result.epsilon = epsilon;
    result.full_proof = true;
    const auto columns = block_basis(ctx.config, ctx.m, orbit, epsilon);
    result.rank_data = column_rank(ctx, columns, true, keep_pivots, engine);
    result.proved = result.rank_data.rank == result.rank_data.columns;
    return result;
}

BlockResult run_unsplit_block(const Context& ctx, bool keep_pivots, RankEngine engine) {
    BlockResult result;
    result.character_orbit = Orbit{-1, -1, "all"};
    result.epsilon = 0;
    result.full_proof = true;
    const auto columns = generate_unsplit_basis(ctx.m, ctx.degree_sum);
    result.rank_data = column_rank(ctx, columns, true, keep_pivots, engine);
    result.proved = result.rank_data.rank == result.rank_data.columns;
    return result;
}

}  // namespace fv
