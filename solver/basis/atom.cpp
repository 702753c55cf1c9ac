#include "basis/atom.hpp"

#include <tuple>

namespace fv {

Atom sigma_atom(const Atom& a) { return Atom{a.k, a.b, a.a, a.y, a.x, a.coeff}; }

bool same_atom(const Atom& p, const Atom& q) {
    return p.k == q.k && p.a == q.a && p.b == q.b && p.x == q.x && p.y == q.y;
}

bool atom_less(const Atom& p, const Atom& q) {
    return std::tie(p.k, p.a, p.b, p.x, p.y) < std::tie(q.k, q.a, q.b, q.x, q.y);
}

}  // namespace fv
