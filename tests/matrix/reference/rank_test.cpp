/*
 * Runs sparse_column_rank on small lists of columns mod 5 and checks the rank, the determinant,
 * the pivot rows and the three hashes it returns. The tests share one Context, built before the
 * first of them and reached through a static pointer. Their columns come from the 12 basis vectors
 * of block_00_minus, taken as they are, reversed, cut short, repeated or followed by a zero
 * column. Since the hashes depend on the order in which values are fed in, some tests rebuild them
 * step by step and compare.
 */
#include "matrix/reference/rank.hpp"

#include <gtest/gtest.h>

#include "support/rank.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "arith/field.hpp"
#include "basis/basis.hpp"
#include "basis/orbit.hpp"
#include "matrix/reference/column.hpp"
#include "matrix/row_key.hpp"
#include "model/context.hpp"
#include "model/curve_config.hpp"

namespace {

// The (3,3) case (m, t) = (2, 1) at p = 5 with full templates (at m = 2 they
// equal the diagonal ones).
class WorkedExample : public ::testing::Test {
protected:
    // GoogleTest calls this once before the first test of the suite, so a test that changed ctx
    // would affect those after it.
    static void SetUpTestSuite() {
        ASSERT_EQ(fv::MODULUS, 5);
        ctx = new fv::Context(2, 1, fv::curve_config(3, 3));
        ctx->precompute(fv::Flavour::full);
    }
    static void TearDownTestSuite() {
        delete ctx;
        ctx = nullptr;
    }
    // Returns a fresh list on each call, so a test may reverse or extend its own copy.
    static std::vector<fv::BasisVector> block_00_minus() { return fv::generate_basis(2, fv::ORBITS[0], -1); }

    static fv::Context* ctx;
};
fv::Context* WorkedExample::ctx = nullptr;

// Folds whole 64-bit keys, xor first and then multiply with wraparound, in pivot order. The order
// matters: the same pivots found in another sequence normally give another hash.
std::uint64_t fold_pivots(const std::vector<std::uint64_t>& pivots) {
    std::uint64_t h = fv::FINGERPRINT_SEED;
    for (std::uint64_t r : pivots) h = (h ^ r) * fv::FNV_PRIME;
    return h;
}

TEST_F(WorkedExample, CountsFingerprintsAndPivotRows) {
    const auto vectors = block_00_minus();
    const fv::RankResult r = fv::sparse_column_rank(*ctx, vectors, fv::Flavour::full, true);
    fvtest::expect_worked_example_numbers(r);
    EXPECT_EQ(r.pivot_hash, fold_pivots(r.pivot_rows));
    std::vector<std::string> texts;
    for (std::uint64_t key : r.pivot_rows) texts.push_back(fv::decode_row(key, ctx->k_max));
    // Each text reads (tag,layer,e1,u,z). The list follows the order in which pivots were found,
    // not the key order: (0,0,0,4,6) stands before (0,0,0,4,3) although its key is larger.
    const std::vector<std::string> expected = {"(0,0,0,1,3)", "(0,0,0,4,6)", "(0,0,0,4,3)", "(0,0,0,4,0)",
                                               "(0,0,0,4,9)", "(0,0,0,7,3)", "(0,0,0,7,0)", "(0,0,0,1,9)",
                                               "(0,0,1,7,1)", "(0,0,0,1,6)", "(0,0,1,7,4)", "(0,0,1,4,1)"};
    EXPECT_EQ(texts, expected);
    EXPECT_GE(r.seconds, 0.0);

    // Without pivot rows and on a second run: the same numbers.
    const fv::RankResult again = fv::sparse_column_rank(*ctx, vectors, fv::Flavour::full, false);
    // The flag only governs whether the pivot rows are handed back; pivot_hash is computed either
    // way, as the comparison below shows.
    EXPECT_TRUE(again.pivot_rows.empty());
    EXPECT_EQ(again.rows, r.rows);
    EXPECT_EQ(again.rank, r.rank);
    EXPECT_EQ(again.det_mod_p, r.det_mod_p);
    EXPECT_EQ(again.pivot_hash, r.pivot_hash);
    EXPECT_EQ(again.matrix_hash, r.matrix_hash);
    EXPECT_EQ(again.echelon_hash, r.echelon_hash);
}

TEST_F(WorkedExample, ColumnOrderChangesFingerprintsButNotRank) {
    auto vectors = block_00_minus();
    std::reverse(vectors.begin(), vectors.end());
    const fv::RankResult r = fv::sparse_column_rank(*ctx, vectors, fv::Flavour::full, false);
    // Reordering columns leaves the set of occupied rows and the rank alone, while matrix_hash
    // takes in each column together with its index.
    EXPECT_EQ(r.rows, 74u);
    EXPECT_EQ(r.rank, 12u);
    EXPECT_NE(r.matrix_hash, 0xd99b62be8d7cd0a8ULL);
}

TEST_F(WorkedExample, EmptyColumnListIsFullRank) {
    // With no columns nothing is eliminated, so the result has to keep its starting values.
    fvtest::expect_initial_rank(fv::sparse_column_rank(*ctx, {}, fv::Flavour::full, true));
}

TEST_F(WorkedExample, SingleColumnFingerprints) {
    const fv::BasisVector v = block_00_minus().front();
    const fv::Column c = fv::build_column(*ctx, v, fv::Flavour::full);
    ASSERT_FALSE(c.empty());
    // A lone column needs no elimination: its first entry in key order is the pivot, and that
    // entry's value is the determinant mod p.
    const auto [r, value] = *c.begin();
    const fv::RankResult result = fv::sparse_column_rank(*ctx, {v}, fv::Flavour::full, true);
    EXPECT_EQ(result.rank, 1u);
    EXPECT_EQ(result.rows, c.size());
    EXPECT_EQ(result.det_mod_p, value);
    EXPECT_EQ(result.pivot_rows, std::vector<std::uint64_t>{r});
    EXPECT_EQ(result.pivot_hash, (fv::FINGERPRINT_SEED ^ r) * fv::FNV_PRIME);

    std::uint64_t matrix = fv::FINGERPRINT_SEED;
    std::uint64_t echelon = fv::FINGERPRINT_SEED;
    // For each column matrix_hash takes the column index, the number of entries and then each key
    // with its value, in that order.
    fv::hash_u64(matrix, 0);
    fv::hash_u64(matrix, c.size());
    // echelon_hash begins with the pivot row where matrix_hash has the column index.
    fv::hash_u64(echelon, r);
    fv::hash_u64(echelon, c.size());
    // Echelon entries are scaled so that the pivot becomes 1. A pivot value 2 has inverse 3 mod 5,
    // and 2 * 3 = 6 = 1.
    const int inverse = fv::invm(value);
    for (const auto& [key, w] : c) {
        fv::hash_u64(matrix, key);
        fv::hash_u64(matrix, static_cast<std::uint64_t>(w));
        fv::hash_u64(echelon, key);
        fv::hash_u64(echelon, static_cast<std::uint64_t>(fv::mulm(w, inverse)));
    }
    EXPECT_EQ(result.matrix_hash, matrix);
    EXPECT_EQ(result.echelon_hash, echelon);
}

TEST_F(WorkedExample, ZeroColumnIsDependentButHashed) {
    const auto vectors = block_00_minus();
    // This reference points into vectors, which must stay unchanged while it is used; the loop
    // grows with_zero, a separate copy.
    const fv::Atom& a = vectors.front().atoms.front();
    fv::Atom cancel = a;
    cancel.coeff = -a.coeff;
    fv::Atom vanishing = a;
    vanishing.coeff = 5;  // 0 mod p
    // Two ways to an empty column: two atoms that cancel each other, and one atom whose
    // coefficient vanishes mod p.
    for (const fv::BasisVector& zero : {fv::BasisVector{{a, cancel}}, fv::BasisVector{{vanishing}}}) {
        ASSERT_TRUE(fv::build_column(*ctx, zero, fv::Flavour::full).empty());
        std::vector<fv::BasisVector> with_zero(vectors.begin(), vectors.begin() + 3);
        const fv::RankResult prefix = fv::sparse_column_rank(*ctx, with_zero, fv::Flavour::full, false);
        with_zero.push_back(zero);
        const fv::RankResult r = fv::sparse_column_rank(*ctx, with_zero, fv::Flavour::full, false);
        EXPECT_EQ(prefix.rank, 3u);
        EXPECT_NE(prefix.det_mod_p, 0);
        EXPECT_EQ(r.columns, 4u);
        EXPECT_EQ(r.rank, 3u);
        // The fourth column brings no pivot, so the determinant drops to 0 while rank, rows,
        // pivot_hash and echelon_hash stay those of the three-column prefix.
        EXPECT_EQ(r.det_mod_p, 0);
        EXPECT_EQ(r.rows, prefix.rows);
        EXPECT_EQ(r.pivot_hash, prefix.pivot_hash);
        EXPECT_EQ(r.echelon_hash, prefix.echelon_hash);
        // The zero column still counts in matrix_hash, so the prefix hash is continued with its
        // index and its length 0.
        std::uint64_t matrix = prefix.matrix_hash;
        fv::hash_u64(matrix, 3);  // its index
        fv::hash_u64(matrix, 0);  // no entries
        EXPECT_EQ(r.matrix_hash, matrix);
    }
}

TEST_F(WorkedExample, RepeatedColumnReducesToNothing) {
    auto vectors = block_00_minus();
    // The copy lies in the span of the earlier columns and occupies no new row, so the column
    // count rises to 13 while 12 pivots and 74 rows remain.
    vectors.push_back(vectors[4]);
    const fv::RankResult r = fv::sparse_column_rank(*ctx, vectors, fv::Flavour::full, true);
    EXPECT_EQ(r.columns, 13u);
    EXPECT_EQ(r.rank, 12u);
    EXPECT_EQ(r.det_mod_p, 0);
    EXPECT_EQ(r.rows, 74u);
    EXPECT_EQ(r.echelon_hash, 0x044e2c4d276612f8ULL);
    EXPECT_EQ(r.pivot_rows.size(), 12u);
}

}  // namespace
