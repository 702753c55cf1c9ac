// Column assembly: the image of a basis vector as a sparse column over F_p,
// keyed by packed row keys, with no zero entry ever stored.
#pragma once

#include <cstdint>
#include <map>

#include "arith/field.hpp"
#include "arith/poly.hpp"
#include "basis/atom.hpp"
#include "editions/edition.hpp"
#include "model/context.hpp"

namespace fv {

// Row key -> value in 1 .. p-1, iterated in ascending key order.
using Column = std::map<std::uint64_t, int>;

// column[key] += value (mod p); an entry reaching 0 is erased.
void vector_add(Column& column, std::uint64_t key, int value);

// Adds multiplier * coefficient of every term u^i z^j of poly at the key
// (k_max, layer, e1, i, j, tag). An empty poly returns at once; otherwise error
// "row exponent out of range" when the layer, e1 or tag fields do not fit.
void add_poly_to_column(Column& column, const Poly& poly, int k_max, int layer, int e1, int multiplier,
                        int tag);

// Adds the coefficient of every term whose z (in_z) or u exponent is below
// bound; the range error fires only when some term would have been added.
void add_low_exponent_terms(Column& column, const Poly& poly, int k_max, int layer, int e1, int bound,
                            bool in_z, int tag);

// N / omega_u^q brought to the denominator bound n of its target layer for an
// atom of own bound n_own: N * A^(n-n_own) * B^(n-n_own) * omega_u^(n-q), the
// factors multiplied smallest first (N itself when there is nothing to clear).
Poly cleared_numerator(const Context& ctx, const RationalDelta& value, int n, int n_own);

// Whether the image of a template entry goes to three tagged row groups (low
// z, low u, B remainder) instead of one product remainder: the line pairs do
// this where the edition's row keys carry a condition tag.
inline bool separate_line_rows(const Context& ctx) { return ctx.config.line && edition().tagged_row_keys; }

// The atom's coefficient times the sign (-1)^(k + a) of the coordinate change
// carried by j0^a j1^b j2^k, in 0 .. p-1.
inline int atom_sign(const Atom& atom) {
    return mod((atom.k + atom.a) % 2 != 0 ? -static_cast<long long>(atom.coeff) : atom.coeff);
}

// The denominator bound n = m - 2 * layer of the layer that template entry e
// lands in, for an atom of own bound n_own. Errors "jet weight invariant
// failed" and "denominator bound n_k failed".
int target_bound(const Context& ctx, const JExp& e, const RationalDelta& value, int n_own);

// The z exponent that the atom's coefficient monomial and the drop to a layer
// of bound n add to the template's image; negative means a pole in z.
inline int z_shift(const Context& ctx, const Atom& atom, int n) {
    const int c = ctx.degree_sum;
    return n - (atom.x + atom.y) + (c - 2) * ctx.m + (3 - 2 * c) * atom.k;
}

// Adds the image of one atom through its template. Errors "template not
// precomputed", "jet weight invariant failed", "denominator bound n_k failed",
// "z-pole bound failed".
void add_atom_image(Column& column, const Context& ctx, const Atom& atom, bool full);

// The column of one basis vector: every atom's image added in order.
Column build_column(const Context& ctx, const BasisVector& vector, bool full);

}  // namespace fv
