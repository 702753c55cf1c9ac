/*
 * Pins down the exact arithmetic that the identity checks rest on. A Rat is kept in lowest terms
 * with a positive denominator, and a Poly maps exponent pairs to nonzero Rats, so equal values
 * have one stored form and can be compared directly. Polynomial operations work through Rat, so a
 * coefficient that leaves the 64-bit range raises the same run-time error there as in plain
 * fractions.
 */
#include "identities/rational_poly.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <initializer_list>
#include <string>
#include <tuple>

namespace {

using namespace tessant;

// The polynomial with the given (i, j, num, den) terms, built term by term.
Poly poly(std::initializer_list<std::tuple<int, int, long long, long long>> terms) {
    Poly p;
    // Rat reduces n/d before add sees it, so the listed fractions need not be in lowest terms.
    for (const auto& [i, j, n, d] : terms) p.add(i, j, Rat(n, d));
    return p;
}

// The message of the run-time error that f raises, or "" when it raises none.
std::string failure_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

TEST(Rat, ConstructionNormalises) {
    struct Case {
        long long a, b, num, den;
    };
    // The sign moves to the numerator and common factors go, so 4/-6 becomes -2/3, and zero is
    // stored as 0/1. The rows with LLONG_MIN are the edge: its absolute value does not fit a long
    // long, yet LLONG_MIN / LLONG_MIN must still reduce to 1/1. LLONG_MIN + 1 equals -LLONG_MAX,
    // so its sign can be moved.
    const Case cases[] = {
        {4, -6, -2, 3},
        {0, -5, 0, 1},
        {-3, -9, 1, 3},
        {6, 4, 3, 2},
        {0, 7, 0, 1},
        {-5, 1, -5, 1},
        {LLONG_MIN, 2, LLONG_MIN / 2, 1},
        {LLONG_MIN, LLONG_MIN, 1, 1},
        {LLONG_MAX, -LLONG_MAX, -1, 1},
        {1, LLONG_MIN + 1, -1, LLONG_MAX},
        {LLONG_MIN, 1, LLONG_MIN, 1},
    };
    for (const Case& c : cases) {
        const Rat r(c.a, c.b);
        // The fields are compared one by one, because the stored form is what is under test.
        EXPECT_EQ(r.num, c.num) << c.a << "/" << c.b;
        EXPECT_EQ(r.den, c.den) << c.a << "/" << c.b;
    }
    EXPECT_EQ(Rat(), Rat(0, 1));
    EXPECT_EQ(failure_of([] { Rat(7, 0); }), "zero rational denominator");
}

TEST(Rat, Arithmetic) {
    EXPECT_EQ(Rat(1, 2) + Rat(1, 3), Rat(5, 6));
    EXPECT_EQ(Rat(1, 2) - Rat(1, 2), Rat(0, 1));
    // 1/6 - 4/6 = -3/6, which must come back reduced to -1/2.
    EXPECT_EQ(Rat(1, 6) - Rat(2, 3), Rat(-1, 2));
    EXPECT_EQ(Rat(-2, 3) * Rat(9, 4), Rat(-3, 2));
    EXPECT_EQ(-Rat(2, 3), Rat(-2, 3));
    EXPECT_EQ(-Rat(0, 1), Rat(0, 1));
}

// A wrapped 64-bit step could make an identity hold by accident, so every
// step that leaves the range fails instead.
TEST(Rat, OverflowFails) {
    // The cases reach the limit by different ways: numerators, denominators, negation,
    // construction, and the polynomial operations built on them. 2^70 is too large in the
    // evaluation, and differentiating x^2 doubles a coefficient already at the maximum. With
    // INT_MAX it is the exponent sum that does not fit, and that reports the same message.
    const std::function<void()> overflowing[] = {
        [] { (void)(Rat(LLONG_MAX, 1) * Rat(2, 1)); },
        [] { (void)(Rat(3037000500LL, 1) * Rat(3037000500LL, 1)); },  // just past 2^63
        [] { (void)(Rat(1, 3037000500LL) * Rat(1, 3037000500LL)); },
        [] { (void)(Rat(LLONG_MAX, 1) + Rat(1, 1)); },
        [] { (void)(Rat(LLONG_MIN, 1) - Rat(1, 1)); },
        [] { (void)(Rat(1, LLONG_MAX) + Rat(1, 2)); },  // denominator product
        [] { (void)-Rat(LLONG_MIN, 1); },
        [] { Rat(LLONG_MIN, -1); },  // 2^63 is not representable
        [] {
            Poly p;
            p.add(0, 0, Rat(LLONG_MAX, 1));
            p.add(0, 0, Rat(1, 1));
        },
        [] { (void)monomial(70, 0, Rat(1, 1)).evaluate(Rat(2, 1), Rat(1, 1)); },
        [] { (void)monomial(2, 0, Rat(LLONG_MAX, 1)).derivative(0); },
        [] { (void)(monomial(0, 0, Rat(LLONG_MAX, 1)) * Rat(2, 1)); },
        [] { (void)(monomial(0, 0, Rat(LLONG_MAX, 1)) * monomial(1, 0, Rat(2, 1))); },
        [] { (void)(monomial(INT_MAX, 0, Rat(1, 1)) * monomial(1, 0, Rat(1, 1))); },
        [] { (void)(Poly{} - monomial(0, 0, Rat(LLONG_MIN, 1))); },
    };
    for (std::size_t k = 0; k < std::size(overflowing); ++k)
        EXPECT_EQ(failure_of(overflowing[k]), "rational arithmetic overflow") << "case " << k;
    // Large values that stay in range are exact.
    EXPECT_EQ(Rat(3037000499LL, 1) * Rat(3037000499LL, 1), Rat(9223372030926249001LL, 1));
}

// 1/2 and -1/2 cancel, so the entry itself must go; adding 0 to an absent term must not create
// one. 1/3 + 1/6 then leaves a single term with 1/2.
TEST(Poly, AddKeepsNoZeroTerms) {
    Poly p;
    p.add(1, 0, Rat(1, 2));
    p.add(1, 0, Rat(-1, 2));
    EXPECT_TRUE(p.terms.empty());
    p.add(3, 4, Rat(0, 1));
    EXPECT_TRUE(p.terms.empty());
    p.add(0, 1, Rat(1, 3));
    p.add(0, 1, Rat(1, 6));
    // Stops here on a wrong size, since at throws when the key is missing.
    ASSERT_EQ(p.terms.size(), 1u);
    EXPECT_EQ(p.terms.at({0, 1}), Rat(1, 2));
}

TEST(Poly, Derivative) {
    const Poly c = poly({{0, 0, 7, 3}});
    // Argument 0 differentiates by x and 1 by y. A constant loses its only term either way.
    EXPECT_TRUE(c.derivative(0).terms.empty());
    EXPECT_TRUE(c.derivative(1).terms.empty());
    const Poly p = poly({{2, 1, 5, 1}});
    EXPECT_EQ(p.derivative(0), poly({{1, 1, 10, 1}}));
    EXPECT_EQ(p.derivative(1), poly({{2, 0, 5, 1}}));
    const Poly q = poly({{3, 2, 1, 2}, {0, 4, -1, 8}, {1, 0, 2, 1}});
    // For x^3 y^2 / 2 - y^4 / 8 + 2x the x derivative is 3/2 x^2 y^2 + 2; the y^4 term drops out.
    EXPECT_EQ(q.derivative(0), poly({{2, 2, 3, 2}, {0, 0, 2, 1}}));
    EXPECT_EQ(q.derivative(1), poly({{3, 1, 1, 1}, {0, 3, -1, 2}}));
}

TEST(Poly, Products) {
    const Poly x = poly({{1, 0, 1, 1}});
    const Poly minus = x - poly({{0, 0, 2, 1}});
    const Poly plus = x + poly({{0, 0, 2, 1}});
    // (x - 2)(x + 2) = x^2 - 4, with -2x and 2x meeting at the same exponent pair.
    const Poly product = minus * plus;
    ASSERT_EQ(product.terms.size(), 2u);  // the x terms cancelled and are not stored
    EXPECT_EQ(product, poly({{2, 0, 1, 1}, {0, 0, -4, 1}}));
    EXPECT_EQ(plus * Rat(-3, 2), poly({{1, 0, -3, 2}, {0, 0, -3, 1}}));
    EXPECT_TRUE((plus * Rat(0, 1)).terms.empty());
    EXPECT_TRUE((plus * Poly{}).terms.empty());
    const Poly y = poly({{0, 1, 1, 1}});
    EXPECT_EQ((x + y) * (x - y), poly({{2, 0, 1, 1}, {0, 2, -1, 1}}));
    EXPECT_TRUE((plus - plus).terms.empty());
}

TEST(Poly, Evaluate) {
    // A polynomial without terms has the value 0 at this point.
    EXPECT_EQ(Poly{}.evaluate(Rat(3, 7), Rat(-2, 1)), Rat(0, 1));
    const Poly p2 = poly({{0, 0, 1, 1}, {0, 1, 4, 1}, {0, 2, 7, 1}, {1, 0, 3, 1}, {1, 1, 7, 1}, {2, 0, 5, 1}});
    EXPECT_EQ(p2.evaluate(Rat(2, 1), Rat(-1, 1)), Rat(16, 1));
    // 3 * 1/4 * (-2/3) = -1/2, and -1/2 - 1/4 = -3/4.
    EXPECT_EQ(poly({{2, 1, 3, 1}, {0, 0, -1, 4}}).evaluate(Rat(1, 2), Rat(-2, 3)), Rat(-3, 4));
}

}  // namespace
