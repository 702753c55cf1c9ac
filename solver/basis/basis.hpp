// Column generators: the basis vectors of one symmetry block, in the exact
// order that fixes every fingerprint (k from m/3 down to 0, then a, x, y up).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "basis/atom.hpp"
#include "basis/orbit.hpp"
#include "model/curve_config.hpp"

namespace fv {

// Coefficient bound of layer k for weight m and degree sum c: the atoms of the
// layer have x + y at most this (none when it is negative).
inline int layer_bound(int m, int c, int k) { return m * (c - 1) - (2 * c - 1) * k; }

// The columns of the (3,3) block (orbit, epsilon), optionally one layer only.
std::vector<BasisVector> generate_basis(int m, const Orbit& orbit, int epsilon,
                                        std::optional<int> layer = std::nullopt);

// Every atom for weight m and degree sum c, one single-atom vector each.
std::vector<BasisVector> generate_unsplit_basis(int m, int c, std::optional<int> layer = std::nullopt);

// Closed-form number of atoms for weight m and degree sum c (0 for m < 0).
std::int64_t raw_count(int m, int c);

// The columns of one block of a cyclic configuration of order n with involution.
std::vector<BasisVector> generate_cyclic_basis(int m, int n, int c, const Orbit& orbit, int epsilon,
                                               std::optional<int> layer = std::nullopt);

// The columns of one character block of a cyclic configuration without involution.
std::vector<BasisVector> generate_cyclic_character_basis(int m, int n, int c, const Orbit& orbit,
                                                         int denominator_shift,
                                                         std::optional<int> layer = std::nullopt);

// The orbits of the symmetry blocks of the configuration, in run order: the
// fixed table for kind 1, the cyclic orbits or plain characters for kind 2,
// none for the unsplit kind 0.
std::vector<Orbit> block_orbits(const CurveConfig& config);

// The involution eigenvalues of each orbit: (-1, 1), or (0) without involution.
std::vector<int> block_epsilons(const CurveConfig& config);

// The generator the block runs use for this configuration: generate_basis for
// symmetry kinds other than 2, the cyclic generator with involution when the
// configuration uses epsilon, else the character generator with shift 1.
std::vector<BasisVector> block_basis(const CurveConfig& config, int m, const Orbit& orbit, int epsilon,
                                     std::optional<int> layer = std::nullopt);

}  // namespace fv
