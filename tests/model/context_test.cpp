/*
 * Checks what a Context holds after construction, its curve polynomials, logarithmic form, stored
 * powers, divisors and frame jets, against values worked out separately. Each test sets the
 * modulus through ModulusGuard before it makes a polynomial, since coefficients are residues of
 * that modulus. deriv and the Frac helpers form derivatives and rational functions straight from
 * the curves, and same_value and expect_same_jet then compare them with the context's jets by
 * value, whatever power of the denominator each side carries.
 */
#include "model/context.hpp"

#include <gtest/gtest.h>

#include "support/arith.hpp"

#include <map>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "arith/field.hpp"

namespace {

using fvtest::ModulusGuard;
using fvtest::poly;
using fvtest::Terms;

// These are the pairs curve_config supports, smaller degree first.
const std::vector<std::pair<int, int>> PAIRS = {{3, 3}, {3, 4}, {2, 5}, {2, 6}, {1, 8}, {1, 9}};

// Plain partial derivative, written independently of the ring's.
fv::Poly deriv(const fv::Poly& a, bool by_u) {
    fv::Poly r;
    for (const auto& [key, c] : a.terms) {
        const int i = fv::key_u(key), j = fv::key_z(key);
        // A term c u^i z^j becomes i c u^(i-1) z^j. A term free of the chosen variable has
        // derivative zero, and skipping it also keeps exponents from reaching -1.
        if (by_u && i > 0) r.add_term(i - 1, j, i * c);
        if (!by_u && j > 0) r.add_term(i, j - 1, j * c);
    }
    return r;
}

// A rational function N / D^k, compared by value after clearing denominators.
struct Frac {
    fv::Poly n;
    // The power of D only; D itself is not stored and has to be passed to the helpers, the same
    // one each time. A default Frac has an empty numerator and stands for zero.
    int k = 0;
};

// Powers of D add up and common factors are not cancelled, so equal values can have different
// numerators. Results should be compared with same_value.
Frac operator*(const Frac& x, const Frac& y) { return {x.n * y.n, x.k + y.k}; }

// Both sides are raised to the higher power of D first: N1/D + N2/D^3 becomes (N1 D^2 + N2)/D^3.
Frac plus(const Frac& x, const Frac& y, const fv::Poly& d) {
    const int k = std::max(x.k, y.k);
    return {x.n * fv::poly_pow(d, k - x.k) + y.n * fv::poly_pow(d, k - y.k), k};
}

// Raises both numerators to the same power of D and compares them, so no division is needed: D/D
// and 1/1 are equal because 1 * D = D * 1.
bool same_value(const Frac& x, const Frac& y, const fv::Poly& d) {
    const int k = std::max(x.k, y.k);
    return x.n * fv::poly_pow(d, k - x.k) == y.n * fv::poly_pow(d, k - y.k);
}

using JetFracs = std::map<fv::JExp, Frac>;

// Compares in both directions. An expected entry missing from got counts as zero, so an expected
// zero may be absent; an entry of got that is not expected fails even if its value is zero.
void expect_same_jet(const fv::JetPoly& got, const JetFracs& expect, const fv::Poly& d, const std::string& what) {
    for (const auto& [e, f] : expect) {
        const auto it = got.find(e);
        const Frac g = it == got.end() ? Frac{} : Frac{it->second.numerator, it->second.power};
        EXPECT_TRUE(same_value(g, f, d)) << what << " entry " << e.e0 << e.e1 << e.e2;
    }
    for (const auto& [e, r] : got) EXPECT_TRUE(expect.count(e)) << what << " extra entry " << e.e0 << e.e1 << e.e2;
}

TEST(Context, CaseMustBePositive) {
    ModulusGuard g(5);
    const fv::CurveConfig c = fv::curve_config(3, 3);
    for (const auto& [m, t] : std::vector<std::pair<int, int>>{{0, 1}, {1, 0}, {-5, 1}, {2, -1}}) {
        try {
            // The constructor has to throw by itself, so the failure line is reached only when a
            // bad pair was accepted. Zero and negative values are tried for both m and t.
            fv::Context ctx(m, t, c);
            ADD_FAILURE() << "no error for " << m << "," << t;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "m,t must be positive");
        }
    }
}

TEST(Context, CurvesAndLogFormAtFive) {
    ModulusGuard g(5);
    struct Case {
        int d1, d2;
        Terms a, b, omega_u, omega_z;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {3, 3, {{0, 0, 1}, {3, 0, 2}, {0, 3, 1}}, {{0, 0, 2}, {3, 0, 1}, {0, 3, 1}}, {{2, 0, 3}, {2, 3, 1}},
         {{0, 2, 1}, {3, 2, 4}}},
        {1, 8, {{1, 0, 1}}, {{0, 0, 1}, {8, 0, 1}, {0, 8, 1}, {4, 0, 1}}, {{0, 0, 3}, {4, 0, 4}, {0, 8, 3}},
         {{1, 7, 2}}},
        {1, 9, {{1, 0, 1}}, {{0, 0, 1}, {9, 0, 1}, {0, 9, 1}, {3, 3, 1}}, {{0, 0, 4}, {3, 3, 1}, {0, 9, 4}},
         {{4, 2, 2}, {1, 8, 1}}},
        {2, 5, {{1, 0, 1}, {0, 2, 1}}, {{0, 0, 1}, {5, 0, 1}, {0, 5, 1}},
         {{0, 0, 1}, {5, 0, 4}, {4, 2, 3}, {0, 5, 1}}, {{0, 1, 2}, {5, 1, 2}, {1, 4, 3}}},
    };
    // clang-format on
    for (const Case& c : cases) {
        // For (3,3) the form reduces to omega_u = 2u^2 B - u^2 A. With A = 1 + 2u^3 + z^3 and B =
        // 2 + u^3 + z^3 this is u^2 (3 + z^3), the listed {2, 0, 3}, {2, 3, 1}.
        const fv::Context ctx(1, 1, fv::curve_config(c.d1, c.d2));
        const std::string pair = std::to_string(c.d1) + "," + std::to_string(c.d2);
        EXPECT_EQ(ctx.curve_a, poly(c.a)) << pair;
        EXPECT_EQ(ctx.curve_b, poly(c.b)) << pair;
        EXPECT_EQ(ctx.omega_u, poly(c.omega_u)) << pair;
        EXPECT_EQ(ctx.omega_z, poly(c.omega_z)) << pair;
        EXPECT_EQ(ctx.ab_product, ctx.curve_a * ctx.curve_b) << pair;
        EXPECT_EQ(ctx.degree_sum, c.d1 + c.d2) << pair;
    }
}

TEST(Context, LogFormIsMultipleOfDlogOfTheQuotient) {
    // d1 d2 omega = d2 dA B - d1 A dB (general), d2 omega = ... (conic),
    // omega = ... (line): an integer identity, so it holds mod every p.
    for (int p : {5, 7, 11, 13}) {
        ModulusGuard g(p);
        for (const auto& [d1, d2] : PAIRS) {
            const fv::CurveConfig c = fv::curve_config(d1, d2);
            const fv::Context ctx(1, 1, c);
            // The stored form has this factor taken out. Multiplying it back in keeps the
            // comparison free of divisions mod p.
            const int scale = c.line ? 1 : c.conic ? d2 : d1 * d2;
            const fv::Poly& a = ctx.curve_a;
            const fv::Poly& b = ctx.curve_b;
            for (bool by_u : {true, false}) {
                const fv::Poly lhs = (by_u ? ctx.omega_u : ctx.omega_z).scaled(scale);
                // For (1,8) and u this is 8B - u B_u = 8 + 4u^4 + 8z^8, whose residues 3, 4, 3 mod
                // 5 are the omega_u listed in the test above.
                const fv::Poly rhs = (deriv(a, by_u) * b).scaled(d2) - (a * deriv(b, by_u)).scaled(d1);
                EXPECT_EQ(lhs, rhs) << "p=" << p << " pair " << d1 << "," << d2 << (by_u ? " u" : " z");
            }
        }
    }
}

TEST(Context, PowersDivisorsAndRing) {
    ModulusGuard g(7);
    for (const auto& [d1, d2] : PAIRS) {
        const fv::CurveConfig c = fv::curve_config(d1, d2);
        // The expected k_max is m / 3 rounded down, so 7 gives 2; the two cases with m below 3
        // have layer 0 only.
        for (const auto& [m, t, k_max] :
             std::vector<std::tuple<int, int, int>>{{1, 1, 0}, {2, 3, 0}, {3, 2, 1}, {7, 1, 2}}) {
            const fv::Context ctx(m, t, c);
            const std::string where = std::to_string(d1) + "," + std::to_string(d2) + " m=" + std::to_string(m);
            EXPECT_EQ(ctx.k_max, k_max) << where;
            ASSERT_EQ(ctx.a_powers.size(), static_cast<std::size_t>(m) + 1) << where;
            ASSERT_EQ(ctx.b_powers.size(), static_cast<std::size_t>(m) + 1) << where;
            ASSERT_EQ(ctx.omega_u_powers.size(), static_cast<std::size_t>(m) + 1) << where;
            ASSERT_EQ(ctx.divisors.size(), static_cast<std::size_t>(k_max) + 1) << where;
            for (int i = 0; i <= m; ++i) {
                EXPECT_EQ(ctx.a_powers[i], fv::poly_pow(ctx.curve_a, i)) << where << " i=" << i;
                EXPECT_EQ(ctx.b_powers[i], fv::poly_pow(ctx.curve_b, i)) << where << " i=" << i;
                EXPECT_EQ(ctx.omega_u_powers[i], fv::poly_pow(ctx.omega_u, i)) << where << " i=" << i;
            }
            // The z-degree of AB. For the line A = u has no z, which leaves d2 from B alone.
            const int x = c.line ? d2 : d1 + d2;
            for (int j = 0; j <= k_max; ++j) {
                const int o = m - 2 * j;
                const fv::Poly& div = ctx.divisors[j];
                // Divisor j is (AB)^o times z^(t+o), which gives it z-degree x * o + t + o. For
                // (3,3) with m = 7, t = 1, j = 2 that is o = 3 and degree 7 * 3 + 1 = 22.
                EXPECT_EQ(div, fv::poly_pow(ctx.ab_product, o).shifted(0, t + o)) << where << " j=" << j;
                EXPECT_EQ(fv::z_degree(div), (x + 1) * o + t) << where << " j=" << j;
                // Only the line's divisors lack a constant leading z-coefficient.
                const fv::Poly probe = poly({{0, fv::z_degree(div) + 2, 1}});
                if (c.line)
                    EXPECT_THROW(fv::remainder_z(probe, div), std::runtime_error) << where;
                else
                    EXPECT_LT(fv::z_degree(fv::remainder_z(probe, div)), fv::z_degree(div)) << where;
            }
            EXPECT_EQ(ctx.ring.denominator, ctx.omega_u) << where;
            // Powers 0 to 3m + 3 are kept, hence 3m + 4 entries.
            ASSERT_EQ(ctx.ring.denominator_powers.size(), static_cast<std::size_t>(3 * m + 4)) << where;
            EXPECT_EQ(ctx.ring.denominator_powers[3 * m + 3], fv::poly_pow(ctx.omega_u, 3 * m + 3)) << where;
            // Construction leaves both template maps empty; they are filled by precompute.
            EXPECT_TRUE(ctx.diagonal_templates.empty());
            EXPECT_TRUE(ctx.full_templates.empty());
        }
    }
    const fv::Context three(3, 2, fv::curve_config(3, 3));
    // Here m = 3 and j = 1, so o = 1 and the shift is t + o = 2 + 1 = 3.
    EXPECT_EQ(three.divisors[1], three.ab_product.shifted(0, 3));
}

TEST(Context, FramesAreTheJetsOfTheLogarithmicFlow) {
    // With u' = Q j0 + P j1 and z' = j0 (P = AB/D, Q = -omega_z/D, D = omega_u):
    // frame_linear = z u' - u z' and frame_full = j0 (P' j1 + Q' j0) - P j2,
    // where F' = F_u u' + F_z z'. Derivatives here come from the product and
    // quotient rules applied to A, B and D directly.
    for (int p : {5, 7, 13}) {
        ModulusGuard g(p);
        for (const auto& [d1, d2] : PAIRS) {
            const fv::Context ctx(2, 1, fv::curve_config(d1, d2));
            const std::string where =
                "p=" + std::to_string(p) + " pair " + std::to_string(d1) + "," + std::to_string(d2);
            const fv::Poly& a = ctx.curve_a;
            const fv::Poly& b = ctx.curve_b;
            const fv::Poly& d = ctx.omega_u;
            const Frac pp{a * b, 1};
            const Frac qq{ctx.omega_z.scaled(-1), 1};
            // (N/D)_x = (N_x D - N D_x) / D^2.
            auto quotient = [&](const fv::Poly& n, const fv::Poly& n_x, bool by_u) {
                return Frac{n_x * d - n * deriv(d, by_u), 2};
            };
            const Frac p_u = quotient(a * b, deriv(a, true) * b + a * deriv(b, true), true);
            const Frac p_z = quotient(a * b, deriv(a, false) * b + a * deriv(b, false), false);
            const Frac q_u = quotient(qq.n, deriv(qq.n, true), true);
            const Frac q_z = quotient(qq.n, deriv(qq.n, false), false);
            const Frac z{poly({{0, 1, 1}}), 0};
            const Frac minus_u{poly({{1, 0, -1}}), 0};
            const Frac one{fv::poly_constant(1), 0};

            // omega_u u' + omega_z z' = AB j1.
            EXPECT_TRUE(same_value(Frac{d, 0} * pp, Frac{a * b, 0}, d)) << where;
            EXPECT_TRUE(same_value(plus(Frac{d, 0} * qq, Frac{ctx.omega_z, 0}, d), Frac{}, d)) << where;

            // Entries are keyed by the exponents {e0, e1, e2} of j0, j1 and j2.
            const JetFracs u_prime = {{{1, 0, 0}, qq}, {{0, 1, 0}, pp}};
            // As z' = j0, the term -u z' changes only the j0 entry, giving z Q - u there and z P
            // at j1.
            const JetFracs linear = {{{1, 0, 0}, plus(z * u_prime.at({1, 0, 0}), minus_u * one, d)},
                                     {{0, 1, 0}, z * u_prime.at({0, 1, 0})}};
            expect_same_jet(ctx.frame_linear, linear, d, where + " linear");

            // P' = (P_u Q + P_z) j0 + P_u P j1, and likewise Q'.
            const Frac p_j0 = plus(p_u * qq, p_z, d), p_j1 = p_u * pp;
            const Frac q_j0 = plus(q_u * qq, q_z, d), q_j1 = q_u * pp;
            const Frac minus_p{pp.n.scaled(-1), 1};
            // Multiplying out j0 (P' j1 + Q' j0) sends the j1 part of P' to j0 j1^2 and the j0
            // part of Q' to j0^3. The j0 part of P' and the j1 part of Q' meet at j0^2 j1 and have
            // to be added.
            const JetFracs full = {{{0, 0, 1}, minus_p},
                                   {{1, 2, 0}, p_j1},
                                   {{2, 1, 0}, plus(p_j0, q_j1, d)},
                                   {{3, 0, 0}, q_j0}};
            expect_same_jet(ctx.frame_full, full, d, where + " full");
            expect_same_jet(ctx.frame_diagonal, {{{0, 0, 1}, minus_p}}, d, where + " diagonal");

            // Powers as stored: linear entries 1, the j2 entries 1, the rest 3.
            for (const auto& [e, r] : ctx.frame_linear) {
                // j0 and j1 have weight 1 and j2 has weight 3, so the linear frame has weight 1
                // and the other two weight 3.
                EXPECT_EQ(e.e0 + e.e1 + 3 * e.e2, 1) << where;
                EXPECT_EQ(r.power, 1) << where;
            }
            for (const fv::JetPoly* f : {&ctx.frame_diagonal, &ctx.frame_full})
                for (const auto& [e, r] : *f) {
                    EXPECT_EQ(e.e0 + e.e1 + 3 * e.e2, 3) << where;
                    // A derivative of P or Q has D^2 below, and the further factor P or Q makes it
                    // D^3. P_z and Q_z, which need only D^2, are held over D^3 as well, so that an
                    // entry's power follows from e2 alone.
                    EXPECT_EQ(r.power, e.e2 == 1 ? 1 : 3) << where;
                }
        }
    }
}

}  // namespace
