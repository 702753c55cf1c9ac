// The polynomial reduction step of the fast assembly: from the remainder of
// z^s P modulo a divisor with a constant leading z-coefficient, the
// remainder of z^(s+1) P, in one pass over its rows, exact for every prime
// the solver takes (below 2^31).
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "arith/poly.hpp"
#include "matrix/fast/fast_mod.hpp"

namespace fv {

// A divisor split into rows by z below its constant leading term, for the
// one-row reduction step.
struct Divisor {
    int degree = 0;  // z-degree N
    std::uint32_t inverse = 0;
    std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> rows;  // z -> (u, coeff)
    std::vector<int> row_min_u, row_max_u;
};

// The divisor d, whose leading z-coefficient is one nonzero constant (as
// the reference remainder has checked), split into rows.
Divisor prepare_divisor(const Poly& d);

// Products of two residues below p that a 64-bit cell holding one residue
// can add without wrapping: n with (p - 1) + n (p - 1)^2 <= 2^64 - 1.
constexpr std::uint64_t unreduced_products_per_cell(std::uint64_t p) {
    return (~std::uint64_t{0} - (p - 1)) / ((p - 1) * (p - 1));
}
// At the largest prime the solver takes only four fit; at 2^16 and below, any
// number a remainder row can hold.
static_assert(unreduced_products_per_cell(2147483647) == 4);
static_assert(unreduced_products_per_cell(65537) >= (std::uint64_t{1} << 31));

// Appends to out_keys and out_values the remainder of z * R modulo d, for R
// (count terms, keys in ascending (z, u) order, values below p = fm.p) of
// z-degree below N; its keys stay in ascending order and max_u grows to its
// largest u. scratch is a work row over u, all zero between calls. Error
// "polynomial exponent out of range" when a u exponent would pass 65535.
void reduction_step(const Divisor& d, const FastMod& fm, const std::uint32_t* keys, const std::uint32_t* values,
                    std::size_t count, std::vector<std::uint32_t>& out_keys, std::vector<std::uint32_t>& out_values,
                    std::vector<std::uint64_t>& scratch, int& max_u);

}  // namespace fv
