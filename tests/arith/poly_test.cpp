/*
 * Checks sparse polynomials in u and z over F_p: how terms are stored, the ring operations, and
 * the remainder by a divisor whose leading z-coefficient is a nonzero constant. Expected values
 * are written out by hand or come from slower reference routines, multiply_plain and
 * remainder_z_plain, which must agree with the normal ones exactly. Two rules run through the
 * cases: a zero coefficient is never stored, and an exponent outside 0 .. 65535 is an error.
 */
#include "arith/poly.hpp"

#include <gtest/gtest.h>

#include "support/arith.hpp"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "arith/field.hpp"

namespace {

using fvtest::error_of;
using fvtest::ModulusGuard;
using fvtest::poly;
using fvtest::Terms;

// Built during static initialization, before a test has set its modulus; the coefficient 1 means
// the same under every prime.
const fv::Poly U = poly({{1, 0, 1}});
const fv::Poly Z = poly({{0, 1, 1}});

// Deterministic pseudo-random polynomial with up to `count` terms in the box
// [0, max_u] x [0, max_z].
fv::Poly random_poly(std::uint64_t& state, int count, int max_u, int max_z) {
    // The 64-bit state wraps by unsigned arithmetic, and the shift by 33 leaves 31 bits, so the
    // result is a nonnegative int and its remainders below are valid exponents.
    auto next = [&state] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<int>(state >> 33);
    };
    fv::Poly p;
    // Terms that hit the same exponents add up, and coefficients divisible by p vanish, so fewer
    // than count terms may remain.
    for (int k = 0; k < count; ++k) p.add_term(next() % (max_u + 1), next() % (max_z + 1), next());
    return p;
}

TEST(Poly, AddTermReducesFirstAndChecksRangeOnlyForNonzeroTerms) {
    ModulusGuard g(5);
    const std::string range = "polynomial exponent out of range";
    struct Case {
        int i, j, c;
        std::string error;
        Terms expect;
    };
    // The coefficient is reduced before the exponents are looked at: 5 and -10 are 0 mod 5, so
    // their bad exponents raise nothing. A rejected term leaves the polynomial empty, as the
    // expected terms of those rows say.
    const std::vector<Case> cases = {
        {70000, 0, 5, "no error", {}},
        {-1, -7, -10, "no error", {}},
        {70000, 0, 1, range, {}},
        {-1, 0, 1, range, {}},
        {0, -1, 1, range, {}},
        {0, 65536, 1, range, {}},
        {65535, 65535, 1, "no error", {{65535, 65535, 1}}},
        {2, 3, -1, "no error", {{2, 3, 4}}},
        {0, 0, 12, "no error", {{0, 0, 2}}},
    };
    for (const Case& c : cases) {
        fv::Poly p;
        EXPECT_EQ(error_of([&] { p.add_term(c.i, c.j, c.c); }), c.error) << c.i << "," << c.j;
        EXPECT_EQ(p, poly(c.expect)) << c.i << "," << c.j;
    }
    fv::Poly p;
    p.add_term(1, 2, 3);
    p.add_term(1, 2, 2);
    EXPECT_TRUE(p.terms.empty());
    // Each exponent has 16 bits of the key. An unchecked u-exponent of 65536 would read as one
    // more z.
    EXPECT_EQ(fv::poly_key(3, 2), 3u + 2u * 65536u);
    EXPECT_EQ(fv::z_degree(fv::Poly{}), -1);
    EXPECT_EQ(fv::z_degree(poly({{9, 1, 1}, {0, 4, 1}, {2, 0, 1}})), 4);
}

TEST(Poly, SumsDifferencesAndProducts) {
    ModulusGuard g(5);
    const fv::Poly a = U + fv::poly_constant(1);
    const fv::Poly b = U - fv::poly_constant(1);
    EXPECT_EQ(a * b, poly({{2, 0, 1}, {0, 0, 4}}));
    EXPECT_TRUE((a - a).terms.empty());
    EXPECT_TRUE((a * fv::Poly{}).terms.empty());
    EXPECT_TRUE((fv::Poly{} * a).terms.empty());
    EXPECT_EQ(fv::poly_constant(10), fv::Poly{});
    EXPECT_EQ(fv::poly_constant(-1), poly({{0, 0, 4}}));
    // (u + z)^2 at p = 5 keeps the middle term 2uz.
    EXPECT_EQ((U + Z) * (U + Z), poly({{2, 0, 1}, {1, 1, 2}, {0, 2, 1}}));
    const std::string range = "polynomial exponent out of range";
    const fv::Poly u40000 = poly({{40000, 0, 1}});
    const fv::Poly z40000 = poly({{0, 40000, 1}});
    // 40000 + 40000 = 80000 exceeds 65535. The mixed product further down is fine, since each
    // variable has its own limit.
    EXPECT_EQ(error_of([&] { return u40000 * u40000; }), range);
    EXPECT_EQ(error_of([&] { return z40000 * z40000; }), range);
    EXPECT_EQ(u40000 * z40000, poly({{40000, 40000, 1}}));
}

TEST(Poly, DenseProductAndRemainderAgreeWithTermByTermReference) {
    for (int p : {5, 7, 13, 65521}) {
        ModulusGuard g(p);
        std::uint64_t state = 12345 + p;
        for (int round = 0; round < 40; ++round) {
            const fv::Poly a = random_poly(state, 1 + round % 17, 1 + round % 9, 1 + round % 7);
            const fv::Poly b = random_poly(state, 1 + round % 5, 1 + round % 4, 1 + round % 3);
            const fv::Poly product = a * b;
            ASSERT_EQ(product, fv::multiply_plain(a, b)) << p << " round " << round;
            // A divisor with a constant leading z-coefficient: b's lower rows plus c * z^n.
            fv::Poly d = b;
            // If b is zero, its z-degree is -1 and the divisor becomes a plain constant, which
            // leaves remainder 0.
            d.add_term(0, fv::z_degree(b) + 1, 1 + round);
            // When p divides 1 + round, as for p = 5 in round 4, the term above was dropped and
            // the divisor would lack its constant leading coefficient; 1 takes its place.
            if (fv::mod(1 + round) == 0) d.add_term(0, fv::z_degree(b) + 1, 1);
            const fv::Poly r = fv::remainder_z(product + a, d);
            ASSERT_EQ(r, fv::remainder_z_plain(product + a, d)) << p << " round " << round;
            ASSERT_LT(fv::z_degree(r), fv::z_degree(d));
            // The remainder only depends on the class modulo d.
            ASSERT_EQ(fv::remainder_z(a * d + r, d), r);
        }
    }
    // Widely spread operands take the reference path and still give the product.
    ModulusGuard g(7);
    // The square has exponents up to 60000, still in range; its coefficients 4, 12 and 9 reduce to
    // 4, 5 and 2 mod 7.
    const fv::Poly spread = poly({{30000, 0, 2}, {0, 30000, 3}});
    EXPECT_EQ(spread * spread, poly({{60000, 0, 4}, {30000, 30000, 5}, {0, 60000, 2}}));
}

TEST(Poly, Powers) {
    ModulusGuard g(5);
    const fv::Poly a = U + Z.scaled(2) + fv::poly_constant(3);
    EXPECT_EQ(fv::poly_pow(fv::Poly{}, 0), fv::poly_constant(1));
    EXPECT_EQ(fv::poly_pow(a, 0), fv::poly_constant(1));
    EXPECT_EQ(fv::poly_pow(a, 1), a);
    EXPECT_TRUE(fv::poly_pow(fv::Poly{}, 3).terms.empty());
    // Frobenius: (u + 1)^5 = u^5 + 1 in characteristic 5.
    EXPECT_EQ(fv::poly_pow(U + fv::poly_constant(1), 5), poly({{5, 0, 1}, {0, 0, 1}}));
    fv::Poly expect = fv::poly_constant(1);
    for (int n = 0; n <= 9; ++n) {
        // Here expect is a^n, multiplied up one factor at a time; the range of n passes the
        // characteristic 5.
        EXPECT_EQ(fv::poly_pow(a, n), expect) << n;
        expect = expect * a;
    }
    // Unlike jet_pow and powm, which give 1 for a negative exponent, poly_pow raises an error.
    EXPECT_EQ(error_of([&] { return fv::poly_pow(a, -1); }), "negative polynomial power");
}

TEST(Poly, MultiplySmallestFirst) {
    ModulusGuard g(5);
    EXPECT_EQ(fv::multiply_smallest_first({}), fv::poly_constant(1));
    const fv::Poly a = U + Z + fv::poly_constant(2);
    EXPECT_EQ(fv::multiply_smallest_first({a}), a);
    EXPECT_EQ(fv::multiply_smallest_first({U + fv::poly_constant(1), U - fv::poly_constant(1), Z}),
              poly({{2, 1, 1}, {0, 1, 4}}));
    const fv::Poly big = fv::poly_pow(a, 6);
    // The order of multiplication may affect the size of the intermediate products but never the
    // result.
    EXPECT_EQ(fv::multiply_smallest_first({big, U, a, big}), big * U * a * big);
    EXPECT_TRUE(fv::multiply_smallest_first({a, fv::Poly{}, big}).terms.empty());
}

TEST(Poly, ShiftedAndScaled) {
    ModulusGuard g(5);
    const std::string negative = "negative Laurent shift survived denominator clearing";
    const fv::Poly a = poly({{1, 0, 2}, {0, 3, 4}});
    // The sign of the shift is checked even when there is no term to move.
    EXPECT_EQ(error_of([] { return fv::Poly{}.shifted(-1, 0); }), negative);
    EXPECT_EQ(error_of([&] { return a.shifted(0, -1); }), negative);
    EXPECT_EQ(a.shifted(0, 0), a);
    EXPECT_EQ(a.shifted(2, 1), poly({{3, 1, 2}, {2, 4, 4}}));
    EXPECT_EQ(a.shifted(2, 1), a * poly({{2, 1, 1}}));
    // The term 2u would move to u^65536, one past the limit; the next line does the same to z^3
    // with 3 + 65533.
    EXPECT_EQ(error_of([&] { return a.shifted(65535, 0); }), "polynomial exponent out of range");
    EXPECT_EQ(error_of([&] { return a.shifted(0, 65533); }), "polynomial exponent out of range");
    EXPECT_TRUE(a.scaled(5).terms.empty());
    EXPECT_TRUE(a.scaled(0).terms.empty());
    EXPECT_EQ(a.scaled(-1), fv::Poly{} - a);
    EXPECT_EQ(a.scaled(7), poly({{1, 0, 4}, {0, 3, 3}}));
}

TEST(Poly, RemainderByMonicInZ) {
    ModulusGuard g(5);
    const fv::Poly one = fv::poly_constant(1);
    const fv::Poly d = poly({{0, 3, 1}, {1, 0, 2}, {0, 0, 1}});  // z^3 + 2u + 1
    struct Case {
        const char* name;
        fv::Poly a, d, expect;
    };
    // In the first case 2z + u = 0 gives z = -u/2 = -3u = 2u mod 5, since 3 is the inverse of 2,
    // and so z^2 = 4u^2. Modulo d, z^3 becomes -2u - 1 = 3u + 4. A nonzero constant divides
    // everything, so it leaves nothing.
    const std::vector<Case> cases = {
        {"z^2 mod 2z+u", poly({{0, 2, 1}}), poly({{0, 1, 2}, {1, 0, 1}}), poly({{2, 0, 4}})},
        {"(u^2+z+3)d + u+4", (poly({{2, 0, 1}, {0, 1, 1}, {0, 0, 3}}) * d) + poly({{1, 0, 1}, {0, 0, 4}}), d,
         poly({{1, 0, 1}, {0, 0, 4}})},
        {"z^3 mod d", poly({{0, 3, 1}}), d, poly({{1, 0, 3}, {0, 0, 4}})},
        {"constant divisor", poly({{4, 7, 2}, {0, 0, 1}}), poly({{0, 0, 3}}), fv::Poly{}},
        {"below the divisor degree", poly({{9, 2, 2}, {1, 0, 1}}), d, poly({{9, 2, 2}, {1, 0, 1}})},
        {"zero dividend", fv::Poly{}, d, fv::Poly{}},
        {"multiple of d", d * d * (U + one), d, fv::Poly{}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fv::remainder_z(c.a, c.d), c.expect) << c.name;
        EXPECT_EQ(fv::remainder_z_plain(c.a, c.d), c.expect) << c.name;
    }
    const std::string no_lead = "divisor has no invertible constant leading z-coefficient";
    const fv::Poly a = poly({{0, 4, 1}, {2, 1, 3}});
    // The whole coefficient of the highest z-power counts: z + u z has the leading coefficient 1 +
    // u, which is not constant although it contains a 1.
    const std::vector<std::pair<fv::Poly, std::string>> failures = {
        {fv::Poly{}, "zero divisor in polynomial remainder"},
        {poly({{1, 1, 1}, {0, 0, 1}}), no_lead},  // u z + 1
        {poly({{0, 1, 1}, {1, 1, 1}}), no_lead},  // z + u z
        {poly({{2, 0, 1}}), no_lead},             // u^2: leading z-coefficient u^2
    };
    for (const auto& [divisor, message] : failures) {
        EXPECT_EQ(error_of([&] { return fv::remainder_z(a, divisor); }), message);
        // A bad divisor is reported even when the dividend is zero and there is nothing to reduce.
        EXPECT_EQ(error_of([&] { return fv::remainder_z(fv::Poly{}, divisor); }), message);
        EXPECT_EQ(error_of([&] { return fv::remainder_z_plain(a, divisor); }), message);
    }
    // Reduction raises u-exponents; leaving the range is an error, not a wrap.
    const fv::Poly high = poly({{65535, 1, 1}});
    // Modulo z + u, z turns into -u, so u^65535 z would need u^66536 less 1000, that is u^65536.
    const fv::Poly z_plus_u = poly({{0, 1, 1}, {1, 0, 1}});
    EXPECT_EQ(error_of([&] { return fv::remainder_z(high, z_plus_u); }), "polynomial exponent out of range");
    EXPECT_EQ(error_of([&] { return fv::remainder_z_plain(high, z_plus_u); }), "polynomial exponent out of range");
}

}  // namespace
