// Comparing atoms and column lists in the basis tests.
#pragma once

#include <tuple>
#include <vector>

#include "basis/atom.hpp"

namespace fvtest {

// True when k, a, b, x, y agree (coeff ignored).
inline bool same_atom(const fv::Atom& p, const fv::Atom& q) {
    return p.k == q.k && p.a == q.a && p.b == q.b && p.x == q.x && p.y == q.y;
}

using AtomsOfColumn = std::vector<std::tuple<int, int, int, int, int, int>>;

// A whole column list as plain tuples, so that order and coefficients compare.
inline std::vector<AtomsOfColumn> signature(const std::vector<fv::BasisVector>& vs) {
    std::vector<AtomsOfColumn> out;
    for (const auto& v : vs) {
        AtomsOfColumn s;
        for (const auto& a : v.atoms) s.emplace_back(a.k, a.a, a.b, a.x, a.y, a.coeff);
        out.push_back(s);
    }
    return out;
}

}  // namespace fvtest
