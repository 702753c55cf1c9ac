// Comparing atoms in the basis tests.
#pragma once

#include "basis/atom.hpp"

namespace fvtest {

// True when k, a, b, x, y agree (coeff ignored).
inline bool same_atom(const fv::Atom& p, const fv::Atom& q) {
    return p.k == q.k && p.a == q.a && p.b == q.b && p.x == q.x && p.y == q.y;
}

}  // namespace fvtest
