/*
 * Checks fractions whose denominator is a power of one fixed polynomial D, and polynomials in the
 * jet variables that have such fractions as coefficients. Equality here compares the stored form,
 * numerator and power of D, so the same value over another power counts as different. The
 * expectations therefore pin down when a power is raised, kept or forgotten, which depends on the
 * order in which terms are added. The ring passed to the operations supplies D and its table of
 * powers.
 */
#include "arith/jet.hpp"

#include <gtest/gtest.h>

#include "support/arith.hpp"

#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "arith/field.hpp"
#include "arith/rational.hpp"

namespace {

using fvtest::ModulusGuard;
using fvtest::poly;
using fvtest::Terms;

// The fraction poly(terms) / D^power; a term {i, j, c} stands for c u^i z^j, and nothing is
// cancelled against D.
fv::RationalDelta rd(const Terms& terms, int power) { return {poly(terms), power}; }

// The ring over D = u + 1 with D^0 .. D^3.
fv::RationalRing ring_u_plus_1() { return fv::RationalRing(poly({{1, 0, 1}, {0, 0, 1}}), 3); }

TEST(RationalRing, PowerTable) {
    ModulusGuard g(5);
    const fv::RationalRing ring = ring_u_plus_1();
    ASSERT_EQ(ring.denominator_powers.size(), 4u);
    EXPECT_EQ(ring.denominator_powers[0], poly({{0, 0, 1}}));
    EXPECT_EQ(ring.denominator_powers[1], ring.denominator);
    EXPECT_EQ(ring.denominator_powers[2], poly({{2, 0, 1}, {1, 0, 2}, {0, 0, 1}}));
    EXPECT_EQ(ring.denominator_powers[3], poly({{3, 0, 1}, {2, 0, 3}, {1, 0, 3}, {0, 0, 1}}));
    // With D = 0 the table still starts with D^0 = 1, and the higher powers are the empty
    // polynomial.
    const fv::RationalRing zero(fv::Poly{}, 2);
    ASSERT_EQ(zero.denominator_powers.size(), 3u);
    EXPECT_EQ(zero.denominator_powers[0], poly({{0, 0, 1}}));
    EXPECT_TRUE(zero.denominator_powers[1].terms.empty());
}

TEST(RationalRing, AddAndDerivativesKeepTheirPowers) {
    ModulusGuard g(5);
    const fv::RationalRing ring = ring_u_plus_1();
    struct Case {
        const char* name;
        fv::RationalDelta got, expect;
    };
    // A sum takes the larger of the two powers and keeps it even when the numerator cancels: 1/D +
    // 4/D is 0 over D^1. A derivative leaves power 0 alone and raises any other power k to k + 1
    // without cancelling, so dz z/D is D/D^2, not 1/D.
    const std::vector<Case> cases = {
        {"u + 1/D", ring.add(rd({{1, 0, 1}}, 0), rd({{0, 0, 1}}, 1)), rd({{2, 0, 1}, {1, 0, 1}, {0, 0, 1}}, 1)},
        {"1/D + 4/D", ring.add(rd({{0, 0, 1}}, 1), rd({{0, 0, 4}}, 1)), rd({}, 1)},
        {"1/D^3 + 1", ring.add(rd({{0, 0, 1}}, 3), rd({{0, 0, 1}}, 0)),
         rd({{3, 0, 1}, {2, 0, 3}, {1, 0, 3}, {0, 0, 2}}, 3)},
        {"du u^2 z", ring.du(rd({{2, 1, 1}}, 0)), rd({{1, 1, 2}}, 0)},
        {"du u^5", ring.du(rd({{5, 0, 1}}, 0)), rd({}, 0)},
        {"dz u^2", ring.dz(rd({{2, 0, 1}}, 0)), rd({}, 0)},
        {"du 1/D", ring.du(rd({{0, 0, 1}}, 1)), rd({{0, 0, 4}}, 2)},
        {"du D/D", ring.du(rd({{1, 0, 1}, {0, 0, 1}}, 1)), rd({}, 2)},
        {"dz z/D", ring.dz(rd({{0, 1, 1}}, 1)), rd({{1, 0, 1}, {0, 0, 1}}, 2)},
        // (u^2 z / D^2)_u = (2uz D - 2 u^2 z D_u) / D^3 = (2u^2 z + 2uz - 2u^2 z) / D^3.
        {"du u^2 z/D^2", ring.du(rd({{2, 1, 1}}, 2)), rd({{1, 1, 2}}, 3)},
        // The factor k of the quotient rule is reduced mod p: k = 5 drops the D_u term.
        {"du u/D^5", ring.du(rd({{1, 0, 1}}, 5)), rd({{1, 0, 1}, {0, 0, 1}}, 6)},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.expect) << c.name;
}

TEST(RationalRing, AddBeyondThePowerTableFails) {
    ModulusGuard g(5);
    const fv::RationalRing ring = ring_u_plus_1();
    // Bringing 1 to the denominator D^4 needs a table entry past D^3. The derivative of u/D^5
    // above gets by without one.
    EXPECT_THROW(ring.add(rd({{0, 0, 1}}, 4), rd({{0, 0, 1}}, 0)), std::runtime_error);
}

TEST(Jet, ExponentOrderIsE2ThenE1ThenE0) {
    EXPECT_TRUE((fv::JExp{0, 2, 0} < fv::JExp{1, 0, 1}));
    EXPECT_TRUE((fv::JExp{3, 0, 0} < fv::JExp{0, 1, 0}));
    EXPECT_TRUE((fv::JExp{5, 0, 0} < fv::JExp{0, 1, 0}));
    EXPECT_TRUE((fv::JExp{0, 1, 0} < fv::JExp{0, 0, 1}));
    EXPECT_FALSE((fv::JExp{1, 0, 1} < fv::JExp{0, 2, 0}));
    // The order is strict: equal exponents are not less than each other.
    EXPECT_FALSE((fv::JExp{2, 1, 0} < fv::JExp{2, 1, 0}));
}

TEST(Jet, TermsCancelAndRestartFromTheirOwnPower) {
    ModulusGuard g(5);
    const fv::RationalRing ring = ring_u_plus_1();
    const fv::JExp j0{1, 0, 0};
    EXPECT_TRUE(fv::jet_monomial(j0, rd({}, 0)).empty());
    fv::JetPoly j;
    fv::jet_add_term(j, j0, rd({}, 2), ring);
    EXPECT_TRUE(j.empty());
    fv::jet_add_term(j, j0, rd({{0, 0, 1}}, 1), ring);
    EXPECT_EQ(j, fv::jet_monomial(j0, rd({{0, 0, 1}}, 1)));
    fv::jet_add_term(j, j0, rd({{0, 0, 4}}, 1), ring);
    EXPECT_TRUE(j.empty());
    // The cancelled entry was erased together with its power 1, so the new term is stored over
    // D^0. Had a zero entry stayed behind, this would read 2D over D^1.
    fv::jet_add_term(j, j0, rd({{0, 0, 2}}, 0), ring);
    EXPECT_EQ(j, fv::jet_monomial(j0, rd({{0, 0, 2}}, 0)));
    // jet_add keeps the old coefficient first: (u, 0) + (1, 1) over the common power 1.
    const fv::JetPoly sum =
        fv::jet_add(fv::jet_monomial(j0, rd({{1, 0, 1}}, 0)), fv::jet_monomial(j0, rd({{0, 0, 1}}, 1)), ring);
    EXPECT_EQ(sum, fv::jet_monomial(j0, rd({{2, 0, 1}, {1, 0, 1}, {0, 0, 1}}, 1)));
}

TEST(Jet, ProductAccumulatesFirstOperandOuter) {
    ModulusGuard g(5);
    const fv::RationalRing ring = ring_u_plus_1();
    // Exchanging the loops inside jet_mul would keep each value but change stored powers, which
    // the two products below tell apart.
    fv::JetPoly a, b;
    for (int e = 0; e <= 2; ++e) a[{e, 0, 0}] = rd({{0, 0, 1}}, 0);
    b[{0, 0, 0}] = rd({{0, 0, 1}}, 0);
    b[{1, 0, 0}] = rd({{0, 0, 4}}, 2);
    b[{2, 0, 0}] = rd({{0, 0, 1}}, 2);
    // j0^2 of a*b collects 1*(1,2), then 1*(4,2), which cancel, then 1*(1,0).
    EXPECT_EQ(fv::jet_mul(a, b, ring).at({2, 0, 0}), rd({{0, 0, 1}}, 0));
    // The other order meets (1,0) first and never cancels: same value, power 2.
    EXPECT_EQ(fv::jet_mul(b, a, ring).at({2, 0, 0}), (fv::RationalDelta{ring.denominator_powers[2], 2}));
    EXPECT_TRUE(fv::jet_mul(a, fv::JetPoly{}, ring).empty());
    EXPECT_TRUE(fv::jet_mul(fv::JetPoly{}, a, ring).empty());
}

TEST(Jet, Powers) {
    ModulusGuard g(7);
    const fv::RationalRing ring = ring_u_plus_1();
    const fv::JetPoly one = fv::jet_monomial({0, 0, 0}, rd({{0, 0, 1}}, 0));
    fv::JetPoly a;
    a[{1, 0, 0}] = rd({{1, 0, 1}}, 1);
    a[{0, 1, 0}] = rd({{0, 1, 3}}, 0);
    a[{0, 0, 1}] = rd({{0, 0, 2}, {1, 1, 1}}, 2);
    // Exponents of zero and below all give 1, even for the empty base.
    EXPECT_EQ(fv::jet_pow(a, 0, ring), one);
    EXPECT_EQ(fv::jet_pow(a, -3, ring), one);
    EXPECT_EQ(fv::jet_pow(fv::JetPoly{}, 0, ring), one);
    EXPECT_EQ(fv::jet_pow(fv::JetPoly{}, -3, ring), one);
    EXPECT_TRUE(fv::jet_pow(fv::JetPoly{}, 2, ring).empty());
    EXPECT_EQ(fv::jet_pow(a, 1, ring), a);
    // Every entry of a^n has power e0 + 2*e2, so no order of accumulation can
    // change the representation, and square-and-multiply must equal the
    // repeated product.
    fv::JetPoly expect = a;
    // At n = 5 the power reaches 2*5 = 10, far past the D^3 of the table. That works because terms
    // meeting at one exponent already share their power, so no numerator has to be scaled up.
    for (int n = 2; n <= 5; ++n) {
        expect = fv::jet_mul(expect, a, ring);
        EXPECT_EQ(fv::jet_pow(a, n, ring), expect) << n;
    }
}

}  // namespace
