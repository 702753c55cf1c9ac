// Block runs: the diagonal-triangular, full and unsplit proofs of one block.
#pragma once

#include <cstdint>
#include <vector>

#include "basis/orbit.hpp"
#include "matrix/engine.hpp"
#include "model/context.hpp"

namespace fv {

struct BlockResult {
    Orbit character_orbit;      // the block's orbit; (-1, -1, "all") when unsplit
    std::int32_t epsilon = 1;   // +1 or -1; 0 unsplit and for character blocks
    bool proved = false;        // the matrix, or every layer matrix, has full column rank
    bool full_proof = false;    // "full" (true) or "diagonal-triangular" (false)
    std::vector<LayerResult> layers;  // diagonal run: k = k_max .. 0
    RankResult rank_data;             // full and unsplit runs
};

// The runs compute their ranks with the fast engine unless told otherwise;
// both engines give the same results apart from the timings.

// One matrix per layer from the diagonal templates; every layer is computed.
BlockResult run_diagonal_block(const Context& ctx, const Orbit& orbit, int epsilon, bool keep_pivots,
                               RankEngine engine = RankEngine::fast);

// One matrix of the whole block from the full templates.
BlockResult run_full_block(const Context& ctx, const Orbit& orbit, int epsilon, bool keep_pivots,
                           RankEngine engine = RankEngine::fast);

// One matrix of all atoms, for a configuration without symmetry.
BlockResult run_unsplit_block(const Context& ctx, bool keep_pivots, RankEngine engine = RankEngine::fast);

}  // namespace fv
