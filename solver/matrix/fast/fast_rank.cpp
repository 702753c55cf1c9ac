#include "matrix/fast/fast_rank.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "arith/field.hpp"
#include "matrix/fast/column_passes.hpp"
#include "matrix/fast/row_numbering.hpp"
#include "matrix/fast/row_survey.hpp"
#include "matrix/fast/scheduler.hpp"
#include "matrix/fingerprint.hpp"
#include "matrix/row_key.hpp"
#include "runtime/crew.hpp"
#include "runtime/memory_budget.hpp"

namespace fv {

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count()) /
           1e9;
}

// The arithmetic of the elimination by the prime, and the bounds that keep
// each exact: 16-bit sums reduce every 72 additions at p = 31, 32-bit sums
// every 68719 at p = 251, 64-bit sums every 4 at p = 2^31 - 1, the largest
// prime the field holds.
using ShortSums = LazySums<std::uint16_t, std::uint8_t>;
using WordSums = LazySums<std::uint32_t, std::uint8_t>;
using WideSumsShortPivots = LazySums<std::uint64_t, std::uint16_t>;
using WideSums = LazySums<std::uint64_t, std::uint32_t>;
constexpr std::uint64_t SHORT_SUMS_PRIME_LIMIT = 31;
constexpr std::uint64_t BYTE_PIVOT_PRIME_LIMIT = 256;
constexpr std::uint64_t SHORT_PIVOT_PRIME_LIMIT = 65536;
constexpr std::uint64_t LARGEST_PRIME = std::numeric_limits<std::int32_t>::max();
static_assert(ReducedBytes::takes(5) && ReducedBytes::takes(RESIDUE_PRIME_LIMIT));
static_assert(ShortSums::takes(RESIDUE_PRIME_LIMIT + 1) && ShortSums::takes(SHORT_SUMS_PRIME_LIMIT));
static_assert(lazy_update_limit<std::uint16_t>(SHORT_SUMS_PRIME_LIMIT) == 72);
static_assert(WordSums::takes(SHORT_SUMS_PRIME_LIMIT + 1) && WordSums::takes(BYTE_PIVOT_PRIME_LIMIT));
static_assert(WideSumsShortPivots::takes(BYTE_PIVOT_PRIME_LIMIT + 1) &&
              WideSumsShortPivots::takes(SHORT_PIVOT_PRIME_LIMIT));
static_assert(WideSums::takes(SHORT_PIVOT_PRIME_LIMIT + 1) && WideSums::takes(LARGEST_PRIME));
static_assert(lazy_update_limit<std::uint64_t>(LARGEST_PRIME) == 4);
static_assert(lazy_update_limit<std::uint32_t>(251) == 68719);

template <class Arith>
void eliminate(AssemblerPool& assemblers, const std::vector<BasisVector>& vectors, const RowNumbering& numbering,
               const std::vector<std::uint32_t>& first_slot, RankResult& result, bool keep_pivots,
               MemoryReservation& memory, FastRankStats* stats, Crew* crew) {
    Scheduler<Arith> scheduler(numbering, first_slot, result, keep_pivots, memory, stats != nullptr);
    memory.add(scheduler.shared_bytes());
    std::atomic<bool> stop{false};
    std::mutex count_lock;
    EliminationCounts total;
    const std::function<double()> left = [&] { return scheduler.work_left(); };
    run_shared(
        vectors.size(), crew,
        [&] {
            BorrowedAssembler assembler(assemblers);
            EliminationCounts counts;
            scheduler.work([&](std::size_t i, std::vector<std::uint64_t>& keys,
                               std::vector<std::uint32_t>& values) { (*assembler).assemble(vectors[i], keys, values); },
                           stop, counts);
            std::lock_guard<std::mutex> hold(count_lock);
            total += counts;
        },
        stop, &left);
    scheduler.finish();
    if (stats != nullptr) {
        stats->elimination = total;
        stats->last_fold_ns = scheduler.finish_ns();
        stats->stored_pivot_entries = scheduler.stored();
        stats->peak_stored_pivot_entries = scheduler.peak_stored();
        stats->freed_pivots = scheduler.freed();
    }
}

RankResult reserved_rank(const Context& ctx, const std::vector<BasisVector>& vectors, Flavour flavour, bool keep_pivots,
                         FastRankStats* stats, Crew* crew, MemoryReservation& memory) {
    const auto start = Clock::now();
    RankResult result;
    result.columns = vectors.size();
    if (keep_pivots && !vectors.empty()) result.pivot_rows.reserve(vectors.size());

    // Pass 1: assemble every column once for the exact row set (the u range
    // of every row run) and each column's smallest key.
    AssemblerPool assemblers(ctx, flavour);
    RowSurvey survey = survey_rows(assemblers, vectors, crew);
    const double survey_seconds = seconds_since(start);

    // Pass 2: number the rows, assemble again, fingerprint and eliminate.
    const RowNumbering numbering = number_rows(survey.met);
    survey.met.clear();
    std::vector<std::uint32_t> first_slot(vectors.size(), static_cast<std::uint32_t>(numbering.slot_key.size()));
    for (std::size_t i = 0; i < vectors.size(); ++i)
        if (survey.first_key[i] != ~std::uint64_t{0}) first_slot[i] = numbering.slot(survey.first_key[i]);
    memory.add(numbering.slot_key.size() * sizeof(std::uint64_t) + numbering.u_slot.size() * sizeof(std::uint32_t) +
               assemblers.cache_bytes());

    // Byte cells reduced exactly for the smallest primes; above them the
    // narrowest accumulator that still allows many additions between
    // reductions, and one byte per stored value where p allows it. Each
    // arithmetic says which primes it keeps exact; a prime none of them takes
    // is an error, never a run on sums that could wrap.
    const auto p = static_cast<std::uint64_t>(MODULUS);
    const auto eliminate_with = [&](auto arith) {
        using Arith = typename decltype(arith)::type;
        if (!Arith::takes(p)) throw std::logic_error("no exact elimination arithmetic for the prime");
        eliminate<Arith>(assemblers, vectors, numbering, first_slot, result, keep_pivots, memory, stats, crew);
    };
    if (p <= RESIDUE_PRIME_LIMIT)
        eliminate_with(std::type_identity<ReducedBytes>{});
    else if (p <= SHORT_SUMS_PRIME_LIMIT)
        eliminate_with(std::type_identity<ShortSums>{});
    else if (p <= BYTE_PIVOT_PRIME_LIMIT)
        eliminate_with(std::type_identity<WordSums>{});
    else if (p <= SHORT_PIVOT_PRIME_LIMIT)
        eliminate_with(std::type_identity<WideSumsShortPivots>{});
    else
        eliminate_with(std::type_identity<WideSums>{});

    result.seconds = seconds_since(start);
    if (result.rank != result.columns) result.det_mod_p = 0;
    if (stats != nullptr) {
        stats->assembly_seconds = survey_seconds;
        stats->elimination_seconds = result.seconds - survey_seconds;
        stats->nonzeros = survey.nonzeros;
        stats->row_slots = numbering.slot_key.size();
    }
    return result;
}

}  // namespace

RankResult fast_column_rank(const Context& ctx, const std::vector<BasisVector>& vectors, Flavour flavour,
                            bool keep_pivots, FastRankStats* stats_out, Crew* crew) {
    MemoryReservation memory;
    try {
        return reserved_rank(ctx, vectors, flavour, keep_pivots, stats_out, crew, memory);
    } catch (const std::bad_alloc&) {
        // The block's own memory is freed by now; its reservation still says what it held.
        memory.out_of_memory();
    }
}

}  // namespace fv
