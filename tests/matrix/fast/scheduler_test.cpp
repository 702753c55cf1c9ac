#include "matrix/fast/scheduler.hpp"

#include <gtest/gtest.h>

#include "support/arith.hpp"
#include "support/rank.hpp"

#include <atomic>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "arith/field.hpp"
#include "matrix/fast/accumulators.hpp"
#include "matrix/fast/row_numbering.hpp"
#include "matrix/fingerprint.hpp"
#include "runtime/memory_budget.hpp"

namespace {

using fvtest::ModulusGuard;
using Column = std::map<std::uint64_t, int>;  // key -> value in 1 .. p-1

// Random sparse columns over keys in a few runs of u (one with wide gaps,
// so that pivots split into runs), with empty columns and repeats among
// them, so that some are dependent.
std::vector<Column> random_columns(std::size_t count, int p, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    const std::uint64_t prefixes[] = {std::uint64_t{3} << 24, std::uint64_t{0x2a0005} << 24,
                                      std::uint64_t{0x2a0006} << 24};
    std::vector<Column> columns(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (i % 37 == 5) continue;  // empty
        if (i % 11 == 3 && i > 0) {
            columns[i] = columns[random() % i];  // a repeat
            continue;
        }
        const std::size_t entries = 1 + random() % 12;
        for (std::size_t e = 0; e < entries; ++e) {
            const std::size_t run = random() % 3;
            const std::uint64_t u = run == 2 ? 150 * (random() % 8) : random() % 400;
            columns[i][prefixes[run] + u] = static_cast<int>(1 + random() % static_cast<std::uint64_t>(p - 1));
        }
    }
    return columns;
}

// The rank result of columns reduced one after the other, each against the
// pivots of earlier columns at its smallest key, as plainly as that reads.
fv::RankResult one_by_one(const std::vector<Column>& columns) {
    fv::RankResult r;
    r.columns = columns.size();
    std::map<std::uint64_t, Column> pivots;  // by pivot row, normalised
    for (std::size_t i = 0; i < columns.size(); ++i) {
        fv::hash_column(r.matrix_hash, i, columns[i]);
        Column c = columns[i];
        while (!c.empty()) {
            const auto [row, value] = *c.begin();
            const auto pivot = pivots.find(row);
            if (pivot == pivots.end()) break;
            for (const auto& [key, v] : pivot->second) {
                const int sum = fv::subm(c[key], fv::mulm(value, v));
                if (sum == 0)
                    c.erase(key);
                else
                    c[key] = sum;
            }
        }
        if (c.empty()) continue;
        const auto [row, leading] = *c.begin();
        const int inverse = fv::invm(leading);
        for (auto& [key, v] : c) v = fv::mulm(v, inverse);
        fv::hash_column(r.echelon_hash, row, c);
        r.pivot_hash = fv::next_pivot_hash(r.pivot_hash, row);
        r.det_mod_p = fv::mulm(r.det_mod_p, leading);
        r.pivot_rows.push_back(row);
        ++r.rank;
        pivots[row] = std::move(c);
    }
    return r;
}

// The scheduler on one thread, over many groups (more than the window and
// the fold's lag), gives the result of reducing one column after the other:
// every count, fingerprint and pivot row; every pivot released at the end. Byte residues, 16-bit sums and 64-bit sums near 2^31.
template <class Arith>
void check_one_thread(int p) {
    SCOPED_TRACE("p = " + std::to_string(p));
    const ModulusGuard modulus(p);
    const std::vector<Column> columns = random_columns(fv::GROUP_WINDOW * fv::GROUP_COLUMNS + 77, p, 11);
    fv::PrefixTable<fv::URun> met;
    for (const Column& c : columns)
        for (const auto& [key, value] : c) met[key >> 24].add(static_cast<std::uint32_t>(key & 0xffffffu));
    const fv::RowNumbering numbering = fv::number_rows(met);
    std::vector<std::uint32_t> first_slot(columns.size(), static_cast<std::uint32_t>(numbering.slot_key.size()));
    for (std::size_t i = 0; i < columns.size(); ++i)
        if (!columns[i].empty()) first_slot[i] = numbering.slot(columns[i].begin()->first);

    fv::RankResult result;
    result.columns = columns.size();
    fv::MemoryReservation memory;
    fv::Scheduler<Arith> scheduler(numbering, first_slot, result, true, memory, true);
    std::atomic<bool> stop{false};
    fv::EliminationCounts counts;
    scheduler.work(
        [&](std::size_t i, std::vector<std::uint64_t>& keys, std::vector<std::uint32_t>& values) {
            keys.clear();
            values.clear();
            for (const auto& [key, value] : columns[i]) {
                keys.push_back(key);
                values.push_back(static_cast<std::uint32_t>(value));
            }
        },
        stop, counts);
    scheduler.finish();
    if (result.rank != result.columns) result.det_mod_p = 0;

    fv::RankResult expected = one_by_one(columns);
    expected.rows = numbering.slot_key.size();
    if (expected.rank != expected.columns) expected.det_mod_p = 0;
    fvtest::expect_same_rank(result, expected, "one thread against one column after the other");
    // Once every column is folded no pivot is reachable: all are released.
    EXPECT_EQ(scheduler.freed(), result.rank);
    EXPECT_EQ(scheduler.stored(), 0u);
    EXPECT_GT(scheduler.peak_stored(), 0u);
    EXPECT_EQ(counts.stored_nonzeros > 0, result.rank > 0);
}

TEST(Scheduler, OneThreadGivesTheResultOfOneColumnAfterTheOther) {
    check_one_thread<fv::ReducedBytes>(5);
    check_one_thread<fv::LazySums<std::uint16_t, std::uint8_t>>(17);
    check_one_thread<fv::LazySums<std::uint64_t, std::uint32_t>>(2147483647);
}

// A stop set before the work begins ends it with the scheduler's error.
TEST(Scheduler, StopEndsTheWork) {
    const ModulusGuard modulus(5);
    fv::PrefixTable<fv::URun> met;
    met[1].add(0);
    const fv::RowNumbering numbering = fv::number_rows(met);
    fv::RankResult result;
    fv::MemoryReservation memory;
    fv::Scheduler<fv::ReducedBytes> scheduler(numbering, {0}, result, false, memory, false);
    std::atomic<bool> stop{true};
    fv::EliminationCounts counts;
    const auto assemble = [](std::size_t, std::vector<std::uint64_t>& keys, std::vector<std::uint32_t>& values) {
        keys = {std::uint64_t{1} << 24};
        values = {1};
    };
    EXPECT_EQ(fvtest::error_of([&] { scheduler.work(assemble, stop, counts); }), "elimination stopped");
}

}  // namespace
