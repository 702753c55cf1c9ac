// The engine choice: the rank of a block's matrix by either of two engines
// that give the same results, the plain reference (matrix/reference) and the
// fast one (matrix/fast).
#pragma once

#include <vector>

#include "basis/atom.hpp"
#include "matrix/rank_result.hpp"
#include "model/context.hpp"

namespace fv {

// Which rank engine a block run uses: the plain reference or the fast one.
enum class RankEngine { reference, fast };

// sparse_column_rank or fast_column_rank, as engine says.
RankResult column_rank(const Context& ctx, const std::vector<BasisVector>& vectors, Flavour flavour, bool keep_pivots,
                       RankEngine engine);

}  // namespace fv
