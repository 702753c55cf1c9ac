/*
 * Builds sparse matrix columns, maps from a packed row key to a nonzero residue mod 5, and checks
 * them from single additions up to the images of whole basis vectors. The first tests pass small
 * polynomials to vector_add, add_poly_to_column and add_low_exponent_terms and compare the
 * resulting maps. The later ones create a Context, whose templates must be precomputed for the
 * flavour in use before an atom's image can be formed. They then unpack the row keys with
 * fields_of to see on which layer and under which tag the entries land.
 */
#include "matrix/reference/column.hpp"

#include <gtest/gtest.h>

#include "support/arith.hpp"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "arith/field.hpp"
#include "basis/basis.hpp"
#include "basis/orbit.hpp"
#include "matrix/row_key.hpp"
#include "model/context.hpp"
#include "model/curve_config.hpp"

namespace {

using fvtest::error_of;
using fvtest::poly;
using fvtest::Terms;

TEST(VectorAdd, AccumulatesModPAndNeverStoresZero) {
    // The literals below are residues mod 5, so under another modulus the test stops here.
    ASSERT_EQ(fv::MODULUS, 5);
    fv::Column c;
    fv::vector_add(c, 7, 10);  // 0 mod 5: nothing
    EXPECT_TRUE(c.empty());
    // A negative value is stored as its representative between 1 and 4, here -2 as 3; the next
    // call then gives 3 + 4 = 7, stored as 2.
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
    // Terms are {u exponent, z exponent, coefficient}, so this is 2u + 4z^3.
    const fv::Poly p = poly({{1, 0, 2}, {0, 3, 4}});
    // The scale 3 turns the coefficients into 6 = 1 and 12 = 2 mod 5; the last argument is the tag
    // that goes into both keys.
    fv::add_poly_to_column(c, p, 2, 1, 5, 3, 1);
    EXPECT_EQ(c, (fv::Column{{fv::row_key(2, 1, 5, 1, 0, 1), 1}, {fv::row_key(2, 1, 5, 0, 3, 1), 2}}));
    fv::add_poly_to_column(c, p, 2, 1, 5, 2, 1);  // 3 + 2 = 5 cancels everything
    EXPECT_TRUE(c.empty());
}

TEST(AddPolyToColumn, EmptyPolyReturnsBeforeAnyCheck) {
    fv::Column c;
    // Tag 9 does not fit a row key, yet with no term to place this is no error.
    EXPECT_EQ(error_of([&] { fv::add_poly_to_column(c, fv::Poly{}, 0, 0, 0, 1, 9); }), "no error");
    const fv::Poly one = poly({{0, 0, 1}});
    // One term is enough to reach the range check. The four calls break, in turn, the tag (8), e1
    // (32), k_max (256) and the tag again (-1).
    EXPECT_EQ(error_of([&] { fv::add_poly_to_column(c, one, 0, 0, 0, 1, 8); }), "row exponent out of range");
    EXPECT_EQ(error_of([&] { fv::add_poly_to_column(c, one, 0, 0, 32, 1, 0); }), "row exponent out of range");
    EXPECT_EQ(error_of([&] { fv::add_poly_to_column(c, one, 256, 0, 0, 1, 0); }), "row exponent out of range");
    EXPECT_EQ(error_of([&] { fv::add_poly_to_column(c, one, 0, 0, 0, 1, -1); }), "row exponent out of range");
    EXPECT_TRUE(c.empty());
}

TEST(AddLowExponentTerms, SelectsTermsBelowTheBound) {
    const fv::Poly p = poly({{0, 0, 1}, {2, 1, 2}, {1, 3, 3}, {4, 2, 4}});
    fv::Column low_z;
    // With true the bound applies to the z exponent and is strict: z = 0 and z = 1 pass, while {4,
    // 2, 4} with z = 2 is left out.
    fv::add_low_exponent_terms(low_z, p, 1, 0, 2, 2, true, 1);
    EXPECT_EQ(low_z, (fv::Column{{fv::row_key(1, 0, 2, 0, 0, 1), 1}, {fv::row_key(1, 0, 2, 2, 1, 1), 2}}));
    fv::Column low_u;
    // With false the u exponent is compared instead: u = 0 and u = 1 pass, while {2, 1, 2} with u
    // = 2 is left out.
    fv::add_low_exponent_terms(low_u, p, 1, 0, 2, 2, false, 2);
    EXPECT_EQ(low_u, (fv::Column{{fv::row_key(1, 0, 2, 0, 0, 2), 1}, {fv::row_key(1, 0, 2, 1, 3, 2), 3}}));
}

TEST(AddLowExponentTerms, RangeErrorOnlyWhenATermQualifies) {
    const fv::Poly p = poly({{3, 3, 1}});
    fv::Column c;
    // The single term has u = z = 3, so bounds 0 and 3 select nothing and the bad tag 9 goes
    // unnoticed; bound 4 below lets the term through and the tag then fails.
    EXPECT_EQ(error_of([&] { fv::add_low_exponent_terms(c, p, 0, 0, 0, 0, true, 9); }), "no error");
    EXPECT_EQ(error_of([&] { fv::add_low_exponent_terms(c, p, 0, 0, 0, 3, false, 9); }), "no error");
    EXPECT_EQ(error_of([&] { fv::add_low_exponent_terms(c, fv::Poly{}, 0, 0, 40, 9, true, 0); }), "no error");
    EXPECT_EQ(error_of([&] { fv::add_low_exponent_terms(c, p, 0, 0, 0, 4, true, 9); }), "row exponent out of range");
    EXPECT_TRUE(c.empty());
}

// The fields of a tagged row key.
struct RowFields {
    int tag, layer, e1, u, z;
};

// Undoes the packing of row_key. The top byte holds k_max - layer, so the k_max used for packing
// has to be passed in again to get the true layer; bits 53-55 are the tag, 48-52 e1, 24-47 z and
// 0-23 u.
RowFields fields_of(std::uint64_t key, int k_max) {
    return {static_cast<int>((key >> 53) & 7), k_max - static_cast<int>(key >> 56), static_cast<int>((key >> 48) & 31),
            static_cast<int>(key & 0xffffff), static_cast<int>((key >> 24) & 0xffffff)};
}

fv::Atom atom(int k, int a, int b, int x, int y, int coeff = 1) { return fv::Atom{k, a, b, x, y, coeff}; }

TEST(AtomImage, NeedsItsTemplates) {
    fv::Context ctx(2, 1, fv::curve_config(3, 3));
    fv::Column c;
    EXPECT_EQ(error_of([&] { fv::add_atom_image(c, ctx, atom(0, 1, 1, 0, 0), fv::Flavour::full); }),
              "template not precomputed");
    ctx.precompute(fv::Flavour::full);
    // Precomputing one flavour does not serve the other, so the diagonal image still fails after
    // the full templates exist.
    EXPECT_EQ(error_of([&] { fv::add_atom_image(c, ctx, atom(0, 1, 1, 0, 0), fv::Flavour::diagonal); }),
              "template not precomputed");
    EXPECT_EQ(error_of([&] { fv::add_atom_image(c, ctx, atom(0, 1, 1, 0, 0), fv::Flavour::full); }), "no error");
    EXPECT_FALSE(c.empty());
}

TEST(AtomImage, VanishingCoefficientsAndCancellingAtomsLeaveNoEntry) {
    fv::Context ctx(2, 1, fv::curve_config(3, 3));
    ctx.precompute(fv::Flavour::full);
    const fv::Atom one = atom(0, 0, 2, 1, 3);
    EXPECT_FALSE(fv::build_column(ctx, fv::BasisVector{{one}}, fv::Flavour::full).empty());
    // Coefficient 5 is 0 mod 5, so the atom adds nothing, just as the pair with coefficients 1 and
    // -1 below cancels entry by entry.
    EXPECT_TRUE(fv::build_column(ctx, fv::BasisVector{{atom(0, 0, 2, 1, 3, 5)}}, fv::Flavour::full).empty());
    EXPECT_TRUE(fv::build_column(ctx, fv::BasisVector{{one, atom(0, 0, 2, 1, 3, -1)}}, fv::Flavour::full).empty());
    // The sign (-1)^(k+a): the atom with a = 1 enters with coefficient -1.
    const fv::Column plain = fv::build_column(ctx, fv::BasisVector{{atom(0, 1, 1, 1, 3)}}, fv::Flavour::full);
    fv::Column negated = fv::build_column(ctx, fv::BasisVector{{atom(0, 1, 1, 1, 3, -1)}}, fv::Flavour::full);
    ASSERT_FALSE(plain.empty());
    // Stored residues are positive, so a negated one has to be reduced again: 3 becomes -3 and
    // then 2.
    for (auto& [key, value] : negated) value = fv::mod(-static_cast<long long>(value));
    EXPECT_EQ(plain, negated);
}

TEST(AtomImage, FullImageIsLowerTriangularWithTheDiagonalImageOnItsOwnLayer) {
    // (3,3) at m = 4: layers 1 and 0. Every atom of every layer is checked.
    fv::Context ctx(4, 1, fv::curve_config(3, 3));
    ctx.precompute(fv::Flavour::full);
    ctx.precompute(fv::Flavour::diagonal);
    int atoms_seen = 0;
    for (const fv::BasisVector& v : fv::generate_unsplit_basis(ctx.m, ctx.degree_sum)) {
        // Only the first atom is read, so the layer checks below rely on it speaking for the whole
        // vector.
        const fv::Atom& a = v.atoms.front();
        const fv::Column full = fv::build_column(ctx, v, fv::Flavour::full);
        const fv::Column diagonal = fv::build_column(ctx, v, fv::Flavour::diagonal);
        fv::Column own_layer;
        // The full column may reach lower layers but none above a.k. Its entries on layer a.k are
        // collected apart and must equal the diagonal column key for key and value for value.
        for (const auto& [key, value] : full) {
            const RowFields f = fields_of(key, ctx.k_max);
            ASSERT_LE(f.layer, a.k);
            EXPECT_EQ(f.tag, 0);
            if (f.layer == a.k) own_layer.emplace(key, value);
        }
        for (const auto& entry : diagonal) ASSERT_EQ(fields_of(entry.first, ctx.k_max).layer, a.k);
        ASSERT_EQ(own_layer, diagonal) << a.k << " " << a.a << " " << a.x << " " << a.y;
        ++atoms_seen;
    }
    // The count for m = 4 and degree sum 3 + 3 = 6 keeps an empty or shortened basis from passing
    // unnoticed.
    EXPECT_EQ(atoms_seen, fv::raw_count(4, 6));
}

TEST(AtomImage, LinePairRowsCarryTheCharacterOfTheirColumn) {
    // The cyclic symmetry of the line pairs acts on a row (k', e1, u, z) of
    // weight-m target j0^e0 j1^e1 j2^k' by the character 2m + e1 - 4k' - 2u - z.
    struct Case {
        int d2, m, t;
    };
    for (const Case& c : {Case{8, 3, 2}, Case{9, 3, 3}}) {
        fv::Context ctx(c.m, c.t, fv::curve_config(1, c.d2));
        ctx.precompute(fv::Flavour::full);
        const int n = ctx.config.cyclic_order;
        ASSERT_EQ(n, c.d2);
        std::size_t entries = 0;
        for (const fv::Orbit& orbit : fv::cyclic_characters(n)) {
            // The third argument is the degree sum 1 + d2, which is n + 1 because the cyclic order
            // equals d2 for the line pairs.
            for (const fv::BasisVector& v : fv::generate_cyclic_character_basis(c.m, n, n + 1, orbit, 1)) {
                for (const auto& entry : fv::build_column(ctx, v, fv::Flavour::full)) {
                    const RowFields f = fields_of(entry.first, ctx.k_max);
                    // Rows of the line pairs carry tags 1 to 3, in contrast to the tag 0 of the
                    // (3,3) rows above.
                    ASSERT_GE(f.tag, 1);
                    ASSERT_LE(f.tag, 3);
                    // With m = 3 and n = 8, a row with layer 1, e1 = 0, u = 1, z = 3 gives 6 + 0 -
                    // 4 - 2 - 3 = -3, which is 5 mod 8.
                    ASSERT_EQ(fv::imod(2 * c.m + f.e1 - 4 * f.layer - 2 * f.u - f.z, n), orbit.chi1)
                        << c.d2 << " " << fv::decode_row(entry.first, ctx.k_max);
                    ++entries;
                }
            }
        }
        // With no entries the loops would have checked nothing and still passed.
        EXPECT_GT(entries, 0u);
    }
}

}  // namespace
