// The rules of an atom's image through one template entry that both column
// assemblers follow: the target layer's bound, the cleared numerator, the
// atom's sign and z shift, and how line pairs split their rows.
#pragma once

#include "arith/field.hpp"
#include "arith/jet.hpp"
#include "arith/poly.hpp"
#include "basis/atom.hpp"
#include "editions/edition.hpp"
#include "model/context.hpp"

namespace fv {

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

}  // namespace fv
