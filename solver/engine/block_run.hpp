// Block runs: the proof of one symmetry block, diagonal-triangular (one
// matrix per layer from the diagonal templates) or full (one matrix of the
// whole block from the full templates).
#pragma once

#include <cstdint>
#include <vector>

#include "basis/blocks.hpp"
#include "engine/engine.hpp"
#include "model/context.hpp"
#include "model/flavour.hpp"

namespace fv {

// One layer matrix of a diagonal run.
struct LayerResult {
    std::int32_t k = 0;
    RankResult rank_data;
};

struct BlockResult {
    Block block;                        // the block's orbit and epsilon
    bool proved = false;                // the matrix, or every layer matrix, has full column rank
    Flavour proof = Flavour::diagonal;  // "full" or "diagonal-triangular"
    std::vector<LayerResult> layers;    // diagonal run: k = k_max .. 0
    RankResult rank_data;               // full run
};

// The proof of one block of ctx's configuration with the templates of the
// flavour, which ctx must hold: a diagonal run computes every layer, even
// after a deficient one, so that the record is complete. The fast engine
// computes the ranks unless told otherwise; both engines give the same
// results apart from the timings.
BlockResult run_block(const Context& ctx, const Block& block, Flavour flavour, bool keep_pivots,
                      RankEngine engine = RankEngine::fast);

}  // namespace fv
