// The rank of a block's matrix over F_p and the fingerprints certificates
// record, as both rank engines (matrix/reference, matrix/fast) compute them.
#pragma once

#include <cstdint>
#include <vector>

#include "matrix/fingerprint.hpp"

namespace fv {

struct RankResult {
    std::uint64_t columns = 0;
    std::uint64_t rows = 0;  // distinct row keys met in the assembled columns
    std::uint64_t rank = 0;
    std::int32_t det_mod_p = 1;             // product of pivot values, 0 unless full column rank
    std::vector<std::uint64_t> pivot_rows;  // in the order found; only when asked for
    std::uint64_t pivot_hash = FINGERPRINT_SEED;
    std::uint64_t matrix_hash = FINGERPRINT_SEED;
    std::uint64_t echelon_hash = FINGERPRINT_SEED;
    double seconds = 0;
};

}  // namespace fv
