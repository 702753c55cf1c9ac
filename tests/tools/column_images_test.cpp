// The cross-check's own column assembly against the reference one: every
// column of every block of a table of cases, each pair's configuration (the
// general, conic and line pairs), small and large primes, built on one and on
// several threads, has exactly the entries of fv::build_column.
#include <gtest/gtest.h>

#ifdef OSTREL_CROSSCHECK_BIN

#include <cstdint>
#include <vector>

#include "arith/field.hpp"
#include "basis/blocks.hpp"
#include "column_images.hpp"
#include "matrix/reference/column.hpp"
#include "matrix/row_key.hpp"
#include "model/context.hpp"
#include "model/curve_config.hpp"

namespace {

struct Case {
    int d1, d2, m, t, prime, threads;
};

TEST(CrossCheckColumns, EveryColumnEqualsTheReferenceAssembly) {
    const std::vector<Case> cases{
        {3, 3, 7, 2, 5, 1},          {3, 3, 6, 3, 2147483647, 3}, {3, 4, 4, 2, 65521, 2},
        {2, 5, 5, 2, 2147483647, 3}, {2, 6, 5, 3, 5, 1},          {1, 8, 6, 2, 65521, 3},
        {1, 9, 5, 2, 2147483647, 2}, {1, 9, 6, 1, 5, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "(" << c.d1 << "," << c.d2 << ") m=" << c.m << " t=" << c.t
                                          << " p=" << c.prime);
        fv::MODULUS = c.prime;
        fv::Context ctx(c.m, c.t, fv::curve_config(c.d1, c.d2));
        ctx.precompute(fv::Flavour::full);
        std::size_t entries = 0, columns = 0;
        std::vector<bool> tags(8, false);
        for (const fv::Block& block : fv::blocks_of(ctx.config)) {
            const std::vector<fv::BasisVector> vectors = fv::block_columns(ctx.config, c.m, block);
            const fvcross::ColumnImages images(ctx, vectors, c.threads);
            fvcross::ColumnScratch scratch;
            fvcross::FlatColumn column;
            for (std::size_t i = 0; i < vectors.size(); ++i) {
                images.build(vectors[i], column, scratch);
                const fv::Column reference = fv::build_column(ctx, vectors[i], fv::Flavour::full);
                ASSERT_EQ(column.size(), reference.size()) << "column " << i;
                std::size_t e = 0;
                for (const auto& [key, value] : reference) {
                    ASSERT_EQ(column.keys[e], key) << "column " << i << " entry " << e;
                    ASSERT_EQ(column.values[e], static_cast<std::uint32_t>(value)) << "column " << i << " entry " << e;
                    tags[(key >> 53) & 7] = true;
                    ++e;
                }
                entries += reference.size();
            }
            columns += vectors.size();
        }
        EXPECT_GT(columns, 0u);
        EXPECT_GT(entries, columns);
        // The line pairs put their images in three tagged row groups.
        if (c.d1 == 1) {
            EXPECT_TRUE(tags[fv::TAG_LOW_Z] && tags[fv::TAG_LOW_U] && tags[fv::TAG_B_REMAINDER]);
        }
        
    }
    fv::MODULUS = 5;
}

}  // namespace

#endif
