// The reference column assembly: the image of a basis vector as a sparse
// column over F_p, keyed by packed row keys, with no zero entry ever stored.
#pragma once

#include <cstdint>
#include <map>

#include "arith/field.hpp"
#include "arith/poly.hpp"
#include "basis/atom.hpp"
#include "matrix/atom_image.hpp"
#include "model/context.hpp"

namespace fv {

// Row key -> value in 1 .. p-1, iterated in ascending key order.
using Column = std::map<std::uint64_t, int>;

// column[key] += value (mod p); an entry reaching 0 is erased.
void vector_add(Column& column, std::uint64_t key, int value);

// Adds multiplier * coefficient of every term u^i z^j of poly at the key
// (k_max, layer, e1, i, j, tag). An empty poly returns at once; otherwise error
// "row exponent out of range" when the layer, e1 or tag fields do not fit.
void add_poly_to_column(Column& column, const Poly& poly, int k_max, int layer, int e1, int multiplier, int tag);

// Adds the coefficient of every term whose z (in_z) or u exponent is below
// bound; the range error fires only when some term would have been added.
void add_low_exponent_terms(Column& column, const Poly& poly, int k_max, int layer, int e1, int bound, bool in_z,
                            int tag);

// Adds the image of one atom through its template of the flavour. Errors
// "template not precomputed", "jet weight invariant failed", "denominator
// bound n_k failed", "z-pole bound failed".
void add_atom_image(Column& column, const Context& ctx, const Atom& atom, Flavour flavour);

// The column of one basis vector: every atom's image added in order.
Column build_column(const Context& ctx, const BasisVector& vector, Flavour flavour);

}  // namespace fv
