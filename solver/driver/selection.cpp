/*
 * Picks the cases and filters the symmetry blocks that a run works through.
 */
#include "driver/selection.hpp"

namespace fv {

CaseList selected_cases(const Options& options, const CurveConfig& config) {
    if (!options.all) return {{options.m, options.t}};
    return profile_cases(config, options.profile, options.all_explicit);
}

std::vector<Block> selected_blocks(const Options& options, const CurveConfig& config) {
    std::vector<Block> blocks;
    for (const Block& block : blocks_of(config)) {
        // Epsilon counts only together with an orbit: with an empty orbit option every block is
        // kept, whatever epsilon says.
        if (!options.orbit.empty() && (block.orbit.name() != options.orbit || block.epsilon != options.epsilon))
            continue;
        blocks.push_back(block);
    }
    return blocks;
}

}  // namespace fv
