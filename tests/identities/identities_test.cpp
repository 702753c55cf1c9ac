/*
 * Checks the matrix and polynomial operations behind the identities, then the identities
 * themselves. The values are computed by tangency_values and curvature_values and judged by
 * check_tangency and check_curvature, which throw a run-time error naming the identity that fails.
 * As the two steps are separate, a test can change a value in between and see which check notices.
 * Known answers come first, so that a mistake shared by both steps does not pass unseen.
 */
#include "identities/identities.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <tuple>

namespace {

using namespace tessant;

// The polynomial with the given integer (i, j, coefficient) terms.
Poly poly(std::initializer_list<std::tuple<int, int, long long>> terms) {
    // Terms may be listed in any order, as add files them by exponent pair.
    Poly p;
    for (const auto& [i, j, c] : terms) p.add(i, j, Rat(c, 1));
    return p;
}

// The message of the run-time error that f raises, or "" when it raises none.
std::string failure_of(const std::function<void()>& f) {
    // Only run-time errors are turned into text; another kind of exception passes through and
    // fails the test.
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

TEST(Identities, MatrixProductAndForms) {
    // The two orders give different products, so this pair of lines fixes which argument is the
    // left factor.
    EXPECT_EQ(multiply(E_GEN, F_GEN), matrix(1, 0, 0, 0));
    EXPECT_EQ(multiply(F_GEN, E_GEN), matrix(0, 0, 0, 1));
    EXPECT_EQ(multiply(N_QUAD[0], N_QUAD[1]), matrix(0, 7, -5, -1));
    // A term (i, j, c) stands for c x^i y^j, so the expected form is x^2 + 4xy - y^2. The two
    // off-diagonal entries share the xy term.
    EXPECT_EQ(quadratic_form(N_QUAD[0]), poly({{2, 0, 1}, {1, 1, 4}, {0, 2, -1}}));
    EXPECT_EQ(quadratic_form(M_LIN), poly({{2, 0, 2}, {1, 1, 2}, {0, 2, -2}}));
    // D_H(x^2 y) = x * 2xy - y * x^2 = x^2 y, so this polynomial is returned unchanged.
    EXPECT_EQ(linear_action(H_GEN, poly({{2, 1, 1}})), poly({{2, 1, 1}}));
    // D_E(x^2 y) = y * 2xy; D_F(x^2 y) = x * x^2.
    EXPECT_EQ(linear_action(E_GEN, poly({{2, 1, 1}})), poly({{1, 2, 2}}));
    EXPECT_EQ(linear_action(F_GEN, poly({{2, 1, 1}})), poly({{3, 0, 1}}));
}

TEST(Identities, ResidualAndCurvatureKnownAnswers) {
    const Matrix zero = matrix(0, 0, 0, 0);
    const Matrix c0 = basis_element(0).C;
    EXPECT_EQ(residual_S(H_GEN, c0, zero), poly({{2, 1, 2}}));
    EXPECT_EQ(residual_S(E_GEN, c0, zero), poly({{1, 2, 2}}));

    const CurvatureValues s0 = curvature_values(0);
    EXPECT_EQ(s0.he, poly({{1, 2, -2}}));
    EXPECT_EQ(s0.hf, poly({{3, 0, -2}}));
    EXPECT_EQ(s0.ef, poly({{2, 1, -2}}));
    // Elements 2 and 3 have zero curvature. A zero polynomial is one without terms, because sums
    // that cancel are not stored.
    for (int s : {2, 3}) {
        const CurvatureValues v = curvature_values(s);
        EXPECT_TRUE(v.he.terms.empty()) << "s = " << s;
        EXPECT_TRUE(v.hf.terms.empty()) << "s = " << s;
        EXPECT_TRUE(v.ef.terms.empty()) << "s = " << s;
    }
}

TEST(Identities, GenericPolynomialAndItsValues) {
    EXPECT_EQ(generic_poly(2), poly({{0, 0, 1}, {0, 1, 4}, {0, 2, 7}, {1, 0, 3}, {1, 1, 7}, {2, 0, 5}}));
    // Degree 5 allows 6 * 7 / 2 = 21 exponent pairs, and none of the coefficients is zero.
    EXPECT_EQ(generic_poly(5).terms.size(), 21u);
    const TangencyValues t2 = tangency_values(2);
    // These values are those of the degree 2 polynomial above at (2, -1): 1 - 4 + 7 + 6 - 14 + 20
    // = 16. Its x derivative is 3 + 7y + 10x = 16 and its y derivative 4 + 14y + 7x = 4; the
    // second derivatives are the constants 10, 7 and 14.
    EXPECT_EQ(t2.value, Rat(16, 1));
    EXPECT_EQ(t2.gradient[0], Rat(16, 1));
    EXPECT_EQ(t2.gradient[1], Rat(4, 1));
    EXPECT_EQ(t2.hessian[0][0], Rat(10, 1));
    EXPECT_EQ(t2.hessian[0][1], Rat(7, 1));
    EXPECT_EQ(t2.hessian[1][0], Rat(7, 1));
    EXPECT_EQ(t2.hessian[1][1], Rat(14, 1));
    EXPECT_EQ(tangency_values(3).value, Rat(44, 1));
    EXPECT_EQ(tangency_values(5).value, Rat(317, 1));
}

TEST(Identities, EveryIdentityHolds) {
    for (int d : {2, 3, 5}) EXPECT_EQ(failure_of([d] { check_tangency(d, tangency_values(d)); }), "") << "d = " << d;
    for (int s = 0; s < 6; ++s)
        EXPECT_EQ(failure_of([s] { check_curvature(s, curvature_values(s)); }), "") << "s = " << s;
    // The combined entry point must also finish without throwing, beyond the single checks above.
    EXPECT_EQ(failure_of(run_identity_checks), "");
}

// Each computed value enters its identity: changing it by one makes the
// first identity it appears in fail with that identity's message.
TEST(Identities, PerturbedTangencyValueFails) {
    const Rat one(1, 1);
    struct Case {
        std::function<void(TangencyValues&)> perturb;
        const char* message;
    };
    const Case cases[] = {
        {[&](TangencyValues& t) { t.residual = t.residual + one; }, "V(E0) identity failed"},
        {[&](TangencyValues& t) { t.value = t.value + one; }, "V(E1) identity failed"},
        {[&](TangencyValues& t) { t.gradient[0] = t.gradient[0] + one; }, "V(E1) identity failed"},
        {[&](TangencyValues& t) { t.gradient[1] = t.gradient[1] + one; }, "V(E1) identity failed"},
        {[&](TangencyValues& t) { t.residual_gradient[0] = t.residual_gradient[0] + one; }, "V(E1) identity failed"},
        {[&](TangencyValues& t) { t.residual_gradient[1] = t.residual_gradient[1] + one; }, "V(E1) identity failed"},
        {[&](TangencyValues& t) { t.hessian[0][0] = t.hessian[0][0] + one; }, "V(E2) identity failed"},
        {[&](TangencyValues& t) { t.hessian[1][0] = t.hessian[1][0] + one; }, "V(E2) identity failed"},
        {[&](TangencyValues& t) { t.residual_hessian[0][1] = t.residual_hessian[0][1] + one; },
         "V(E2) identity failed"},
        {[&](TangencyValues& t) { t.residual_hessian[1][1] = t.residual_hessian[1][1] + one; },
         "V(E2) identity failed"},
    };
    for (int d : {2, 3, 5})
        for (std::size_t k = 0; k < std::size(cases); ++k) {
            // The values are computed afresh for each case, so that one change does not carry over
            // into the next. Ten cases at three degrees make 30 checks.
            TangencyValues t = tangency_values(d);
            cases[k].perturb(t);
            EXPECT_EQ(failure_of([&] { check_tangency(d, t); }), cases[k].message) << "d = " << d << ", case " << k;
        }
}

TEST(Identities, PerturbedCurvatureFails) {
    const Rat one(1, 1);
    for (int s = 0; s < 6; ++s) {
        // Three copies of the same values, each with one of its polynomials changed below. Adding
        // a term with coefficient 1 alters a polynomial even where it cancels a term already
        // there, so the check has a difference to find.
        CurvatureValues he = curvature_values(s), hf = he, ef = he;
        he.he.add(0, 3, one);
        hf.hf.add(3, 0, one);
        ef.ef.add(1, 2, one);
        EXPECT_EQ(failure_of([&] { check_curvature(s, he); }), "[D_H,D_E] curvature identity failed") << s;
        EXPECT_EQ(failure_of([&] { check_curvature(s, hf); }), "[D_H,D_F] curvature identity failed") << s;
        EXPECT_EQ(failure_of([&] { check_curvature(s, ef); }), "[D_E,D_F] curvature identity failed") << s;
        // The identity compares against W_s of the same element, so the
        // curvatures of one element do not pass for an element of another W.
        if (s != 2 && s != 3) {
            // Picks element 1 when the W of s is X and element 0 otherwise. Elements 2 and 3,
            // whose curvatures are zero, are left out.
            const int other = basis_element(s).W == X ? 1 : 0;
            // Any failure will do, since which commutator disagrees first depends on the element.
            EXPECT_NE(failure_of([&] { check_curvature(other, curvature_values(s)); }), "") << s;
        }
    }
}

}  // namespace
