/*
 * Forwards a rank request unchanged to one of two engines; a value other than reference falls
 * through to the fast one.
 */
#include "engine/engine.hpp"

#include "matrix/fast/fast_rank.hpp"
#include "matrix/reference/rank.hpp"

namespace fv {

RankResult column_rank(const Context& ctx, const std::vector<BasisVector>& vectors, Flavour flavour, bool keep_pivots,
                       RankEngine engine) {
    if (engine == RankEngine::reference) return sparse_column_rank(ctx, vectors, flavour, keep_pivots);
    return fast_column_rank(ctx, vectors, flavour, keep_pivots);
}

}  // namespace fv
