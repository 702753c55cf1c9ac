/*
 * Checks how polynomial terms are gathered into a column, a map from row key to a nonzero residue
 * modulo p. vector_add shows the rule for a single entry; the two polynomial functions place terms
 * at keys built by row_key and follow the same rule. Their range errors arise only when there is a
 * term to place.
 */
#include "matrix/column.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "arith/field.hpp"
#include "matrix/row_key.hpp"

namespace {

using Terms = std::vector<std::tuple<int, int, int>>;  // (u-exponent, z-exponent, coefficient)

fv::Poly poly(const Terms& terms) {
    fv::Poly p;
    for (const auto& [i, j, c] : terms) p.add_term(i, j, c);
    return p;
}

// Returns "no error" when f finishes, so a call that should pass can be compared in the same way
// as one that should fail.
template <typename F>
std::string error_of(F&& f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no error";
}

TEST(VectorAdd, AccumulatesModPAndNeverStoresZero) {
    ASSERT_EQ(fv::MODULUS, 5);
    fv::Column c;
    fv::vector_add(c, 7, 10);  // 0 mod 5: nothing
    EXPECT_TRUE(c.empty());
    // -2 is stored as 3, and adding 4 gives 7, which is 2 modulo 5.
    fv::vector_add(c, 7, -2);
    EXPECT_EQ(c, (fv::Column{{7, 3}}));
    fv::vector_add(c, 7, 4);
    EXPECT_EQ(c, (fv::Column{{7, 2}}));
    fv::vector_add(c, 3, 1);
    fv::vector_add(c, 7, 3);  // 2 + 3 = 0: erased
    EXPECT_EQ(c, (fv::Column{{3, 1}}));
    fv::vector_add(c, 3, 4);
    EXPECT_TRUE(c.empty());
}

TEST(AddPolyToColumn, AddsScaledTermsAtTheirKeys) {
    fv::Column c;
    const fv::Poly p = poly({{1, 0, 2}, {0, 3, 4}});
    // The scale is 3: 2 * 3 = 6 leaves 1 and 4 * 3 = 12 leaves 2.
    fv::add_poly_to_column(c, p, 2, 1, 5, 3, 1);
    EXPECT_EQ(c, (fv::Column{{fv::row_key(2, 1, 5, 1, 0, 1), 1}, {fv::row_key(2, 1, 5, 0, 3, 1), 2}}));
    fv::add_poly_to_column(c, p, 2, 1, 5, 2, 1);  // 3 + 2 = 5 cancels everything
    EXPECT_TRUE(c.empty());
}

TEST(AddPolyToColumn, EmptyPolyReturnsBeforeAnyCheck) {
    fv::Column c;
    EXPECT_EQ(error_of([&] { fv::add_poly_to_column(c, fv::Poly{}, 0, 0, 0, 1, 9); }), "no error");
    const fv::Poly one = poly({{0, 0, 1}});
    // The same call with one term is refused. The lines that follow put the third, the first and
    // then the last argument out of range.
    EXPECT_EQ(error_of([&] { fv::add_poly_to_column(c, one, 0, 0, 0, 1, 8); }), "row exponent out of range");
    EXPECT_EQ(error_of([&] { fv::add_poly_to_column(c, one, 0, 0, 32, 1, 0); }), "row exponent out of range");
    EXPECT_EQ(error_of([&] { fv::add_poly_to_column(c, one, 256, 0, 0, 1, 0); }), "row exponent out of range");
    EXPECT_EQ(error_of([&] { fv::add_poly_to_column(c, one, 0, 0, 0, 1, -1); }), "row exponent out of range");
    EXPECT_TRUE(c.empty());
}

TEST(AddLowExponentTerms, SelectsTermsBelowTheBound) {
    const fv::Poly p = poly({{0, 0, 1}, {2, 1, 2}, {1, 3, 3}, {4, 2, 4}});
    fv::Column low_z;
    // The flag true compares the z-exponent with the bound 2, which keeps (0,0) and (2,1).
    fv::add_low_exponent_terms(low_z, p, 1, 0, 2, 2, true, 1);
    EXPECT_EQ(low_z, (fv::Column{{fv::row_key(1, 0, 2, 0, 0, 1), 1}, {fv::row_key(1, 0, 2, 2, 1, 1), 2}}));
    fv::Column low_u;
    // With false it is the u-exponent, and (2,1) goes because the bound itself is excluded.
    fv::add_low_exponent_terms(low_u, p, 1, 0, 2, 2, false, 2);
    EXPECT_EQ(low_u, (fv::Column{{fv::row_key(1, 0, 2, 0, 0, 2), 1}, {fv::row_key(1, 0, 2, 1, 3, 2), 3}}));
}

TEST(AddLowExponentTerms, RangeErrorOnlyWhenATermQualifies) {
    const fv::Poly p = poly({{3, 3, 1}});
    fv::Column c;
    EXPECT_EQ(error_of([&] { fv::add_low_exponent_terms(c, p, 0, 0, 0, 0, true, 9); }), "no error");
    // The term (3,3) is not below 3, so the bad last argument goes unnoticed; the bound 4 below
    // lets it in and the error appears.
    EXPECT_EQ(error_of([&] { fv::add_low_exponent_terms(c, p, 0, 0, 0, 3, false, 9); }), "no error");
    EXPECT_EQ(error_of([&] { fv::add_low_exponent_terms(c, fv::Poly{}, 0, 0, 40, 9, true, 0); }), "no error");
    EXPECT_EQ(error_of([&] { fv::add_low_exponent_terms(c, p, 0, 0, 0, 4, true, 9); }), "row exponent out of range");
    // The refused call has left no entry behind.
    EXPECT_TRUE(c.empty());
}

}  // namespace
