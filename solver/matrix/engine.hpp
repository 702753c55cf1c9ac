// The rank of a block's matrix over F_p and the fingerprints certificates
// record, by either of two engines that give the same results: the plain
// reference (matrix/reference) and the fast one (matrix/fast).
#pragma once

#include <cstdint>
#include <vector>

#include "basis/atom.hpp"
#include "matrix/fingerprint.hpp"
#include "model/context.hpp"

namespace fv {

struct RankResult {
    std::uint64_t columns = 0;
    std::uint64_t rows = 0;   // distinct row keys met in the assembled columns
    std::uint64_t rank = 0;
    std::int32_t det_mod_p = 1;  // product of pivot values, 0 unless full column rank
    std::vector<std::uint64_t> pivot_rows;  // in the order found; only when asked for
    std::uint64_t pivot_hash = FINGERPRINT_SEED;
    std::uint64_t matrix_hash = FINGERPRINT_SEED;
    std::uint64_t echelon_hash = FINGERPRINT_SEED;
    double seconds = 0;
};

struct LayerResult {
    std::int32_t k = 0;
    RankResult rank_data;
};

// Which rank engine a block run uses: the plain reference or the fast one.
enum class RankEngine { reference, fast };

// sparse_column_rank or fast_column_rank, as engine says.
RankResult column_rank(const Context& ctx, const std::vector<BasisVector>& vectors, Flavour flavour, bool keep_pivots,
                       RankEngine engine);

}  // namespace fv
