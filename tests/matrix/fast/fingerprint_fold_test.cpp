#include "matrix/fast/fingerprint_fold.hpp"

#include <gtest/gtest.h>

#include "support/arith.hpp"

#include <cstdint>
#include <map>
#include <vector>

#include "arith/field.hpp"
#include "matrix/fast/accumulators.hpp"
#include "matrix/fast/pivot_store.hpp"
#include "matrix/fast/row_numbering.hpp"
#include "matrix/fingerprint.hpp"
#include "runtime/memory_budget.hpp"

namespace {

using fvtest::ModulusGuard;
using Arith = fv::LazySums<std::uint32_t, std::uint8_t>;

// Rows numbered 0 .. slots-1 in one run of keys: key of slot s is BASE + s.
constexpr std::uint64_t BASE = std::uint64_t{0x1234} << 24;

fv::RowNumbering numbering(std::size_t slots) {
    fv::PrefixTable<fv::URun> met;
    for (std::uint32_t u = 0; u < slots; ++u) met[BASE >> 24].add(u);
    return fv::number_rows(met);
}

// Hands group g in with one assembled column per entry of columns.
void hand_in(fv::FingerprintFold<Arith>& fold, std::size_t g,
             const std::vector<std::vector<std::pair<std::uint64_t, std::uint32_t>>>& columns) {
    fv::AssembledGroup& place = fold.place_of(g);
    for (std::size_t b = 0; b < columns.size(); ++b) {
        place.keys[b].clear();
        place.values[b].clear();
        for (const auto& [key, value] : columns[b]) {
            place.keys[b].push_back(key);
            place.values[b].push_back(value);
        }
    }
    fold.hand_in(g, columns.size());
}

// The fold takes groups and columns in column order whatever order they
// finish in, on one thread: the fingerprints are those of folding the
// columns one after the other, computed here directly; a pivot goes only
// once folded and below the reach; the ring refuses a group a window ahead.
TEST(FingerprintFold, FoldsInColumnOrderWhateverOrderColumnsFinish) {
    // A prime above the columns' values k + 1, so that none is zero.
    const ModulusGuard modulus(251);
    const Arith arith(251);
    const std::size_t slots = 40;
    const fv::RowNumbering rows = numbering(slots);
    const std::size_t columns = fv::GROUP_COLUMNS + 2;  // two groups
    static_assert(fv::GROUP_COLUMNS + 2 < 250 && fv::GROUP_COLUMNS + 5 <= 40, "values below p, rows in the slots");
    fv::RankResult result;
    fv::MemoryReservation memory;
    fv::PivotStore<Arith> store(slots, columns, memory, true);
    fv::FingerprintFold<Arith> fold(rows, columns, result, true, store, memory);
    std::size_t reach = slots;
    const auto fold_now = [&] { fold.fold([&] { return reach; }, false); };

    // Every column k has entries (k, k+1) and (k+3, 2): its own pivot at k
    // once reduced (the fold takes what the store holds, whatever it is).
    std::vector<std::vector<std::pair<std::uint64_t, std::uint32_t>>> assembled(columns);
    for (std::size_t k = 0; k < columns; ++k)
        assembled[k] = {{BASE + k, static_cast<std::uint32_t>(k + 1)}, {BASE + k + 3, 2}};
    const auto group = [&](std::size_t g) {
        const std::size_t first = g * fv::GROUP_COLUMNS;
        return std::vector(assembled.begin() + static_cast<long>(first),
                           assembled.begin() + static_cast<long>(std::min(columns, first + fv::GROUP_COLUMNS)));
    };
    EXPECT_TRUE(fold.has_room(fv::GROUP_WINDOW - 1));
    EXPECT_FALSE(fold.has_room(fv::GROUP_WINDOW));
    hand_in(fold, 1, group(1));
    fold_now();
    EXPECT_EQ(fold.folded_groups(), 0u);  // group 0 first
    hand_in(fold, 0, group(0));
    fold_now();
    EXPECT_EQ(fold.folded_groups(), 2u);
    EXPECT_TRUE(fold.has_room(fv::GROUP_WINDOW + 1));

    // Column 0 dependent, the others pivots, published from the last to
    // the first: nothing is folded until column 1 is there.
    const auto publish = [&](std::size_t k) {
        std::vector<Arith::Acc> acc(slots + Arith::SPARE_CELLS, 0);
        acc[k] = static_cast<Arith::Acc>(k + 1);
        acc[k + 3] = 2;
        fv::EliminationCounts counts;
        store.publish(arith, acc.data(), k, k, k + 3, static_cast<std::uint32_t>(k + 1), counts);
        fold.column_done(k, fv::ColumnState::pivot);
    };
    for (std::size_t k = columns - 1; k >= 2; --k) publish(k);
    fold.column_done(0, fv::ColumnState::dependent);
    reach = 1;  // column 1 may still make its pivot at row 1
    fold_now();
    EXPECT_EQ(fold.folded_columns(), 1u);
    EXPECT_EQ(store.freed(), 0u);
    EXPECT_FALSE(fold.complete());
    publish(1);
    reach = 5;
    fold_now();
    EXPECT_EQ(fold.folded_columns(), columns);
    EXPECT_TRUE(fold.complete());
    EXPECT_EQ(store.freed(), 4u);  // rows 1 to 4
    EXPECT_EQ(store.at(5), 5);

    // The same figures computed one column after the other.
    std::uint64_t matrix_hash = fv::FINGERPRINT_SEED;
    for (std::size_t k = 0; k < columns; ++k) fv::hash_column(matrix_hash, k, assembled[k]);
    std::uint64_t echelon_hash = fv::FINGERPRINT_SEED;
    std::uint64_t pivot_hash = fv::FINGERPRINT_SEED;
    int det = 1;
    std::vector<std::uint64_t> pivot_rows;
    for (std::size_t k = 1; k < columns; ++k) {
        const int inverse = fv::invm(static_cast<int>(k + 1));
        const std::vector<std::pair<std::uint64_t, int>> pivot = {{BASE + k, 1}, {BASE + k + 3, fv::mulm(2, inverse)}};
        fv::hash_column(echelon_hash, BASE + k, pivot);
        pivot_hash = fv::next_pivot_hash(pivot_hash, BASE + k);
        det = fv::mulm(det, static_cast<int>(k + 1));
        pivot_rows.push_back(BASE + k);
    }
    EXPECT_EQ(result.matrix_hash, matrix_hash);
    EXPECT_EQ(result.echelon_hash, echelon_hash);
    EXPECT_EQ(result.pivot_hash, pivot_hash);
    EXPECT_EQ(result.det_mod_p, det);
    EXPECT_EQ(result.rank, columns - 1);
    EXPECT_EQ(result.pivot_rows, pivot_rows);
}

}  // namespace
