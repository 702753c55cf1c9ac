// The reference rank engine: column rank over F_p by incremental sparse
// elimination, as plain as the rules read.
#pragma once

#include <vector>

#include "basis/atom.hpp"
#include "matrix/rank_result.hpp"
#include "model/context.hpp"

namespace fv {

// Rank of the matrix whose columns are the images of the basis vectors
// through the templates of the flavour, processed in list order, each pivot
// the smallest surviving row key, with the three fingerprints.
RankResult sparse_column_rank(const Context& ctx, const std::vector<BasisVector>& vectors, Flavour flavour,
                              bool keep_pivots);

}  // namespace fv
