/*
 * Splits a configuration into symmetry blocks and generates the columns of one such block. Both
 * functions choose their path by the same symmetry and epsilon flag, so a block belongs with the
 * configuration that produced it.
 */
#include "basis/blocks.hpp"

#include "basis/basis.hpp"

namespace fv {

std::vector<Block> blocks_of(const CurveConfig& config) {
    std::vector<Orbit> orbits;
    switch (config.symmetry) {
        case Symmetry::none: return {Block{ALL_ATOMS, 0}};
        case Symmetry::cubic: orbits.assign(ORBITS.begin(), ORBITS.end()); break;
        case Symmetry::cyclic:
            orbits = config.uses_epsilon ? cyclic_orbits(config.cyclic_order) : cyclic_characters(config.cyclic_order);
            break;
    }
    std::vector<Block> blocks;
    for (const Orbit& orbit : orbits) {
        if (!config.uses_epsilon) {
            blocks.push_back({orbit, 0});
            continue;
        }
        // For cyclic order 4 the orbits c0, c1 and c2 give six blocks: c0 with -1, c0 with 1, then
        // c1 and c2 likewise.
        for (int epsilon : {-1, 1}) blocks.push_back({orbit, epsilon});
    }
    return blocks;
}

std::vector<BasisVector> block_columns(const CurveConfig& config, int m, const Block& block, std::optional<int> layer) {
    // The cubic generator does not take this sum: it has 6 built in.
    const int c = config.d1 + config.d2;
    switch (config.symmetry) {
        case Symmetry::none: return generate_unsplit_basis(m, c, layer);
        case Symmetry::cubic: return generate_basis(m, block.orbit, block.epsilon, layer);
        case Symmetry::cyclic: break;
    }
    if (config.uses_epsilon) return generate_cyclic_basis(m, config.cyclic_order, c, block.orbit, block.epsilon, layer);
    // Configurations without involution always use denominator shift 1, whatever epsilon is.
    return generate_cyclic_character_basis(m, config.cyclic_order, c, block.orbit, 1, layer);
}

}  // namespace fv
