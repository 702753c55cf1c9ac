#include "basis/atom.hpp"

#include <gtest/gtest.h>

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
    EXPECT_TRUE(fv::same_atom(back, p));
    EXPECT_EQ(back.coeff, p.coeff);
}

TEST(Atom, SameAndLessIgnoreCoefficient) {
    const fv::Atom plus{0, 0, 0, 0, 0, 1}, minus{0, 0, 0, 0, 0, -1};
    EXPECT_TRUE(fv::same_atom(plus, minus));
    EXPECT_FALSE(fv::atom_less(plus, minus));
    EXPECT_FALSE(fv::atom_less(minus, plus));

    // Each field in turn decides, in the order k, a, b, x, y.
    const fv::Atom base{1, 1, 1, 1, 1, 1};
    const fv::Atom bigger[] = {{2, 0, 0, 0, 0, 1}, {1, 2, 0, 0, 0, 1}, {1, 1, 2, 0, 0, 1},
                               {1, 1, 1, 2, 0, 1}, {1, 1, 1, 1, 2, -1}};
    for (const fv::Atom& q : bigger) {
        EXPECT_TRUE(fv::atom_less(base, q));
        EXPECT_FALSE(fv::atom_less(q, base));
        EXPECT_FALSE(fv::same_atom(base, q));
    }
}

}  // namespace
