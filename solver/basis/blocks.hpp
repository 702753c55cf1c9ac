// The symmetry blocks of a pair: a case splits into these, and each block is
// proved on its own with the columns that block_columns generates.
#pragma once

#include <optional>
#include <vector>

#include "basis/atom.hpp"
#include "basis/orbit.hpp"
#include "model/curve_config.hpp"

namespace fv {

struct Block {
    Orbit orbit;
    int epsilon = 0;  // the involution eigenvalue -1 or 1; 0 for a character block and the unsplit block
};

// The blocks of the configuration in run order, orbit-major and then epsilon
// -1 before 1: the fixed cubic table, the cyclic orbits under negation (with
// epsilon) or the plain cyclic characters (epsilon 0); a pair without
// symmetry has the one block {ALL_ATOMS, 0}.
std::vector<Block> blocks_of(const CurveConfig& config);

// The columns of one block of the configuration for weight m, optionally of
// one layer only, in the order that fixes every fingerprint: every atom alone
// for a pair without symmetry, generate_basis for the cubic pair, the cyclic
// generator with involution when the configuration uses epsilon, else the
// character generator with denominator shift 1.
std::vector<BasisVector> block_columns(const CurveConfig& config, int m, const Block& block,
                                       std::optional<int> layer = std::nullopt);

}  // namespace fv
