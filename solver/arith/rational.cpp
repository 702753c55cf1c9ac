/*
 * Handles fractions stored as a numerator over a power of one shared denominator. Sums bring both
 * sides to the larger power using the table built by the constructor, and derivatives raise the
 * power by one unless it is 0. Common factors are not cancelled, so equal values can have
 * different forms.
 */
#include "arith/rational.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "arith/field.hpp"

namespace fv {

namespace {

// Partial derivative by u (by_u) or z, term by term; exponents that are
// multiples of p drop out through add_term.
Poly derivative(const Poly& a, bool by_u) {
    Poly r;
    for (const auto& [key, c] : a.terms) {
        const int i = key_u(key), j = key_z(key);
        if (by_u && i > 0) r.add_term(i - 1, j, mulm(mod(i), c));
        if (!by_u && j > 0) r.add_term(i, j - 1, mulm(mod(j), c));
    }
    return r;
}

}  // namespace

RationalRing::RationalRing(Poly d, int n) : denominator(std::move(d)) {
    // A negative n leaves the table empty; adding then works only for equal powers.
    if (n < 0) return;
    denominator_powers.reserve(static_cast<std::size_t>(n) + 1);
    denominator_powers.push_back(poly_constant(1));
    for (int i = 0; i < n; ++i) denominator_powers.push_back(denominator_powers.back() * denominator);
}

RationalDelta RationalRing::add(const RationalDelta& x, const RationalDelta& y) const {
    const int b = std::max(x.power, y.power);
    auto lift = [&](const RationalDelta& r) {
        // Powers 1 and 3 give b = 3, so the first numerator is multiplied by the denominator
        // squared.
        const std::size_t gap = static_cast<std::size_t>(b - r.power);
        if (gap == 0) return r.numerator;
        if (gap >= denominator_powers.size()) throw std::runtime_error("denominator power beyond the ring's table");
        return r.numerator * denominator_powers[gap];
    };
    Poly sum = lift(x);
    sum = std::move(sum) + lift(y);
    return {std::move(sum), b};
}

namespace {

RationalDelta quotient_rule(const RationalRing& ring, const RationalDelta& x, bool by_u) {
    if (x.power == 0) return {derivative(x.numerator, by_u), 0};
    Poly t1 = derivative(x.numerator, by_u) * ring.denominator;
    // (N/D^k)' = (N'*D - k*N*D') / D^(k+1). By u, with N = D = u and k = 2, this gives (u -
    // 2u)/u^3.
    const Poly t3 = (x.numerator * derivative(ring.denominator, by_u)).scaled(x.power);
    return {std::move(t1) - t3, x.power + 1};
}

}  // namespace

RationalDelta RationalRing::du(const RationalDelta& x) const { return quotient_rule(*this, x, true); }

RationalDelta RationalRing::dz(const RationalDelta& x) const { return quotient_rule(*this, x, false); }

}  // namespace fv
