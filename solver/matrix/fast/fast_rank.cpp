#include "matrix/fast/fast_rank.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <new>
#include <unordered_map>
#include <vector>

#include "arith/field.hpp"
#include "matrix/fast/column_assembler.hpp"
#include "matrix/fast/eliminator.hpp"
#include "matrix/fast/memory_budget.hpp"
#include "matrix/fast/row_numbering.hpp"
#include "matrix/fingerprint.hpp"

namespace fv {

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count()) /
           1e9;
}

template <class Acc, class Piv>
void eliminate(ColumnAssembler& assembler, const std::vector<BasisVector>& vectors, const RowNumbering& numbering,
               const std::vector<std::uint32_t>& first_slot, RankResult& result, bool keep_pivots,
               MemoryReservation& memory, FastRankStats& stats) {
    const std::size_t slots = numbering.slot_key.size();
    const std::size_t batch = BATCH_COLUMNS;
    memory.add(slots * (batch * sizeof(Acc) + sizeof(std::int32_t)));
    Eliminator<Acc, Piv> eliminator(slots, batch, numbering.slot_key, result, keep_pivots, memory, stats);

    // The first slot of every later column: pivots below it are dead.
    std::vector<std::uint32_t> suffix_min(vectors.size() + 1, static_cast<std::uint32_t>(slots));
    for (std::size_t i = vectors.size(); i-- > 0;) suffix_min[i] = std::min(suffix_min[i + 1], first_slot[i]);

    std::vector<std::uint64_t> keys;
    std::vector<std::vector<std::uint32_t>> values(batch), column_slots(batch);
    for (std::size_t first = 0; first < vectors.size(); first += batch) {
        const std::size_t count = std::min(batch, vectors.size() - first);
        for (std::size_t b = 0; b < count; ++b) {
            const auto start = Clock::now();
            assembler.assemble(vectors[first + b], keys, values[b]);
            stats.assembly_seconds += seconds_since(start);
            numbering.slots(keys, column_slots[b]);
        }
        eliminator.reduce_batch(column_slots.data(), values.data(), count);
        eliminator.release_below(suffix_min[first + count]);
    }
    result.rows = slots;
    stats.stored_pivot_entries = eliminator.stored();
}

RankResult reserved_rank(const Context& ctx, const std::vector<BasisVector>& vectors, Flavour flavour,
                         bool keep_pivots, FastRankStats* stats_out, MemoryReservation& memory) {
    const auto start = Clock::now();
    RankResult result;
    result.columns = vectors.size();
    if (keep_pivots && !vectors.empty()) result.pivot_rows.reserve(vectors.size());
    FastRankStats stats;

    // Pass 1: assemble every column once for the matrix fingerprint, the
    // u range of every row run and each column's smallest key.
    ColumnAssembler assembler(ctx, flavour);
    std::unordered_map<std::uint64_t, URun> met;
    std::vector<std::uint64_t> first_key(vectors.size(), ~std::uint64_t{0});
    {
        std::vector<std::uint64_t> keys;
        std::vector<std::uint32_t> values;
        for (std::size_t i = 0; i < vectors.size(); ++i) {
            const auto assembly_start = Clock::now();
            assembler.assemble(vectors[i], keys, values);
            stats.assembly_seconds += seconds_since(assembly_start);
            hash_column_head(result.matrix_hash, i, keys.size());
            for (std::size_t e = 0; e < keys.size(); ++e) hash_key_value(result.matrix_hash, keys[e], values[e]);
            stats.nonzeros += keys.size();
            if (!keys.empty()) first_key[i] = keys.front();
            for (std::size_t e = 0; e < keys.size();) {
                const std::uint64_t prefix = keys[e] >> 24;
                URun& run = met[prefix];
                for (; e < keys.size() && (keys[e] >> 24) == prefix; ++e)
                    run.add(static_cast<std::uint32_t>(keys[e] & 0xffffffu));
            }
        }
    }

    // Pass 2: number the rows, assemble again and eliminate.
    const RowNumbering numbering = number_rows(met);
    met.clear();
    stats.row_slots = numbering.slot_key.size();
    std::vector<std::uint32_t> first_slot(vectors.size(), static_cast<std::uint32_t>(numbering.slot_key.size()));
    for (std::size_t i = 0; i < vectors.size(); ++i)
        if (first_key[i] != ~std::uint64_t{0})
            first_slot[i] = numbering.slot(first_key[i]);
    memory.add(numbering.slot_key.size() * sizeof(std::uint64_t) + numbering.u_slot.size() * sizeof(std::uint32_t) +
               assembler.cache_bytes());

    // The narrowest accumulator that still allows many additions between
    // reductions, and one byte per stored value where p allows it.
    const auto p = static_cast<std::uint64_t>(MODULUS);
    if (p <= 31)
        eliminate<std::uint16_t, std::uint8_t>(assembler, vectors, numbering, first_slot, result, keep_pivots, memory,
                                               stats);
    else if (p <= 256)
        eliminate<std::uint32_t, std::uint8_t>(assembler, vectors, numbering, first_slot, result, keep_pivots, memory,
                                               stats);
    else if (p <= 65536)
        eliminate<std::uint64_t, std::uint16_t>(assembler, vectors, numbering, first_slot, result, keep_pivots,
                                                memory, stats);
    else
        eliminate<std::uint64_t, std::uint32_t>(assembler, vectors, numbering, first_slot, result, keep_pivots,
                                                memory, stats);

    result.seconds = seconds_since(start);
    stats.elimination_seconds = result.seconds - stats.assembly_seconds;
    if (result.rank != result.columns) result.det_mod_p = 0;
    if (stats_out != nullptr) *stats_out = stats;
    return result;
}

}  // namespace

RankResult fast_column_rank(const Context& ctx, const std::vector<BasisVector>& vectors, Flavour flavour,
                            bool keep_pivots, FastRankStats* stats_out) {
    MemoryReservation memory;
    try {
        return reserved_rank(ctx, vectors, flavour, keep_pivots, stats_out, memory);
    } catch (const std::bad_alloc&) {
        // The block's own memory is freed by now; its reservation still says what it held.
        memory.out_of_memory();
    }
}

}  // namespace fv
