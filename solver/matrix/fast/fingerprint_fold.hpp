// The fingerprint fold of the fast eliminator: takes the assembled columns
// and the reduced ones into the result in column order, whichever thread
// gets there, while the columns finish in any order.
//
// What it guarantees. matrix_hash takes the assembled columns group by
// group in column order, echelon_hash, pivot_hash, det_mod_p, rank and
// pivot_rows the reduced columns one by one in column order, each by one
// thread at a time under its own lock; so the result is that of one thread
// folding column after column. A group's assembled columns stay in the ring
// until matrix_hash has taken them, and a group may be handed in only while
// it is within GROUP_WINDOW groups of the next one to fold (has_room). A
// pivot is released only after the echelon fold has taken its column, and
// only below the bound that the caller's reach gives.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "arith/field.hpp"
#include "matrix/rank_result.hpp"
#include "matrix/fast/elimination_counts.hpp"
#include "matrix/fast/pivot_store.hpp"
#include "matrix/fast/row_numbering.hpp"
#include "matrix/fingerprint.hpp"

namespace fv {

// Columns reduced together, so that a pivot segment read from memory serves
// every column of the group that needs it.
inline constexpr std::size_t GROUP_COLUMNS = 8;

// Groups in progress at once, at most: bounds the frontiers a column looks
// at and the assembled columns kept for the matrix fingerprint.
inline constexpr std::size_t GROUP_WINDOW = 64;

// The assembled columns of one group, kept until the matrix fingerprint
// has taken them.
struct AssembledGroup {
    std::atomic<std::size_t> group{0};  // the group's index + 1 while waiting to be fingerprinted
    std::size_t count = 0;
    std::vector<std::vector<std::uint64_t>> keys;
    std::vector<std::vector<std::uint32_t>> values;
};

// Where a column stands for the echelon fold.
enum class ColumnState : std::uint8_t { pending, dependent, pivot };

template <class Arith>
class FingerprintFold {
public:
    using Piv = typename Arith::Piv;

    // Folds into result the columns of a matrix whose rows numbering
    // numbers and whose pivots store keeps; keep_pivots: record pivot_rows.
    FingerprintFold(const RowNumbering& numbering, std::size_t columns, RankResult& result, bool keep_pivots,
                    PivotStore<Arith>& store)
        : numbering_(numbering),
          columns_(columns),
          groups_((columns + GROUP_COLUMNS - 1) / GROUP_COLUMNS),
          result_(result),
          keep_pivots_(keep_pivots),
          store_(store),
          finished_(columns),
          ring_(GROUP_WINDOW) {
        for (auto& f : finished_) f.store(ColumnState::pending, std::memory_order_relaxed);
        for (auto& slot : ring_) {
            slot.keys.resize(GROUP_COLUMNS);
            slot.values.resize(GROUP_COLUMNS);
        }
    }

    // Whether group g may be handed in: its place in the ring is free.
    bool has_room(std::size_t g) const { return matrix_cursor_.load() + GROUP_WINDOW > g; }
    // The place of group g in the ring, to assemble its columns into (has_room(g) only).
    AssembledGroup& place_of(std::size_t g) { return ring_[g % GROUP_WINDOW]; }
    // Hands in group g, its count columns assembled in place_of(g).
    void hand_in(std::size_t g, std::size_t count) {
        AssembledGroup& assembled = ring_[g % GROUP_WINDOW];
        assembled.count = count;
        assembled.group.store(g + 1, std::memory_order_release);
    }

    // Marks a column reduced: dependent, or pivot once its pivot is published.
    void column_done(std::size_t column, ColumnState state) {
        finished_[column].store(state, std::memory_order_release);
    }

    // Folds every handed-in group and every reduced column that is next in
    // column order, by whichever thread gets there first (a thread that
    // finds a lock taken goes on), then releases the pivots folded that no
    // column can reach: reach() is the row below which no column still to
    // be reduced, or to be claimed, reads a pivot. counts, if given, takes
    // the time.
    template <class Reach>
    void fold(Reach&& reach, EliminationCounts* counts = nullptr) {
        // Looked at before the locks are tried: threads with nothing to do
        // call this often, and should not keep the locks' lines moving.
        const std::size_t next = matrix_cursor_.load();
        if (next < groups_ && ring_[next % GROUP_WINDOW].group.load(std::memory_order_acquire) == next + 1 &&
            matrix_lock_.try_lock()) {
            std::lock_guard<std::mutex> hold(matrix_lock_, std::adopt_lock);
            const FoldClock clock(counts);
            std::size_t g = matrix_cursor_.load();
            while (g < groups_) {
                AssembledGroup& assembled = ring_[g % GROUP_WINDOW];
                if (assembled.group.load(std::memory_order_acquire) != g + 1) break;
                for (std::size_t b = 0; b < assembled.count; ++b) {
                    const auto& keys = assembled.keys[b];
                    const auto& values = assembled.values[b];
                    hash_column_head(result_.matrix_hash, g * GROUP_COLUMNS + b, keys.size());
                    hash_entries(result_.matrix_hash, keys.data(), values.data(), keys.size());
                    // Given back: a ring of the largest columns would stay large.
                    std::vector<std::uint64_t>().swap(assembled.keys[b]);
                    std::vector<std::uint32_t>().swap(assembled.values[b]);
                }
                assembled.group.store(0, std::memory_order_relaxed);
                matrix_cursor_.store(++g);
            }
        }
        if (echelon_ready() && echelon_lock_.try_lock()) {
            std::lock_guard<std::mutex> hold(echelon_lock_, std::adopt_lock);
            const FoldClock clock(counts, true);
            while (echelon_cursor_ < columns_) {
                const ColumnState state = finished_[echelon_cursor_].load(std::memory_order_acquire);
                if (state == ColumnState::pending) break;
                if (state == ColumnState::pivot) record_pivot(store_.pivot(echelon_cursor_));
                ++echelon_cursor_;
            }
            echelon_next_.store(echelon_cursor_, std::memory_order_relaxed);
            store_.release(reach(), echelon_cursor_);
        }
    }

    // Groups folded into matrix_hash.
    std::size_t folded_groups() const { return matrix_cursor_.load(); }
    // Columns folded into the echelon fingerprints, as last published (relaxed).
    std::size_t folded_columns() const { return echelon_next_.load(std::memory_order_relaxed); }
    // Whether every group and column has been folded (after the threads have left).
    bool complete() const { return matrix_cursor_.load() == groups_ && echelon_cursor_ == columns_; }

private:
    // Whether the next column to fold into the echelon fingerprint is done.
    bool echelon_ready() const {
        const std::size_t c = echelon_next_.load(std::memory_order_relaxed);
        return c < columns_ && finished_[c].load(std::memory_order_acquire) != ColumnState::pending;
    }

    // The fingerprints of a new pivot, taken in column order.
    void record_pivot(const Pivot<Piv>& pivot) {
        result_.det_mod_p = mulm(result_.det_mod_p, static_cast<int>(pivot.leading));
        const std::uint64_t r = numbering_.slot_key[pivot.row];
        hash_column_head(result_.echelon_hash, r, pivot.nonzero);
        const Piv* value = pivot.values.data();
        const std::uint64_t* key = numbering_.slot_key.data() + pivot.row;
        if constexpr (sizeof(Piv) == 1) {
            NonzeroHasher hasher(result_.echelon_hash, key);
            for (std::size_t run = 0; run < pivot.runs.size(); run += 2) {
                hasher.add_run(pivot.runs[run], value, pivot.runs[run + 1]);
                value += pivot.runs[run + 1];
            }
            hasher.finish();
        } else {
            for (std::size_t run = 0; run < pivot.runs.size(); run += 2) {
                const std::size_t length = pivot.runs[run + 1];
                for (std::size_t i = 0; i < length; ++i)
                    if (value[i] != 0)
                        hash_key_value(result_.echelon_hash, key[pivot.runs[run] + i],
                                       static_cast<std::uint64_t>(value[i]));
                value += length;
            }
        }
        ++result_.rank;
        result_.pivot_hash = next_pivot_hash(result_.pivot_hash, r);
        if (keep_pivots_) result_.pivot_rows.push_back(r);
    }

    const RowNumbering& numbering_;
    std::size_t columns_;
    std::size_t groups_;
    RankResult& result_;
    bool keep_pivots_;
    PivotStore<Arith>& store_;
    std::vector<std::atomic<ColumnState>> finished_;  // by column: pending until reduced
    std::vector<AssembledGroup> ring_;                // by group modulo GROUP_WINDOW

    std::mutex matrix_lock_;                     // held while folding matrix_hash
    std::atomic<std::size_t> matrix_cursor_{0};  // groups folded into matrix_hash
    std::mutex echelon_lock_;                    // held while folding the pivots and releasing them
    std::size_t echelon_cursor_ = 0;             // columns folded
    std::atomic<std::size_t> echelon_next_{0};   // a copy of it for threads without the lock
};

}  // namespace fv
