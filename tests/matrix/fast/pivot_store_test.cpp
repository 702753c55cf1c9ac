#include "matrix/fast/pivot_store.hpp"

#include <gtest/gtest.h>

#include "support/arith.hpp"

#include <cstdint>
#include <map>
#include <vector>

#include "arith/field.hpp"
#include "matrix/fast/accumulators.hpp"
#include "runtime/memory_budget.hpp"

namespace {

using fvtest::ModulusGuard;

// A column in an accumulator of Arith's cells: value at each given row,
// every other cell zero, the spare cells included.
template <class Arith>
std::vector<typename Arith::Acc> accumulator(std::size_t slots, const std::map<std::size_t, std::uint32_t>& column) {
    std::vector<typename Arith::Acc> acc(slots + Arith::SPARE_CELLS, 0);
    for (const auto& [row, value] : column) acc[row] = static_cast<typename Arith::Acc>(value);
    return acc;
}

// The pivot read back from its runs: row -> value, zeros left out; byte
// residues are kept two to a byte.
template <class Arith>
std::map<std::size_t, std::uint32_t> read_back(const fv::Pivot<typename Arith::Piv>& pivot) {
    std::map<std::size_t, std::uint32_t> column;
    std::size_t place = 0;  // of the value in the runs back to back
    for (std::size_t r = 0; r < pivot.runs.size(); r += 2)
        for (std::size_t i = 0; i < pivot.runs[r + 1]; ++i, ++place) {
            const std::uint32_t value = Arith::VALUES_PER_PIV == 2
                                            ? fv::packed_residue(reinterpret_cast<const std::uint8_t*>(pivot.values.data()), place)
                                            : static_cast<std::uint32_t>(pivot.values[place]);
            if (value != 0) column[pivot.row + pivot.runs[r] + i] = value;
        }
    EXPECT_EQ(place, pivot.length);
    EXPECT_EQ(pivot.values.size() * Arith::VALUES_PER_PIV, pivot.length);
    return column;
}

// A pivot published from an accumulator is the column divided by its
// leading value, in one run per stretch without a zero gap longer than
// RUN_GAP, the accumulator cleared; it is found at its row and nowhere
// else. Byte residues and the widest sums, at a small prime and one near 2^31.
template <class Arith>
void check_publish(int p) {
    const ModulusGuard modulus(p);
    const Arith arith(static_cast<std::uint32_t>(p));
    const std::size_t slots = 400;
    // Gaps of 40 (kept in the run) and of 150 (splits it).
    const std::map<std::size_t, std::uint32_t> column = {{7, 2},
                                                         {8, 3},
                                                         {48, 4},
                                                         {199, 1},
                                                         {210, static_cast<std::uint32_t>(p - 1)}};
    auto acc = accumulator<Arith>(slots, column);
    fv::MemoryReservation memory;
    fv::PivotStore<Arith> store(slots, 3, memory, true);
    fv::EliminationCounts counts;
    store.publish(arith, acc.data(), 1, 7, 210, 2, counts);

    for (std::size_t row = 0; row < slots; ++row)
        EXPECT_EQ(store.at(row), row == 7 ? 1 : fv::PivotStore<Arith>::NONE) << row;
    const auto& pivot = store.pivot(1);
    EXPECT_EQ(pivot.row, 7u);
    EXPECT_EQ(pivot.leading, 2u);
    EXPECT_EQ(pivot.nonzero, 5u);
    EXPECT_EQ(pivot.span, 204u);
    ASSERT_EQ(pivot.runs.size(), 4u);  // two runs
    EXPECT_EQ(pivot.runs[0], 0u);
    EXPECT_EQ(pivot.runs[2], 199u - 7u);
    const int half = fv::invm(2);
    std::map<std::size_t, std::uint32_t> expected;
    for (const auto& [row, value] : column)
        expected[row] = static_cast<std::uint32_t>(fv::mulm(static_cast<int>(value), half));
    EXPECT_EQ(read_back<Arith>(pivot), expected);
    for (std::size_t i = 0; i < acc.size(); ++i) EXPECT_EQ(acc[i], 0) << i;

    EXPECT_EQ(counts.stored_nonzeros, 5u);
    EXPECT_EQ(counts.created_entries, pivot.length);
    EXPECT_EQ(store.stored(), pivot.length);
    EXPECT_EQ(store.peak_stored(), pivot.length);
}

TEST(PivotStore, PublishesTheNormalisedColumnInRuns) {
    check_publish<fv::ReducedBytes>(5);
    check_publish<fv::LazySums<std::uint64_t, std::uint32_t>>(2147483647);
}

// release() frees only the rows below its bound whose columns are
// fingerprinted, in row order, stopping at the first that is not, whatever
// later columns are; a freed
// row says FREED; the figures follow.
TEST(PivotStore, ReleasesOnlyFingerprintedPivotsBelowTheBound) {
    const ModulusGuard modulus(17);
    using Arith = fv::LazySums<std::uint16_t, std::uint8_t>;
    const Arith arith(17);
    const std::size_t slots = 64;
    fv::MemoryReservation memory;
    fv::PivotStore<Arith> store(slots, 3, memory, true);
    fv::EliminationCounts counts;
    // Column c has its pivot at row 10 * (c + 1).
    std::uint64_t total = 0;
    for (std::size_t c = 0; c < 3; ++c) {
        auto acc = accumulator<Arith>(slots, {{10 * (c + 1), 3}, {10 * (c + 1) + 1, 1}});
        store.publish(arith, acc.data(), c, 10 * (c + 1), 10 * (c + 1) + 1, 3, counts);
        total += store.pivot(c).length;
    }
    EXPECT_EQ(store.stored(), total);

    // The columns below n fingerprinted.
    const auto below = [](std::size_t n) { return [n](std::size_t column) { return column < n; }; };
    store.release(25, below(0));  // nothing fingerprinted
    EXPECT_EQ(store.freed(), 0u);
    store.release(25, [](std::size_t column) { return column == 1; });  // row 10 holds column 0: stops there
    EXPECT_EQ(store.freed(), 0u);
    store.release(25, below(1));  // column 0 only: its row is below the bound
    EXPECT_EQ(store.freed(), 1u);
    EXPECT_EQ(store.at(10), fv::PivotStore<Arith>::FREED);
    EXPECT_EQ(store.at(20), 1);
    EXPECT_TRUE(store.pivot(0).values.empty());
    store.release(slots, below(2));  // row 20 goes; row 30 holds column 2, not fingerprinted: stops there
    EXPECT_EQ(store.freed(), 2u);
    EXPECT_EQ(store.at(30), 2);
    store.release(slots, below(3));
    EXPECT_EQ(store.freed(), 3u);
    EXPECT_EQ(store.stored(), 0u);
    EXPECT_EQ(store.peak_stored(), total);
    EXPECT_EQ(store.bytes(), slots * sizeof(std::int32_t) + 3 * sizeof(fv::Pivot<std::uint8_t>));
}

}  // namespace
