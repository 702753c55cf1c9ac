// The eliminator of the fast engine: batches of columns reduced against
// pivot segments stored as dense runs, over rows numbered in key order.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

#include "arith/field.hpp"
#include "matrix/engine.hpp"
#include "matrix/fast/fast_mod.hpp"
#include "matrix/fast/fast_rank.hpp"
#include "matrix/fast/kernels.hpp"
#include "matrix/fast/memory_budget.hpp"
#include "matrix/fast/row_numbering.hpp"
#include "matrix/fingerprint.hpp"

namespace fv {

// Columns reduced together, so that a pivot segment read from memory serves
// every column of the batch that needs it.
inline constexpr std::size_t BATCH_COLUMNS = 8;

// Zero gaps longer than this split a pivot segment into separate runs: a
// shorter gap costs less to add than a run boundary does.
inline constexpr std::size_t RUN_GAP = 64;

// One stored pivot column: the normalised values from its pivot row to its
// last nonzero, kept as dense runs; long zero gaps are left out.
template <class Piv>
struct Pivot {
    std::vector<Piv> values;           // the runs back to back
    std::vector<std::uint32_t> runs;   // (offset from the pivot row, length) pairs
    std::size_t span = 0;              // offset of the last value + 1
    std::size_t row = 0;               // the pivot row (slot)
    std::uint64_t nonzero = 0;         // nonzero values among them

    std::size_t bytes() const { return values.capacity() * sizeof(Piv) + runs.capacity() * sizeof(std::uint32_t); }
};

// The elimination state of one matrix: dense accumulator, pivot lookup by
// slot, pivot segments. Acc holds unreduced sums; Piv holds values below p.
template <class Acc, class Piv>
class Eliminator {
public:
    Eliminator(std::size_t slots, std::size_t batch, const std::vector<std::uint64_t>& slot_key, RankResult& result,
               bool keep_pivots, MemoryReservation& memory, FastRankStats& stats)
        : p_(static_cast<std::uint32_t>(MODULUS)),
          fm_(p_),
          slot_key_(slot_key),
          result_(result),
          keep_pivots_(keep_pivots),
          memory_(memory),
          stats_(stats) {
        if (slots >= RowNumbering::NO_SLOT) throw std::runtime_error("too many rows for one block");
        acc_.assign(batch, std::vector<Acc>(slots + RUN_QUANTUM, Acc{0}));
        lanes_.resize(batch);
        for (std::size_t b = 0; b < batch; ++b) lanes_[b].acc = acc_[b].data();
        if constexpr (sizeof(Acc) == 2) {
            residue_.resize(65536);
            for (std::uint32_t x = 0; x < 65536; ++x) residue_[x] = static_cast<std::uint8_t>(x % p_);
        }
        pivot_at_.assign(slots, NONE);
        // Every addition adds at most (p-1)^2 to a cell that starts below p.
        const long double largest = static_cast<long double>(std::numeric_limits<Acc>::max());
        const long double step = static_cast<long double>(p_ - 1) * static_cast<long double>(p_ - 1);
        const long double room = (largest - static_cast<long double>(p_)) / std::max(step, 1.0L);
        update_limit_ = room > 1e18L ? std::uint64_t{1} << 60 : static_cast<std::uint64_t>(room);
        if (update_limit_ < 1) throw std::logic_error("accumulator too narrow for the prime");
    }

    // Reduces a batch of consecutive columns, each given by ascending slots
    // and values in 1 .. p-1. The columns advance together through the rows:
    // at each row, every column with a nonzero value there is handled in
    // column order, so a pivot made at that row by an earlier column of the
    // batch serves the later ones, exactly as one column after the other
    // would; and a pivot segment is read once for all the columns that use
    // it at that row.
    void reduce_batch(const std::vector<std::uint32_t>* slots, const std::vector<std::uint32_t>* values,
                      std::size_t count) {
        if (count > lanes_.size()) throw std::logic_error("batch larger than the accumulators");
        std::size_t active = 0;
        for (std::size_t b = 0; b < count; ++b) {
            Lane& lane = lanes_[b];
            lane.active = !slots[b].empty();
            lane.pivot = NONE;
            if (!lane.active) continue;
            ++active;
            for (std::size_t i = 0; i < slots[b].size(); ++i) lane.acc[slots[b][i]] = static_cast<Acc>(values[b][i]);
            lane.j = slots[b].front();
            lane.hi = slots[b].back();
            lane.updates = 0;
            lane.placed = false;
        }
        while (active > 0) {
            std::size_t row = std::numeric_limits<std::size_t>::max();
            for (std::size_t b = 0; b < count; ++b) {
                Lane& lane = lanes_[b];
                if (!lane.active) continue;
                if (!lane.placed && !place(lane)) {
                    lane.active = false;  // dependent: its accumulator is clear again
                    --active;
                    continue;
                }
                row = std::min(row, lane.j);
            }
            for (std::size_t b = 0; b < count; ++b) {
                Lane& lane = lanes_[b];
                if (!lane.active || lane.j != row) continue;
                const std::int32_t index = pivot_at_[row];
                if (index == NONE) {
                    lane.pivot = new_pivot(lane.acc, row, lane.hi, lane.value);
                    lane.active = false;
                    --active;
                    continue;
                }
                if (index == FREED) throw std::logic_error("a released pivot was reached");
                const Pivot<Piv>& pivot = pivots_[static_cast<std::size_t>(index)];
                add_pivot_runs(lane.acc + row, pivot.values.data(), pivot.runs.data(), pivot.runs.size(),
                               static_cast<Acc>(p_ - lane.value));
                ++stats_.pivot_applications;
                stats_.applied_entries += pivot.values.size();
                lane.acc[row] = 0;
                lane.hi = std::max(lane.hi, row + pivot.span - 1);
                if (++lane.updates >= update_limit_) {
                    for (std::size_t i = row + 1; i <= lane.hi; ++i)
                        lane.acc[i] = static_cast<Acc>(reduce_value(lane.acc[i]));
                    lane.updates = 0;
                }
                ++lane.j;
                lane.placed = false;
            }
        }
        for (std::size_t b = 0; b < count; ++b)
            if (lanes_[b].pivot != NONE) record_pivot(lanes_[b].pivot);
    }

    // Releases the pivots of every slot below bound: no later column reaches them.
    void release_below(std::size_t bound) {
        bound = std::min(bound, pivot_at_.size());
        for (; released_up_to_ < bound; ++released_up_to_) {
            const std::int32_t index = pivot_at_[released_up_to_];
            if (index < 0) continue;
            Pivot<Piv>& pivot = pivots_[static_cast<std::size_t>(index)];
            stored_ -= pivot.values.size();
            memory_.release(pivot.bytes());
            pivot = Pivot<Piv>{};
            pivot_at_[released_up_to_] = FREED;
            ++stats_.freed_pivots;
        }
    }

    std::uint64_t stored() const { return stored_; }

private:
    static constexpr std::int32_t NONE = -1;
    static constexpr std::int32_t FREED = -2;

    // One column of a batch: its accumulator and where its reduction stands.
    struct Lane {
        Acc* acc = nullptr;
        std::size_t j = 0;   // next row to look at
        std::size_t hi = 0;  // no nonzero beyond this row
        std::uint64_t updates = 0;
        std::uint32_t value = 0;  // the reduced value at j once placed
        std::int32_t pivot = -1;  // the pivot this column made, if any
        bool active = false;
        bool placed = false;
    };

    // Whether the RUN_QUANTUM cells from cell are all zero; the accumulator
    // has as many spare cells past the last slot, always zero, so any cell of
    // a column may start one.
    static bool zero_block(const Acc* cell) {
        Acc any = 0;
        for (std::size_t t = 0; t < RUN_QUANTUM; ++t) any |= cell[t];
        return any == 0;
    }

    // Moves lane.j to the next row whose value is nonzero mod p; false when
    // none is left (every cell up to hi is then zero).
    bool place(Lane& lane) {
        Acc* acc = lane.acc;
        std::size_t j = lane.j;
        const std::size_t hi = lane.hi;
        while (true) {
            while (j <= hi && zero_block(acc + j)) j += RUN_QUANTUM;
            while (j <= hi && acc[j] == 0) ++j;
            if (j > hi) return false;
            const std::uint32_t v = reduce_value(acc[j]);
            if (v != 0) {
                lane.j = j;
                lane.value = v;
                lane.placed = true;
                return true;
            }
            acc[j] = 0;
            ++j;
        }
    }

    std::uint32_t reduce_value(Acc raw) const {
        if constexpr (sizeof(Acc) == 2)
            return residue_[raw];
        else if constexpr (sizeof(Acc) == 4)
            return fm_(raw);
        else
            return fm_.wide(raw);
    }

    static std::size_t padded(std::size_t n) { return (n + RUN_QUANTUM - 1) / RUN_QUANTUM * RUN_QUANTUM; }

    std::int32_t new_pivot(Acc* acc, std::size_t j, std::size_t hi, std::uint32_t v) {
        result_.det_mod_p = mulm(result_.det_mod_p, static_cast<int>(v));
        const auto inverse = static_cast<std::uint32_t>(invm(static_cast<int>(v)));

        // Normalise in place; for the 16-bit accumulator through the residue
        // table without branches (w * inverse stays below p^2 < 2^16).
        if constexpr (sizeof(Acc) == 2) {
            const std::uint8_t* residue = residue_.data();
            for (std::size_t i = j; i <= hi; ++i)
                acc[i] = residue[static_cast<std::uint32_t>(residue[acc[i]]) * inverse];
        } else {
            for (std::size_t i = j; i <= hi; ++i) {
                const std::uint32_t w = reduce_value(acc[i]);
                acc[i] = static_cast<Acc>(w == 0 ? 0 : fm_.wide(static_cast<std::uint64_t>(w) * inverse));
            }
        }

        // The runs between long zero gaps, and the number of nonzero values.
        Pivot<Piv> pivot;
        std::size_t nonzero = 0;
        std::size_t run_start = 0;
        std::size_t last = 0;  // offset of the last nonzero seen
        for (std::size_t i = j; i <= hi; ++i) {
            if (acc[i] == 0) {
                // Skip whole zero blocks inside the column.
                while (i + RUN_QUANTUM <= hi + 1 && zero_block(acc + i)) i += RUN_QUANTUM;
                if (i > hi || acc[i] == 0) continue;
            }
            const std::size_t offset = i - j;
            if (nonzero > 0 && offset - last > RUN_GAP) {
                pivot.runs.push_back(static_cast<std::uint32_t>(run_start));
                pivot.runs.push_back(static_cast<std::uint32_t>(padded(last + 1 - run_start)));
                run_start = offset;
            }
            last = offset;
            ++nonzero;
        }
        pivot.runs.push_back(static_cast<std::uint32_t>(run_start));
        pivot.runs.push_back(static_cast<std::uint32_t>(padded(last + 1 - run_start)));
        pivot.span = last + 1;
        std::size_t length = 0;
        for (std::size_t r = 0; r < pivot.runs.size(); r += 2) length += pivot.runs[r + 1];
        pivot.values.resize(length);
        pivot.runs.shrink_to_fit();
        Piv* to = pivot.values.data();
        for (std::size_t r = 0; r < pivot.runs.size(); r += 2) {
            const Acc* from = acc + j + pivot.runs[r];
            for (std::size_t i = 0; i < pivot.runs[r + 1]; ++i) to[i] = static_cast<Piv>(from[i]);
            to += pivot.runs[r + 1];
        }
        memory_.add(pivot.bytes());

        pivot.row = j;
        pivot.nonzero = nonzero;
        std::fill(acc + j, acc + hi + 1, Acc{0});

        stats_.stored_nonzeros += nonzero;
        stats_.created_entries += length;
        stored_ += length;
        stats_.peak_stored_pivot_entries = std::max(stats_.peak_stored_pivot_entries, stored_);
        pivot_at_[j] = static_cast<std::int32_t>(pivots_.size());
        pivots_.push_back(std::move(pivot));
        return pivot_at_[j];
    }

    // The fingerprints of a new pivot, taken in column order.
    void record_pivot(std::int32_t index) {
        const Pivot<Piv>& pivot = pivots_[static_cast<std::size_t>(index)];
        const std::uint64_t r = slot_key_[pivot.row];
        hash_column_head(result_.echelon_hash, r, pivot.nonzero);
        const Piv* value = pivot.values.data();
        for (std::size_t run = 0; run < pivot.runs.size(); run += 2) {
            const std::uint64_t* key = slot_key_.data() + pivot.row + pivot.runs[run];
            for (std::size_t i = 0; i < pivot.runs[run + 1]; ++i)
                if (value[i] != 0) hash_key_value(result_.echelon_hash, key[i], static_cast<std::uint64_t>(value[i]));
            value += pivot.runs[run + 1];
        }
        ++result_.rank;
        result_.pivot_hash = next_pivot_hash(result_.pivot_hash, r);
        if (keep_pivots_) result_.pivot_rows.push_back(r);
    }

    std::uint32_t p_;
    FastMod fm_;
    std::vector<std::uint8_t> residue_;  // x mod p for every 16-bit x (16-bit accumulator only)
    std::vector<std::vector<Acc>> acc_;  // one accumulator per column of a batch
    std::vector<Lane> lanes_;
    std::vector<std::int32_t> pivot_at_;
    std::vector<Pivot<Piv>> pivots_;
    const std::vector<std::uint64_t>& slot_key_;
    RankResult& result_;
    bool keep_pivots_;
    MemoryReservation& memory_;
    FastRankStats& stats_;
    std::uint64_t update_limit_ = 1;
    std::uint64_t stored_ = 0;
    std::size_t released_up_to_ = 0;
};

}  // namespace fv
