/*
 * Proves a block by comparing rank with column count, on one matrix for the full flavour and
 * otherwise on one matrix per layer, each ranked through column_rank.
 */
#include "engine/block_run.hpp"

#include <utility>

namespace fv {

BlockResult run_block(const Context& ctx, const Block& block, Flavour flavour, bool keep_pivots, RankEngine engine) {
    BlockResult result;
    result.block = block;
    result.proof = flavour;
    if (flavour == Flavour::full) {
        result.rank_data = column_rank(ctx, block_columns(ctx.config, ctx.m, block), flavour, keep_pivots, engine);
        result.proved = result.rank_data.rank == result.rank_data.columns;
        return result;
    }
    // Starts true and is only ever cleared, so a single layer of rank 4 with 5 columns leaves the
    // block unproved.
    result.proved = true;
    for (int k = ctx.k_max; k >= 0; --k) {
        LayerResult layer{k,
                          column_rank(ctx, block_columns(ctx.config, ctx.m, block, k), flavour, keep_pivots, engine)};
        if (layer.rank_data.rank != layer.rank_data.columns) result.proved = false;
        result.layers.push_back(std::move(layer));
    }
    return result;
}

}  // namespace fv
