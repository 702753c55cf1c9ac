/*
 * Checks arithmetic modulo the prime set through a ModulusGuard, then two helpers that take their
 * modulus or candidate prime as an argument and so need no guard. Results are expected as residues
 * 0 .. p-1, for negative operands too.
 */
#include "arith/field.hpp"

#include <gtest/gtest.h>

#include "support/arith.hpp"

namespace {

using fvtest::ModulusGuard;

TEST(Field, OperationsAtFive) {
    ModulusGuard g(5);
    EXPECT_EQ(fv::mod(-1), 4);
    EXPECT_EQ(fv::mod(-5), 0);
    EXPECT_EQ(fv::mod(1LL << 40), 1);
    EXPECT_EQ(fv::mod(-(1LL << 40)), 4);
    EXPECT_EQ(fv::mod(0xffffffffLL), 0);  // 2^32 - 1 = 4294967295, a multiple of 5
    EXPECT_EQ(fv::addm(4, 1), 0);
    EXPECT_EQ(fv::subm(0, 1), 4);
    EXPECT_EQ(fv::subm(-3, 4), 3);
    EXPECT_EQ(fv::mulm(-1, -1), 1);
    EXPECT_EQ(fv::mulm(4, 4), 1);
    EXPECT_EQ(fv::mulm(2147483647, 2147483647), fv::mod(2147483647LL * 2147483647LL));
    EXPECT_EQ(fv::powm(0, 0), 1);
    // A negative exponent gives 1, not an inverse power: 3^2 = 4 is its own inverse mod 5, so that
    // would be 4.
    EXPECT_EQ(fv::powm(3, -2), 1);
    EXPECT_EQ(fv::powm(0, 5), 0);
    EXPECT_EQ(fv::powm(2, 4), 1);
    EXPECT_EQ(fv::powm(-2, 3), 2);
    EXPECT_EQ(fv::invm(1), 1);
    EXPECT_EQ(fv::invm(2), 3);
    EXPECT_EQ(fv::invm(3), 2);
    EXPECT_EQ(fv::invm(4), 4);
}

TEST(Field, InverseOfZeroFails) {
    ModulusGuard g(5);
    try {
        fv::invm(0);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "division by zero in F_p");
    }
}

TEST(Field, InversesAtLargerPrimes) {
    for (int p : {7, 101, 65521, 2147483647}) {
        ModulusGuard g(p);
        // p / 2 + 1 is the inverse of 2 for these odd p, and p - 1 is its own inverse; at the
        // largest prime the products need 64 bits.
        for (int a : {1, 2, 3, p - 1, p / 2 + 1}) EXPECT_EQ(fv::mulm(a, fv::invm(a)), 1) << "p=" << p << " a=" << a;
    }
}

TEST(Field, IntegerResiduesIndependentOfP) {
    EXPECT_EQ(fv::imod(-1, 3), 2);
    EXPECT_EQ(fv::imod(3, 3), 0);
    EXPECT_EQ(fv::imod(-7, 5), 3);
    EXPECT_EQ(fv::imod(7, 5), 2);
    EXPECT_EQ(fv::imod(-5, 5), 0);
}

TEST(Field, Primality) {
    for (int n : {0, 1, -1, -7, 4, 9, 25, 49, 91, 2147483646}) EXPECT_FALSE(fv::is_prime(n)) << n;
    for (int n : {2, 3, 5, 7, 11, 65521, 2147483647}) EXPECT_TRUE(fv::is_prime(n)) << n;
}

}  // namespace
