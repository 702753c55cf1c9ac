/*
 * Builds sums, products and powers of jet polynomials as maps whose coefficients are combined by
 * the ring passed in. Both term-adding helpers skip empty numerators and erase sums that cancel,
 * which keeps empty numerators out of the map. Products add exponents and denominator powers
 * pairwise, and powers are chains of products.
 */
#include "arith/jet.hpp"

#include <utility>

namespace fv {

namespace {

// jet_add_term for a coefficient the caller no longer needs: a fresh entry
// takes it over instead of copying.
void add_owned_term(JetPoly& j, const JExp& e, RationalDelta&& r, const RationalRing& ring) {
    if (r.numerator.terms.empty()) return;
    auto [it, inserted] = j.try_emplace(e, std::move(r));
    if (inserted) return;
    // try_emplace leaves r unmoved when the key already exists, so r is still whole here and can
    // be added.
    it->second = ring.add(it->second, r);
    if (it->second.numerator.terms.empty()) j.erase(it);
}

}  // namespace

void jet_add_term(JetPoly& j, const JExp& e, const RationalDelta& r, const RationalRing& ring) {
    if (r.numerator.terms.empty()) return;
    auto it = j.find(e);
    if (it == j.end()) {
        j.emplace(e, r);
        return;
    }
    it->second = ring.add(it->second, r);
    if (it->second.numerator.terms.empty()) j.erase(it);
}

JetPoly jet_add(JetPoly a, const JetPoly& b, const RationalRing& ring) {
    for (const auto& [e, r] : b) jet_add_term(a, e, r, ring);
    return a;
}

JetPoly jet_monomial(const JExp& e, const RationalDelta& r) {
    JetPoly j;
    if (!r.numerator.terms.empty()) j.emplace(e, r);
    return j;
}

JetPoly jet_mul(const JetPoly& a, const JetPoly& b, const RationalRing& ring) {
    JetPoly result;
    if (a.empty() || b.empty()) return result;
    for (const auto& [e, r] : a)
        for (const auto& [f, s] : b)
            add_owned_term(result, {e.e0 + f.e0, e.e1 + f.e1, e.e2 + f.e2},
                           {r.numerator * s.numerator, r.power + s.power}, ring);
    return result;
}

JetPoly jet_pow(JetPoly a, int n, const RationalRing& ring) {
    JetPoly result = jet_monomial({0, 0, 0}, {poly_constant(1), 0});
    if (n <= 0) return result;
    while (true) {
        if (n % 2 == 1) result = jet_mul(result, a, ring);
        // Stopping here skips a square that would go unused. For n = 5 the result takes a, then
        // a^4.
        if (n < 2) break;
        a = jet_mul(a, a, ring);
        n /= 2;
    }
    return result;
}

}  // namespace fv
