// Rational functions N / D^k over one fixed denominator D, never reduced.
#pragma once

#include <vector>

#include "arith/poly.hpp"

namespace fv {

// N / D^k; the zero element has an empty numerator (any power). Different
// (N, k) may denote the same function: operations do not normalise.
struct RationalDelta {
    Poly numerator;
    int power = 0;

    bool operator==(const RationalDelta&) const = default;
};

struct RationalRing {
    Poly denominator;                      // D
    std::vector<Poly> denominator_powers;  // D^0 .. D^N; entry 0 is 1 even when D = 0

    RationalRing() = default;
    // Stores D and builds D^0 .. D^n, each entry the previous one times D.
    RationalRing(Poly d, int n);

    // x + y over the common power max(kx, ky); error "denominator power beyond
    // the ring's table" when |kx - ky| exceeds N.
    RationalDelta add(const RationalDelta& x, const RationalDelta& y) const;
    // Derivative by u (quotient rule, power k + 1 for k > 0, nothing cancelled).
    RationalDelta du(const RationalDelta& x) const;
    // Derivative by z, likewise.
    RationalDelta dz(const RationalDelta& x) const;
};

}  // namespace fv
