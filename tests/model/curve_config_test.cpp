/*
 * Checks the configuration that curve_config returns for the six supported degree pairs, and the
 * error it throws for others. Tables of expected values drive the loops over description texts,
 * members and rejected pairs. The two degrees may be given in either order, and the result holds
 * the smaller one as d1.
 */
#include "model/curve_config.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

const char* const PAIRS_MESSAGE = "supported degree pairs are (3,3), (3,4), (2,6), (2,5), (1,8), and (1,9)";

TEST(CurveConfig, DescriptionsOfTheSixPairs) {
    const struct {
        int a, b;
        const char* text;
    } cases[] = {
        {3, 3, "A=1X^3+2Y^3+1Z^3, B=2X^3+1Y^3+1Z^3"},
        {3, 4, "A=1X^3+1Y^3+1Z^3, B=1X^4+1Y^4+1Z^4"},
        {2, 5, "A=XY+Z^2, B=X^5+Y^5+Z^5"},
        {2, 6, "A=XY+Z^2, B=X^6+Y^6+Z^6"},
        {1, 8, "A=Y, B=X^8+Y^8+Z^8+X^4Y^4"},
        {1, 9, "A=Y, B=X^9+Y^9+Z^9+X^3Y^3Z^3"},
    };
    for (const auto& c : cases) EXPECT_EQ(fv::curve_config(c.a, c.b).description(), c.text);
}

TEST(CurveConfig, MembersAndArgumentOrder) {
    const struct {
        int d1, d2;
        // cyclic_order equals d2 for the cyclic pairs and 0 for the rest; conic goes with d1 = 2
        // and line with d1 = 1.
        fv::Symmetry symmetry;
        int order;
        bool conic, line, uses_epsilon;
    } rows[] = {
        {3, 3, fv::Symmetry::cubic, 0, false, false, true},  {3, 4, fv::Symmetry::none, 0, false, false, true},
        {2, 5, fv::Symmetry::cyclic, 5, true, false, true},  {2, 6, fv::Symmetry::cyclic, 6, true, false, true},
        {1, 8, fv::Symmetry::cyclic, 8, false, true, false}, {1, 9, fv::Symmetry::cyclic, 9, false, true, false},
    };
    for (const auto& r : rows) {
        const fv::CurveConfig c = fv::curve_config(r.d2, r.d1);  // reversed on purpose
        EXPECT_EQ(c.d1, r.d1);
        EXPECT_EQ(c.d2, r.d2);
        EXPECT_EQ(c.symmetry, r.symmetry);
        EXPECT_EQ(c.cyclic_order, r.order);
        EXPECT_EQ(c.conic, r.conic);
        EXPECT_EQ(c.line, r.line);
        EXPECT_EQ(c.uses_epsilon, r.uses_epsilon);
    }
    const fv::CurveConfig c = fv::curve_config(3, 3);
    // Index 0 is the X coefficient and index 1 the Y coefficient, in line with A=1X^3+2Y^3+1Z^3
    // and B=2X^3+1Y^3+1Z^3 above.
    EXPECT_EQ(c.a_coeff[0], 1);
    EXPECT_EQ(c.a_coeff[1], 2);
    EXPECT_EQ(c.b_coeff[0], 2);
}

TEST(CurveConfig, UnsupportedPairsFail) {
    // {1, 7} and {1, 10} lie just outside the supported line degrees 8 and 9, {3, 5} just above
    // (3,4).
    const int pairs[][2] = {{3, 5}, {2, 2}, {1, 7}, {1, 10}, {0, 0}, {-3, -3}, {4, 4}};
    for (const auto& p : pairs) {
        try {
            fv::curve_config(p[0], p[1]);
            ADD_FAILURE() << p[0] << "," << p[1];
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), PAIRS_MESSAGE);
        }
    }
}

TEST(CurveConfig, LineWithoutKnownExtraMonomial) {
    fv::CurveConfig c = fv::curve_config(1, 8);
    // The text is made from the current members, so changing d2 afterwards shows up in it. Degree
    // 7 has no mixed term like X^4Y^4 for 8 or X^3Y^3Z^3 for 9, and the text ends after Z^7.
    c.d2 = 7;
    EXPECT_EQ(c.description(), "A=Y, B=X^7+Y^7+Z^7");
}

}  // namespace
