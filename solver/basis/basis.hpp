// Column generators: the basis vectors of one symmetry block, in the exact
// order that fixes every fingerprint (k from m/3 down to 0, then a, x, y up).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "basis/atom.hpp"
#include "basis/orbit.hpp"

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
std::vector<BasisVector> generate_cyclic_character_basis(int m, int n, int c, const Orbit& orbit, int denominator_shift,
                                                         std::optional<int> layer = std::nullopt);

}  // namespace fv
