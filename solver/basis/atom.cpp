/*
 * Exchanges an atom's paired exponents, so applying it twice restores the atom.
 */
#include "basis/atom.hpp"

namespace fv {

Atom sigma_atom(const Atom& a) { return Atom{a.k, a.b, a.a, a.y, a.x, a.coeff}; }

}  // namespace fv
