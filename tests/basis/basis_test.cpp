/*
 * Checks the generators that split the atoms of a weight m into blocks by character and by the
 * sign epsilon of the involution sigma. A column is a single atom or an atom plus its sigma image
 * with a sign. The main argument is by counting: the block sizes over all orbits and both signs
 * must add up to raw_count, which is itself compared with the unsplit enumeration. Shape checks on
 * single columns and fixed column orders complete this, because a right total alone would not show
 * a misplaced atom.
 */
#include "basis/basis.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <tuple>
#include <vector>

#include "basis/orbit.hpp"
#include "support/atoms.hpp"

namespace {

using Key = std::tuple<int, int, int, int, int>;
// Leaves out the coefficient, so an atom is counted as the same whichever sign it carries in a
// column.
Key key(const fv::Atom& a) { return {a.k, a.a, a.b, a.x, a.y}; }
using Sig = fvtest::AtomsOfColumn;

using fvtest::signature;

// The sign of the sigma image in a column: eps in even layers, -eps in odd ones.
int odd_sign(int k, int eps) { return k % 2 ? -eps : eps; }

TEST(RawCount, KnownValues) {
    const std::int64_t c6[] = {42, 198, 559, 1265, 2466, 4357, 7163, 11109, 16511, 23663, 32865, 44570};
    for (int m = 1; m <= 12; ++m) EXPECT_EQ(fv::raw_count(m, 6), c6[m - 1]) << m;
    EXPECT_EQ(fv::raw_count(-1, 6), 0);
    EXPECT_EQ(fv::raw_count(0, 6), 1);
    EXPECT_EQ(fv::raw_count(1, 7), 56);
    EXPECT_EQ(fv::raw_count(2, 7), 273);
}

TEST(UnsplitBasis, MatchesRawCountAndLayerFilter) {
    for (int c : {6, 7, 10})
        for (int m = 0; m <= 7; ++m)
            EXPECT_EQ(static_cast<std::int64_t>(fv::generate_unsplit_basis(m, c).size()), fv::raw_count(m, c))
                << m << "," << c;
    EXPECT_TRUE(fv::generate_unsplit_basis(-1, 6).empty());

    // The third argument keeps one layer, here k = 2. The pairs with x + y <= 8 number 9 + 8 + ...
    // + 1 = 45, listed with x outermost.
    const auto layer = fv::generate_unsplit_basis(6, 6, 2);
    ASSERT_EQ(layer.size(), 45u);
    size_t i = 0;
    for (int x = 0; x <= 8; ++x)
        for (int y = 0; y <= 8 - x; ++y, ++i) {
            ASSERT_EQ(layer[i].atoms.size(), 1u);
            EXPECT_EQ(signature({layer[i]})[0], (Sig{{2, 0, 0, x, y, 1}})) << i;
        }
}

TEST(CubicBasis, WeightZero) {
    const fv::Orbit& o00 = fv::ORBITS[0];
    // The single atom of weight 0 is its own sigma image in the even layer 0, so it exists for
    // epsilon +1 and not for -1.
    EXPECT_EQ(signature(fv::generate_basis(0, o00, 1)), (std::vector<Sig>{{{0, 0, 0, 0, 0, 1}}}));
    EXPECT_TRUE(fv::generate_basis(0, o00, -1).empty());
    for (size_t i = 1; i < 6; ++i)
        for (int eps : {-1, 1}) EXPECT_TRUE(fv::generate_basis(0, fv::ORBITS[i], eps).empty());
    EXPECT_TRUE(fv::generate_basis(-1, o00, 1).empty());
}

TEST(CubicBasis, BlockSizesAtWeightsOneAndTwo) {
    // Per orbit 00, 11, 22, 01, 02, 12: {epsilon -1, epsilon +1}.
    const int m1[6][2] = {{3, 3}, {3, 3}, {1, 1}, {4, 4}, {4, 4}, {6, 6}};
    // The entries of m1 add up to 42 and those of m2 to 198, the raw counts for c = 6. At m = 2
    // the orbits 00, 11 and 22 hold two more columns for epsilon +1: the atoms fixed by sigma,
    // which weight 1 does not have.
    const int m2[6][2] = {{12, 14}, {10, 12}, {8, 10}, {18, 18}, {22, 22}, {26, 26}};
    for (size_t i = 0; i < 6; ++i)
        for (int e = 0; e < 2; ++e) {
            const int eps = e == 0 ? -1 : 1;
            EXPECT_EQ(fv::generate_basis(1, fv::ORBITS[i], eps).size(), size_t(m1[i][e])) << i << " " << eps;
            EXPECT_EQ(fv::generate_basis(2, fv::ORBITS[i], eps).size(), size_t(m2[i][e])) << i << " " << eps;
        }
}

TEST(CubicBasis, ColumnOrderOfATwoElementOrbit) {
    // m = 1, orbit 01: a runs first, then x, then y.
    const std::vector<Sig> want = {{{0, 0, 1, 0, 0, 1}, {0, 1, 0, 0, 0, -1}},
                                   {{0, 0, 1, 0, 3, 1}, {0, 1, 0, 3, 0, -1}},
                                   {{0, 0, 1, 3, 0, 1}, {0, 1, 0, 0, 3, -1}},
                                   {{0, 1, 0, 2, 1, 1}, {0, 0, 1, 1, 2, -1}}};
    // Each first atom has character 0 and its image character 1: for (0, 1, 0, 2, 1) these are (0
    // + 1 + 2) mod 3 = 0 and (0 + 0 + 1) mod 3 = 1. The images carry -1 because k = 0 and epsilon
    // is -1.
    EXPECT_EQ(signature(fv::generate_basis(1, fv::ORBITS[3], -1)), want);
}

// Checks the shape of every column of an involution block: the first atom has
// the block's character, its partner is its sigma image with coefficient h, and
// a self-paired block starts vectors only at representatives.
template <typename Char>
void check_involution_block(const std::vector<fv::BasisVector>& block, int eps, int chi1, bool self_paired,
                            Char character) {
    for (const auto& v : block) {
        ASSERT_FALSE(v.atoms.empty());
        const fv::Atom& first = v.atoms[0];
        EXPECT_EQ(first.coeff, 1);
        EXPECT_EQ(character(first), chi1);
        if (self_paired) {
            // In a self-paired block both atoms of a pair have the block's character, so without
            // this rule the pair would be listed twice, once from each end.
            EXPECT_TRUE(first.a < first.b || (first.a == first.b && first.x <= first.y));
        }
        if (v.atoms.size() == 1) {
            // An atom equal to its image has the same character on both sides, so it can lie only
            // in a self-paired block.
            EXPECT_TRUE(self_paired);
            EXPECT_TRUE(fvtest::same_atom(first, fv::sigma_atom(first)));
            // With sign h the column would be (1 + h) times the fixed atom, which is zero for h =
            // -1; such a column must not appear.
            EXPECT_EQ(odd_sign(first.k, eps), 1);
        } else {
            ASSERT_EQ(v.atoms.size(), 2u);
            EXPECT_TRUE(fvtest::same_atom(v.atoms[1], fv::sigma_atom(first)));
            EXPECT_FALSE(fvtest::same_atom(v.atoms[1], first));
            EXPECT_EQ(v.atoms[1].coeff, odd_sign(first.k, eps));
        }
    }
}

TEST(CubicBasis, BlocksExhaustTheAtomsAndLargestBlocksAreKnown) {
    const std::map<int, size_t> largest = {{4, 156}, {8, 1303}, {12, 5141}};
    for (int m = 1; m <= 12; ++m) {
        std::int64_t total = 0;
        size_t biggest = 0;
        for (const fv::Orbit& o : fv::ORBITS)
            for (int eps : {-1, 1}) {
                const auto block = fv::generate_basis(m, o, eps);
                total += block.size();
                biggest = std::max(biggest, block.size());
                if (m <= 4) {
                    check_involution_block(block, eps, o.chi1, o.chi1 == o.chi2,
                                           [](const fv::Atom& a) { return (a.k + a.a + a.x) % 3; });
                }
            }
        // Two different atoms exchanged by sigma give one column for each epsilon, and a fixed
        // atom gives one column in total, so columns and atoms are equal in number.
        EXPECT_EQ(total, fv::raw_count(m, 6)) << m;
        if (largest.count(m)) {
            EXPECT_EQ(biggest, largest.at(m)) << m;
        }
    }
}

TEST(CubicBasis, LayersConcatenateToTheWholeBlock) {
    for (const fv::Orbit& o : fv::ORBITS)
        for (int eps : {-1, 1}) {
            std::vector<Sig> joined;
            // Sigma keeps k, so a column never spans two layers. The whole block lists the layers
            // from the highest down, here 2, 1, 0; joining them in another order would fail the
            // comparison.
            for (int k = 7 / 3; k >= 0; --k) {
                const auto part = signature(fv::generate_basis(7, o, eps, k));
                for (const Sig& s : part)
                    for (const auto& t : s) EXPECT_EQ(std::get<0>(t), k);
                joined.insert(joined.end(), part.begin(), part.end());
            }
            EXPECT_EQ(joined, signature(fv::generate_basis(7, o, eps))) << o.label << eps;
        }
}

TEST(CubicBasis, FixedAtomOfAnOddLayerOnlyWithEpsilonMinusOne) {
    // (1, 0, 0, 2, 2) at m = 3: both characters (1 + 0 + 2) mod 3 = 0.
    const fv::Atom fixed{1, 0, 0, 2, 2, 1};
    auto count = [&](int eps) {
        int n = 0;
        for (const auto& v : fv::generate_basis(3, fv::ORBITS[0], eps, 1))
            for (const auto& a : v.atoms)
                if (fvtest::same_atom(a, fixed)) {
                    EXPECT_EQ(v.atoms.size(), 1u);
                    ++n;
                }
        return n;
    };
    // The sign of the image is -epsilon in layer 1, so epsilon -1 keeps the atom and epsilon +1
    // cancels it.
    EXPECT_EQ(count(-1), 1);
    EXPECT_EQ(count(1), 0);
    // In an even layer a fixed atom belongs to epsilon +1 instead: (2, 0, 0, 1, 1) at m = 6.
    const fv::Atom even{2, 0, 0, 1, 1, 1};
    auto count_even = [&](int eps) {
        int n = 0;
        for (const auto& v : fv::generate_basis(6, fv::ORBITS[0], eps, 2))
            for (const auto& a : v.atoms) n += fvtest::same_atom(a, even);
        return n;
    };
    EXPECT_EQ(count_even(1), 1);
    EXPECT_EQ(count_even(-1), 0);
}

TEST(CyclicBasis, OrbitsWithInvolutionExhaustTheAtoms) {
    for (int n : {5, 6}) {
        const int c = n + 2;
        const auto orbits = fv::cyclic_orbits(n);
        for (int m = 1; m <= 7; ++m) {
            std::int64_t total = 0;
            for (const fv::Orbit& o : orbits)
                for (int eps : {-1, 1}) {
                    const auto block = fv::generate_cyclic_basis(m, n, c, o, eps);
                    total += block.size();
                    if (m <= 3) {
                        check_involution_block(block, eps, o.chi1, o.chi1 == o.chi2, [n](const fv::Atom& a) {
                            // The remainder of a negative number is negative in C++, so n is added
                            // and the remainder taken again: for n = 5, -3 becomes 2. Sigma
                            // negates this character, which is why a block can be self-paired.
                            return (((a.a - a.b) + (a.x - a.y)) % n + n) % n;
                        });
                    }
                }
            EXPECT_EQ(total, fv::raw_count(m, c)) << n << " " << m;
        }
    }
}

TEST(CyclicBasis, SelfPairedHalfOrbitHoldsEachPairOnce) {
    // n = 6, orbit c3: an atom of character 3 and its image share the block;
    // together the two epsilons cover every such atom of the layer-free block
    // twice, except the fixed atoms, which appear once.
    const fv::Orbit c3 = fv::cyclic_orbits(6)[3];
    // The orbit is picked by position, so its label is confirmed before the counts rely on it.
    ASSERT_EQ(c3.label, "c3");
    const int m = 3, c = 8;
    std::map<Key, int> seen;
    for (int eps : {-1, 1})
        for (const auto& v : fv::generate_cyclic_basis(m, 6, c, c3, eps))
            for (const auto& a : v.atoms) ++seen[key(a)];
    int atoms = 0;
    for (const auto& v : fv::generate_unsplit_basis(m, c)) {
        const fv::Atom& a = v.atoms[0];
        // Character 3 is its own negative mod 6, so a difference of -3 also ends up as 3 here.
        if ((((a.a - a.b) + (a.x - a.y)) % 6 + 6) % 6 != 3) {
            EXPECT_EQ(seen.count(key(a)), 0u);
            continue;
        }
        ++atoms;
        const bool fixed = fvtest::same_atom(a, fv::sigma_atom(a));
        // An atom that sigma moves appears in one column for each epsilon, hence twice.
        EXPECT_EQ(seen[key(a)], fixed ? 1 : 2);
    }
    // Makes sure that the loop above met at least one atom of character 3 and did not pass for
    // lack of any.
    EXPECT_GT(atoms, 0);
    // No fixed atom has character 3 (a = b, x = y gives 0), so the two epsilons match.
    EXPECT_EQ(fv::generate_cyclic_basis(m, 6, c, c3, 1).size(), fv::generate_cyclic_basis(m, 6, c, c3, -1).size());
}

TEST(CyclicBasis, WeightZero) {
    const auto orbits = fv::cyclic_orbits(5);
    EXPECT_EQ(signature(fv::generate_cyclic_basis(0, 5, 7, orbits[0], 1)), (std::vector<Sig>{{{0, 0, 0, 0, 0, 1}}}));
    EXPECT_TRUE(fv::generate_cyclic_basis(0, 5, 7, orbits[0], -1).empty());
    const auto chars = fv::cyclic_characters(9);
    EXPECT_EQ(signature(fv::generate_cyclic_character_basis(0, 9, 10, chars[0], 1)),
              (std::vector<Sig>{{{0, 0, 0, 0, 0, 1}}}));
    EXPECT_TRUE(fv::generate_cyclic_character_basis(0, 9, 10, chars[1], 1).empty());
}

TEST(CharacterBasis, CharactersExhaustTheAtomsOnce) {
    for (int n : {8, 9}) {
        const int c = n + 1;
        for (int m = 1; m <= 8; ++m) {
            std::int64_t total = 0;
            for (const fv::Orbit& o : fv::cyclic_characters(n)) {
                const auto block = fv::generate_cyclic_character_basis(m, n, c, o, 1);
                total += block.size();
                if (m <= 3)
                    for (const auto& v : block) {
                        ASSERT_EQ(v.atoms.size(), 1u);
                        const fv::Atom& a = v.atoms[0];
                        EXPECT_EQ(a.coeff, 1);
                        // This character has the extra part m - 2k, so sigma does not simply
                        // negate it: with m = 1, k = 0, x = y, the pair a = 0, b = 1 gives 0 and
                        // its image gives 2. Columns here are single atoms, and each character is
                        // its own block.
                        EXPECT_EQ(((m - 2 * a.k + (a.a - a.b) + (a.x - a.y)) % n + n) % n, o.chi1);
                    }
            }
            EXPECT_EQ(total, fv::raw_count(m, c)) << n << " " << m;
        }
    }
}

}  // namespace
