/*
 * Checks how a curve configuration is divided into blocks, and which basis generator supplies the
 * columns of a block. The first test turns the block list into one line of text, so that content
 * and order are compared together. The second builds single blocks by hand from an orbit and an
 * epsilon and compares their columns with a direct call of the expected generator. Columns are
 * compared through their signatures.
 */
#include "basis/blocks.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "basis/basis.hpp"
#include "basis/orbit.hpp"
#include "model/curve_config.hpp"
#include "support/atoms.hpp"

namespace {

using fvtest::signature;

// The sign of epsilon picks the suffix: orbit c1 is written "c1- " for -1, "c1+ " for 1 and "c1 "
// for 0. The space after the last block stays, so the expected strings end with one too.
std::string names(const std::vector<fv::Block>& blocks) {
    std::string text;
    for (const fv::Block& b : blocks) text += b.orbit.name() + (b.epsilon < 0 ? "- " : b.epsilon > 0 ? "+ " : " ");
    return text;
}

// Within an orbit, epsilon -1 comes before 1. For (3,3), six orbits with two signs give 12 blocks;
// for (1,8), each of the 8 characters gives one block without a sign.
TEST(BlocksOf, EveryPairInRunOrder) {
    EXPECT_EQ(names(fv::blocks_of(fv::curve_config(3, 3))), "00- 00+ 11- 11+ 22- 22+ 01- 01+ 02- 02+ 12- 12+ ");
    EXPECT_EQ(names(fv::blocks_of(fv::curve_config(2, 5))), "c0- c0+ c1- c1+ c2- c2+ ");
    EXPECT_EQ(names(fv::blocks_of(fv::curve_config(2, 6))), "c0- c0+ c1- c1+ c2- c2+ c3- c3+ ");
    EXPECT_EQ(names(fv::blocks_of(fv::curve_config(1, 8))), "c0 c1 c2 c3 c4 c5 c6 c7 ");
    EXPECT_EQ(names(fv::blocks_of(fv::curve_config(1, 9))), "c0 c1 c2 c3 c4 c5 c6 c7 c8 ");
    // The pair without symmetry has one block of every atom.
    const std::vector<fv::Block> unsplit = fv::blocks_of(fv::curve_config(3, 4));
    // A wrong size must end the test here, because the lines below index the first element.
    ASSERT_EQ(unsplit.size(), 1u);
    EXPECT_EQ(unsplit[0].orbit.name(), "all");
    EXPECT_EQ(unsplit[0].epsilon, 0);
    EXPECT_EQ(signature(fv::block_columns(fv::curve_config(3, 4), 5, unsplit[0])),
              signature(fv::generate_unsplit_basis(5, 7)));
    EXPECT_EQ(signature(fv::block_columns(fv::curve_config(3, 4), 5, unsplit[0], 1)),
              signature(fv::generate_unsplit_basis(5, 7, 1)));
}

TEST(BlockColumns, PickTheGeneratorOfTheConfiguration) {
    const int m = 4;
    const fv::CurveConfig cubic = fv::curve_config(3, 3);
    for (int eps : {-1, 1})
        EXPECT_EQ(signature(fv::block_columns(cubic, m, {fv::ORBITS[4], eps}, 1)),
                  signature(fv::generate_basis(m, fv::ORBITS[4], eps, 1)));

    // Unlike the cubic generator, the cyclic one is also given the larger degree, 6, and the
    // degree sum, 2 + 6 = 8.
    const fv::CurveConfig conic = fv::curve_config(2, 6);
    for (const fv::Orbit& o : fv::cyclic_orbits(6))
        for (int eps : {-1, 1})
            EXPECT_EQ(signature(fv::block_columns(conic, m, {o, eps})),
                      signature(fv::generate_cyclic_basis(m, 6, 8, o, eps)));

    // Without involution the shift is 1 whatever epsilon says; shift 0 would
    // select different atoms, so this tells the two apart.
    const fv::CurveConfig line = fv::curve_config(1, 8);
    const fv::Orbit c3 = fv::cyclic_characters(8)[3];
    const auto got = signature(fv::block_columns(line, m, {c3, 0}));
    EXPECT_EQ(got, signature(fv::generate_cyclic_character_basis(m, 8, 9, c3, 1)));
    EXPECT_NE(got, signature(fv::generate_cyclic_character_basis(m, 8, 9, c3, 0)));
}

}  // namespace
