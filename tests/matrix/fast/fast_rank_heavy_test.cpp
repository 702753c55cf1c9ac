// The fast engine against the reference where its sums are largest: primes
// at the edges of each arithmetic and up to 2^31 - 1, on blocks of larger m
// whose cells meet many additions. Minutes, not seconds: scripts/test-heavy
// runs these apart from the default suite.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "arith/field.hpp"
#include "basis/blocks.hpp"
#include "matrix/fast/column_assembler.hpp"
#include "matrix/fast/fast_rank.hpp"
#include "matrix/reference/column.hpp"
#include "matrix/reference/rank.hpp"
#include "model/curve_config.hpp"
#include "support/arith.hpp"
#include "support/rank.hpp"

namespace {

using fvtest::expect_same_rank;
using fvtest::ModulusGuard;
using fvtest::on_threads;

struct HeavyCase {
    int d1, d2, m, t;
    const char* orbit;  // the block's orbit label ("all" for the unsplit pair)
    int epsilon;
    int p;
};

std::string name_of(const HeavyCase& c) {
    std::string name = "(";
    name.append(std::to_string(c.d1)).append(",").append(std::to_string(c.d2)).append(") m=");
    name.append(std::to_string(c.m)).append(" t=").append(std::to_string(c.t)).append(" ").append(c.orbit);
    name.append("/").append(std::to_string(c.epsilon)).append(" p=").append(std::to_string(c.p));
    return name;
}

void PrintTo(const HeavyCase& c, std::ostream* out) { *out << name_of(c); }

fv::Block block_of(const fv::CurveConfig& config, const HeavyCase& c) {
    for (const fv::Block& b : fv::blocks_of(config))
        if (b.orbit.name() == c.orbit && (b.epsilon == c.epsilon || (c.epsilon == 0 && b.epsilon >= 0))) return b;
    throw std::logic_error("no block " + name_of(c));
}

// The block of a case at its prime, with the full templates and its columns.
struct CaseBlock {
    ModulusGuard prime;
    fv::Context ctx;
    std::vector<fv::BasisVector> columns;

    explicit CaseBlock(const HeavyCase& c) : prime(c.p), ctx(c.m, c.t, fv::curve_config(c.d1, c.d2)) {
        ctx.precompute(fv::Flavour::full);
        columns = fv::block_columns(ctx.config, c.m, block_of(ctx.config, c));
    }
};

// Whole rank results, fast on one thread and on four against the reference.
class HeavyRankCase : public ::testing::TestWithParam<HeavyCase> {};

TEST_P(HeavyRankCase, FastEqualsTheReference) {
    const HeavyCase& c = GetParam();
    const CaseBlock block(c);
    const fv::Context& ctx = block.ctx;
    const auto& columns = block.columns;
    const fv::RankResult reference = fv::sparse_column_rank(ctx, columns, fv::Flavour::full, true);
    for (const int threads : {1, 4})
        expect_same_rank(
            on_threads(threads, [&] { return fv::fast_column_rank(ctx, columns, fv::Flavour::full, true); }), reference,
            name_of(c) + " threads " + std::to_string(threads));
}

std::vector<HeavyCase> heavy_rank_cases() {
    // The m = 10 block whose known answer the default suite checks, at the
    // largest prime and below 2^30; then blocks of a few hundred to a
    // thousand columns at every edge prime.
    std::vector<HeavyCase> cases = {{3, 3, 10, 2, "22", -1, 2147483647}, {3, 3, 10, 2, "22", -1, 1073741789}};
    for (const int p :
         {13, 17, 31, 37, 251, 257, 32749, 32771, 65521, 65537, 67108859, 1073741789, 2147483629, 2147483647}) {
        cases.push_back({3, 3, 7, 2, "12", 1, p});
        cases.push_back({3, 4, 3, 2, "all", 0, p});
        cases.push_back({2, 6, 5, 2, "c1", 1, p});
        cases.push_back({1, 8, 6, 2, "c1", 0, p});
    }
    return cases;
}

std::string param_name(const ::testing::TestParamInfo<HeavyCase>& info) {
    const HeavyCase& c = info.param;
    std::string orbit = c.orbit;
    return "pair" + std::to_string(c.d1) + std::to_string(c.d2) + "_m" + std::to_string(c.m) + "_" + orbit +
           (c.epsilon < 0 ? "minus" : "plus") + "_p" + std::to_string(c.p);
}

INSTANTIATE_TEST_SUITE_P(EdgePrimes, HeavyRankCase, ::testing::ValuesIn(heavy_rank_cases()), param_name);

// Every column of the block assembled both ways: the (3,3) blocks at m = 10
// and the largest m = 12 block at the largest prime, and the pairs whose
// cells take the most products (up to 62 at (3,4), m = 12).
class HeavyColumnCase : public ::testing::TestWithParam<HeavyCase> {};

TEST_P(HeavyColumnCase, FastColumnsEqualTheReference) {
    const HeavyCase& c = GetParam();
    const CaseBlock block(c);
    const fv::Context& ctx = block.ctx;
    const auto& columns = block.columns;
    fv::ColumnAssembler assembler(ctx, fv::Flavour::full);
    std::vector<std::uint64_t> keys;
    std::vector<std::uint32_t> values;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        assembler.assemble(columns[i], keys, values);
        fv::Column column;
        for (std::size_t e = 0; e < keys.size(); ++e) column.emplace(keys[e], static_cast<int>(values[e]));
        ASSERT_EQ(column, fv::build_column(ctx, columns[i], fv::Flavour::full)) << name_of(c) << " column " << i;
    }
}

std::vector<HeavyCase> heavy_column_cases() {
    std::vector<HeavyCase> cases;
    for (const char* orbit : {"00", "11", "22", "01", "02", "12"})
        for (const int epsilon : {-1, 1}) cases.push_back({3, 3, 10, 2, orbit, epsilon, 2147483647});
    cases.push_back({3, 3, 12, 3, "12", 1, 2147483647});
    for (const int p : {1073741789, 2147483647}) {
        cases.push_back({3, 4, 8, 2, "all", 0, p});
        cases.push_back({2, 6, 8, 2, "c1", 1, p});
        cases.push_back({2, 5, 9, 2, "c1", 1, p});
        cases.push_back({1, 8, 10, 2, "c1", 0, p});
        cases.push_back({1, 9, 10, 2, "c1", 0, p});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EdgePrimes, HeavyColumnCase, ::testing::ValuesIn(heavy_column_cases()), param_name);

}  // namespace
