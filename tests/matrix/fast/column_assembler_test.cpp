#include "matrix/fast/column_assembler.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "arith/field.hpp"
#include "basis/basis.hpp"
#include "basis/blocks.hpp"
#include "basis/orbit.hpp"
#include "matrix/reference/column.hpp"
#include "matrix/row_key.hpp"
#include "model/curve_config.hpp"
#include "support/arith.hpp"

namespace {

fv::Column as_column(const std::vector<std::uint64_t>& keys, const std::vector<std::uint32_t>& values) {
    fv::Column column;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        EXPECT_TRUE(i == 0 || keys[i - 1] < keys[i]) << "keys not ascending at " << i;
        EXPECT_NE(values[i], 0u);
        column.emplace(keys[i], static_cast<int>(values[i]));
    }
    return column;
}

// The block ("12", +1), ("c1", +1) or "c1" of the pair, or its one unsplit block.
fv::Block test_block(const fv::CurveConfig& config) {
    for (const fv::Block& b : fv::blocks_of(config))
        if ((b.orbit.name() == "12" || b.orbit.name() == "c1" || b.orbit.name() == "all") && b.epsilon >= 0) return b;
    throw std::logic_error("no test block");
}

// The block of the pair with this orbit label and epsilon.
fv::Block block_named(const fv::CurveConfig& config, const std::string& label, int epsilon) {
    for (const fv::Block& b : fv::blocks_of(config))
        if (b.orbit.name() == label && b.epsilon == epsilon) return b;
    throw std::logic_error("no block " + label);
}

// Every column of one block of the case (test_block unless named), assembled
// both ways at the prime p.
void expect_same_columns(int d1, int d2, int m, int t, fv::Flavour flavour, std::size_t cache_budget, int p = 5,
                         const std::string& label = "", int epsilon = 0) {
    SCOPED_TRACE(std::string("(").append(std::to_string(d1)) + "," + std::to_string(d2) + ") m=" + std::to_string(m) +
                 (flavour == fv::Flavour::full ? " full" : " diagonal") + " p=" + std::to_string(p) + " " + label);
    const fvtest::ModulusGuard prime(p);
    fv::Context ctx(m, t, fv::curve_config(d1, d2));
    ctx.precompute(flavour);
    const fv::Block block = label.empty() ? test_block(ctx.config) : block_named(ctx.config, label, epsilon);
    const std::vector<fv::BasisVector> columns = fv::block_columns(ctx.config, m, block);
    ASSERT_FALSE(columns.empty());
    fv::ColumnAssembler assembler(ctx, flavour, cache_budget);
    std::vector<std::uint64_t> keys;
    std::vector<std::uint32_t> values;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        assembler.assemble(columns[i], keys, values);
        ASSERT_EQ(as_column(keys, values), fv::build_column(ctx, columns[i], flavour)) << "column " << i;
    }
}

TEST(FastColumn, EqualsTheReferenceColumnByColumn) {
    // (3,3) and (2,5), (2,6) reduce by the product divisors; (1,8), (1,9) have
    // the three separate condition tags; (3,4) is one unsplit block.
    expect_same_columns(3, 3, 5, 2, fv::Flavour::full, std::size_t{96} << 20);
    expect_same_columns(3, 3, 6, 2, fv::Flavour::diagonal, std::size_t{96} << 20);
    expect_same_columns(2, 5, 4, 1, fv::Flavour::full, std::size_t{96} << 20);
    expect_same_columns(2, 6, 3, 3, fv::Flavour::full, std::size_t{96} << 20);
    expect_same_columns(1, 8, 4, 2, fv::Flavour::full, std::size_t{96} << 20);
    expect_same_columns(1, 9, 4, 3, fv::Flavour::diagonal, std::size_t{96} << 20);
    expect_same_columns(3, 4, 2, 1, fv::Flavour::full, std::size_t{96} << 20);
}

// Near p = 2^31 the product of two residues is near 2^62: the reduction
// steps of the (3,3) remainders at m = 10 add up to 15 of them in one cell,
// which wraps a 64-bit sum unless it is reduced on the way. Primes about the
// bound at which a 64-bit cell stops taking any number of products, on
// blocks whose cells take many (11 to 19 for these cases); the heavier tests
// add more primes and larger m.
TEST(FastColumn, EqualsTheReferenceAtLargePrimes) {
    expect_same_columns(3, 3, 10, 2, fv::Flavour::full, std::size_t{96} << 20, 2147483647, "22", -1);
    for (const int p : {65537, 1073741789, 2147483647}) {
        expect_same_columns(3, 3, 7, 2, fv::Flavour::full, std::size_t{96} << 20, p);
        expect_same_columns(3, 4, 4, 2, fv::Flavour::full, std::size_t{96} << 20, p);
        expect_same_columns(2, 6, 5, 2, fv::Flavour::full, std::size_t{96} << 20, p);
        expect_same_columns(1, 8, 6, 2, fv::Flavour::full, std::size_t{96} << 20, p);
    }
}

TEST(FastColumn, EvictingTheCacheChangesNothing) {
    expect_same_columns(3, 3, 5, 1, fv::Flavour::full, 0);
    expect_same_columns(1, 8, 3, 2, fv::Flavour::full, 0);
}

TEST(FastColumn, AtomsOutsideTheCachedRangeAndCancellingAtoms) {
    fv::Context ctx(4, 1, fv::curve_config(3, 3));
    ctx.precompute(fv::Flavour::full);
    fv::ColumnAssembler assembler(ctx, fv::Flavour::full);
    std::vector<std::uint64_t> keys;
    std::vector<std::uint32_t> values;
    const fv::Atom inside{1, 0, 1, 2, 3, 1};
    const fv::Atom beyond{0, 1, 3, -4, 2, 2};  // negative x: a z shift above every cached one
    const fv::Atom cancelling{1, 0, 1, 2, 3, -1};
    for (const fv::BasisVector& v : {fv::BasisVector{{inside, beyond}}, fv::BasisVector{{inside, cancelling}},
                                     fv::BasisVector{{beyond}}, fv::BasisVector{}}) {
        assembler.assemble(v, keys, values);
        EXPECT_EQ(as_column(keys, values), fv::build_column(ctx, v, fv::Flavour::full));
    }
}

// The keys of a column's support lists, expanded run by run and bit by bit.
std::vector<std::uint64_t> support_keys(const fv::ColumnAssembler::ColumnSupport& support) {
    std::vector<std::uint64_t> keys;
    for (const auto& list : support.lists)
        for (std::size_t r = 0; r < list.run_count; ++r) {
            const fv::TermRun& run = list.runs[r];
            for (int i = 0; i <= run.u_last - run.u_first; ++i) {
                if (((list.words[run.word + i / 64] >> (i % 64)) & 1u) == 0) continue;
                const std::int64_t u = std::int64_t{run.u_first} + i + list.u_shift;
                if (u < list.u_limit)
                    keys.push_back(fv::group_row_key(list.group, static_cast<std::uint64_t>(u),
                                                     std::uint64_t{run.z} + list.z_shift));
            }
        }
    std::sort(keys.begin(), keys.end());
    return keys;
}

// Wherever the first pass takes a column's support lists instead of the
// column, they hold exactly the assembled keys, with the first key and the
// entry count; the tagged line pairs cut their low-u lists at a bound. Atoms
// whose images share keys, cancelling or not, atoms outside the cache and
// lists made without their runs are left to the assembly.
TEST(FastColumn, SupportListsHoldTheAssembledKeys) {
    const struct {
        int d1, d2, m, t;
        fv::Flavour flavour;
        int p;
    } cases[] = {
        {3, 3, 5, 2, fv::Flavour::full, 5},     {3, 3, 6, 2, fv::Flavour::diagonal, 5},
        {2, 5, 4, 1, fv::Flavour::full, 5},     {2, 6, 3, 3, fv::Flavour::full, 5},
        {1, 8, 4, 2, fv::Flavour::full, 5},     {1, 9, 4, 3, fv::Flavour::diagonal, 5},
        {3, 4, 2, 1, fv::Flavour::full, 5},     {3, 3, 7, 2, fv::Flavour::full, 2147483647},
        {1, 8, 6, 2, fv::Flavour::full, 65537},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("(").append(std::to_string(c.d1)) + "," + std::to_string(c.d2) +
                     ") m=" + std::to_string(c.m));
        const fvtest::ModulusGuard prime(c.p);
        fv::Context ctx(c.m, c.t, fv::curve_config(c.d1, c.d2));
        ctx.precompute(c.flavour);
        fv::ColumnAssembler assembler(ctx, c.flavour);
        fv::ColumnAssembler::ColumnSupport support;
        std::vector<std::uint64_t> keys;
        std::vector<std::uint32_t> values;
        std::size_t taken = 0;
        const std::vector<fv::BasisVector> columns = fv::block_columns(ctx.config, c.m, test_block(ctx.config));
        for (std::size_t i = 0; i < columns.size(); ++i) {
            const bool surveyed = assembler.support(columns[i], support);
            assembler.assemble(columns[i], keys, values);
            if (!surveyed) continue;
            ++taken;
            ASSERT_EQ(support_keys(support), keys) << "column " << i;
            EXPECT_EQ(support.first_key, keys.empty() ? ~std::uint64_t{0} : keys.front()) << "column " << i;
            EXPECT_EQ(support.entries, keys.size()) << "column " << i;
        }
        EXPECT_GT(taken, columns.size() / 2);
    }

    fv::Context ctx(4, 1, fv::curve_config(3, 3));
    ctx.precompute(fv::Flavour::full);
    fv::ColumnAssembler assembler(ctx, fv::Flavour::full);
    fv::ColumnAssembler::ColumnSupport support;
    const fv::Atom inside{1, 0, 1, 2, 3, 1};
    const fv::Atom twice{1, 0, 1, 2, 3, 2};
    const fv::Atom cancelling{1, 0, 1, 2, 3, -1};
    const fv::Atom beyond{0, 1, 3, -4, 2, 2};
    EXPECT_TRUE(assembler.support(fv::BasisVector{{inside}}, support));
    EXPECT_TRUE(assembler.support(fv::BasisVector{}, support));
    EXPECT_EQ(support.first_key, ~std::uint64_t{0});
    EXPECT_EQ(support.entries, 0u);
    for (const fv::BasisVector& v :
         {fv::BasisVector{{inside, cancelling}}, fv::BasisVector{{inside, twice}}, fv::BasisVector{{inside, beyond}}})
        EXPECT_FALSE(assembler.support(v, support));
    // Lists made for the assembly have no term runs: the column is assembled.
    fv::ColumnAssembler assembling(ctx, fv::Flavour::full);
    std::vector<std::uint64_t> keys;
    std::vector<std::uint32_t> values;
    assembling.assemble(fv::BasisVector{{inside}}, keys, values);
    EXPECT_FALSE(assembling.support(fv::BasisVector{{inside}}, support));
    // Unless the assembly is asked for them, as the first pass asks.
    fv::ColumnAssembler surveying(ctx, fv::Flavour::full);
    surveying.assemble(fv::BasisVector{{inside}}, keys, values, true);
    EXPECT_TRUE(surveying.support(fv::BasisVector{{inside}}, support));
    EXPECT_EQ(support_keys(support), keys);
}

TEST(FastColumn, ReportsTheReferenceErrors) {
    fv::Context ctx(3, 1, fv::curve_config(3, 3));
    ctx.precompute(fv::Flavour::full);
    fv::Context bare(3, 1, fv::curve_config(3, 3));
    const struct {
        const fv::Context* ctx;
        fv::Atom atom;
    } cases[] = {
        {&bare, fv::Atom{0, 0, 3, 0, 0, 1}},  // no templates
        {&ctx, fv::Atom{0, 0, 3, 10, 6, 1}},  // x + y above the layer bound 15
        {&ctx, fv::Atom{0, 0, 3, 1, -1, 1}},  // negative y
    };
    for (const auto& c : cases) {
        const fv::BasisVector v{{c.atom}};
        const std::string expected = fvtest::error_of([&] { fv::build_column(*c.ctx, v, fv::Flavour::full); });
        EXPECT_NE(expected, "no error");
        EXPECT_EQ(fvtest::error_of([&] {
                      fv::ColumnAssembler assembler(*c.ctx, fv::Flavour::full);
                      std::vector<std::uint64_t> keys;
                      std::vector<std::uint32_t> values;
                      assembler.assemble(v, keys, values);
                  }),
                  expected);
    }
}

}  // namespace
