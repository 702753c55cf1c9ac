/*
 * Checks that sigma_atom swaps a with b and x with y, keeps k and the coefficient, and gives back
 * the atom when applied twice.
 */
#include "basis/atom.hpp"

#include <gtest/gtest.h>

#include "support/atoms.hpp"

namespace {

TEST(Atom, SigmaExchangesBothPairsAndIsAnInvolution) {
    const fv::Atom p{1, 2, 3, 4, 5, -1};
    const fv::Atom s = fv::sigma_atom(p);
    EXPECT_EQ(s.k, 1);
    EXPECT_EQ(s.a, 3);
    EXPECT_EQ(s.b, 2);
    EXPECT_EQ(s.x, 5);
    EXPECT_EQ(s.y, 4);
    EXPECT_EQ(s.coeff, -1);
    const fv::Atom back = fv::sigma_atom(s);
    EXPECT_TRUE(fvtest::same_atom(back, p));
    EXPECT_EQ(back.coeff, p.coeff);
}

}  // namespace
