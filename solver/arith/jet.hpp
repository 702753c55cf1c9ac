// Polynomials in the jet variables j0, j1 (weight 1) and j2 (weight 3) with
// rational coefficients over one RationalRing.
#pragma once

#include <map>

#include "arith/rational.hpp"

namespace fv {

// Exponents of j0^e0 * j1^e1 * j2^e2; jet weight e0 + e1 + 3*e2.
struct JExp {
    int e0 = 0;
    int e1 = 0;
    int e2 = 0;

    bool operator==(const JExp&) const = default;
};

// Map order: e2 first, then e1, then e0, smallest first.
inline bool operator<(const JExp& a, const JExp& b) {
    if (a.e2 != b.e2) return a.e2 < b.e2;
    if (a.e1 != b.e1) return a.e1 < b.e1;
    return a.e0 < b.e0;
}

// No stored coefficient has an empty numerator.
using JetPoly = std::map<JExp, RationalDelta>;

// j += r * (monomial e) in place; an entry that sums to an empty numerator is erased.
void jet_add_term(JetPoly& j, const JExp& e, const RationalDelta& r, const RationalRing& ring);

// a + b, adding the entries of b in order.
JetPoly jet_add(JetPoly a, const JetPoly& b, const RationalRing& ring);

// The single term r * (monomial e), empty when r's numerator is empty.
JetPoly jet_monomial(const JExp& e, const RationalDelta& r);

// a * b, accumulated with a's entries outer and b's inner, no truncation.
JetPoly jet_mul(const JetPoly& a, const JetPoly& b, const RationalRing& ring);

// a^n by right-to-left square-and-multiply; the jet polynomial 1 for n <= 0.
JetPoly jet_pow(JetPoly a, int n, const RationalRing& ring);

}  // namespace fv
