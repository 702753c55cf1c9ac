#include "matrix/fast/reduction_step.hpp"

#include <gtest/gtest.h>

#include "support/arith.hpp"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "arith/field.hpp"
#include "arith/poly.hpp"
#include "matrix/fast/fast_mod.hpp"

namespace {

using fvtest::ModulusGuard;

// A random polynomial of z-degree below z_rows with u up to u_max, dense
// enough that many products meet in one cell of a step.
fv::Poly random_poly(std::mt19937_64& random, int z_rows, int u_max, int terms) {
    fv::Poly p;
    for (int i = 0; i < terms; ++i)
        p.add_term(static_cast<int>(random() % static_cast<unsigned>(u_max + 1)),
                   static_cast<int>(random() % static_cast<unsigned>(z_rows)),
                   static_cast<int>(1 + random() % static_cast<unsigned>(fv::MODULUS - 1)));
    return p;
}

// Steps of the remainder of z^s P modulo D equal the reference remainder of
// z^(s+1) P at every s, at primes where a 64-bit cell takes any number of
// products and at those where it takes four or fewer (near 2^31, where the
// cells here meet many more); the keys ascend, max_u is the largest u, and
// the work row is left zero.
TEST(ReductionStep, EqualsTheReferenceRemainderStepByStep) {
    for (const int p : {5, 65521, 1000003, 2147483629, 2147483647}) {
        SCOPED_TRACE("p = " + std::to_string(p));
        const ModulusGuard modulus(p);
        std::mt19937_64 random(static_cast<std::uint64_t>(p));
        const int degree = 4;
        fv::Poly divisor = random_poly(random, degree, 20, 60);
        divisor.add_term(0, degree, 3);  // the constant leading coefficient
        const fv::Poly product = random_poly(random, 12, 20, 80);
        const fv::Divisor prepared = fv::prepare_divisor(divisor);
        const fv::FastMod fm(static_cast<std::uint32_t>(p));

        fv::Poly reference = fv::remainder_z(product, divisor);
        std::vector<std::uint32_t> keys, values;
        for (const auto& [key, coeff] : reference.terms) {
            keys.push_back(key);
            values.push_back(static_cast<std::uint32_t>(coeff));
        }
        std::vector<std::uint64_t> scratch;
        for (int s = 1; s <= 12; ++s) {
            std::vector<std::uint32_t> next_keys, next_values;
            int max_u = 0;
            fv::reduction_step(prepared, fm, keys.data(), values.data(), keys.size(), next_keys, next_values, scratch,
                               max_u);
            reference = fv::remainder_z(reference.shifted(0, 1), divisor);
            std::vector<std::uint32_t> expected_keys, expected_values;
            int expected_max_u = 0;
            for (const auto& [key, coeff] : reference.terms) {
                expected_keys.push_back(key);
                expected_values.push_back(static_cast<std::uint32_t>(coeff));
                expected_max_u = std::max(expected_max_u, fv::key_u(key));
            }
            ASSERT_EQ(next_keys, expected_keys) << "s = " << s;
            ASSERT_EQ(next_values, expected_values) << "s = " << s;
            EXPECT_EQ(max_u, expected_max_u) << "s = " << s;
            for (const std::uint64_t cell : scratch) ASSERT_EQ(cell, 0u);
            keys.swap(next_keys);
            values.swap(next_values);
        }
    }
}

// A u exponent pushed past 65535 by the divisor is the polynomial range error.
TEST(ReductionStep, ReportsExponentsOutOfRange) {
    const ModulusGuard modulus(7);
    fv::Poly divisor;
    divisor.add_term(fv::MAX_POLY_EXPONENT, 0, 1);
    divisor.add_term(0, 1, 1);
    const fv::Divisor prepared = fv::prepare_divisor(divisor);
    const std::vector<std::uint32_t> keys = {fv::poly_key(1, 0)}, values = {2};
    std::vector<std::uint32_t> out_keys, out_values;
    std::vector<std::uint64_t> scratch;
    int max_u = 0;
    EXPECT_EQ(fvtest::error_of([&] {
                  fv::reduction_step(prepared, fv::FastMod(7), keys.data(), values.data(), 1, out_keys, out_values,
                                     scratch, max_u);
              }),
              "polynomial exponent out of range");
}

}  // namespace
