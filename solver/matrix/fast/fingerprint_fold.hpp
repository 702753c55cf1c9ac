// The fingerprint fold of the fast eliminator: takes the assembled columns
// and the reduced ones into the result in column order, whichever thread
// gets there, while the columns finish in any order.
//
// What it guarantees. matrix_hash takes the assembled columns group by
// group in column order, echelon_hash, pivot_hash, det_mod_p, rank and
// pivot_rows the reduced columns one by one in column order, each by one
// thread at a time under its own lock; so the result is that of one thread
// folding column after column. The echelon fingerprint alone may go through
// a ChainFold instead (fingerprint.hpp): when many threads share the block
// and the finished columns waiting for it pass echelon_split.behind pairs, the
// columns are taken in order, a segment of them at a time, into places of
// the chain, whose threads fold them at once; the chain's state is the same
// as folding the pairs one after the other. A group's assembled columns
// stay in the ring until matrix_hash has taken them, and a group may be
// handed in only while it is within GROUP_WINDOW groups of the next one to
// fold (has_room). A pivot is released only after the echelon fold has
// taken its values (folded them, or copied them into a segment), and only
// below the bound that the caller's reach gives.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "arith/field.hpp"
#include "matrix/fast/elimination_counts.hpp"
#include "matrix/fast/pivot_store.hpp"
#include "matrix/fast/row_numbering.hpp"
#include "matrix/fingerprint.hpp"
#include "matrix/rank_result.hpp"
#include "runtime/memory_budget.hpp"

namespace fv {

// Columns reduced together, so that a pivot segment read from memory serves
// every column of the group that needs it: at the largest blocks a pass over
// a pivot meets about 4 columns of 8, 6.5 of 16 and 10.5 of 32. Once the
// batched passes move a lane's cells once for many pivots, the pivots'
// values streamed from memory are what a pass waits for, and 32 columns
// read each of them for more lanes; every thread holds twice the
// accumulators of 16 and the window twice the columns.
inline constexpr std::size_t GROUP_COLUMNS = 32;

// Groups in progress at once, at most: bounds the frontiers a column looks
// at and the assembled columns kept for the matrix fingerprint.
inline constexpr std::size_t GROUP_WINDOW = 64;

// When the echelon fingerprint's chain is split (fingerprint_fold below):
// segment, the pairs of one segment at least (a segment is whole columns;
// each costs eight passes and a few locks, so tens of thousands of pairs);
// behind, the pairs of finished columns waiting for the fingerprint beyond
// which the chain is split, when the block has threads enough to share it
// (below it one thread folds them one by one, at about a third of the
// work). Tests lower them to reach the split on small matrices; not to be
// changed while a block runs.
struct EchelonSplit {
    std::size_t segment = 16384;
    std::size_t behind = 16 * 16384;
};
inline EchelonSplit echelon_split;

// The assembled columns of one group, kept until the matrix fingerprint
// has taken them.
struct AssembledGroup {
    std::atomic<std::size_t> group{0};  // the group's index + 1 while waiting to be fingerprinted
    std::size_t count = 0;
    std::vector<std::vector<std::uint64_t>> keys;
    std::vector<std::vector<std::uint32_t>> values;
};

// Where a column stands for the echelon fold; a pivot is folded once the
// echelon fingerprint no longer needs its values.
enum class ColumnState : std::uint8_t { pending, dependent, pivot, folded };

template <class Arith>
class FingerprintFold {
public:
    using Piv = typename Arith::Piv;

    // Folds into result the columns of a matrix whose rows numbering
    // numbers and whose pivots store keeps; keep_pivots: record pivot_rows.
    // The chain's segments are held in memory.
    FingerprintFold(const RowNumbering& numbering, std::size_t columns, RankResult& result, bool keep_pivots,
                    PivotStore<Arith>& store, MemoryReservation& memory)
        : numbering_(numbering),
          columns_(columns),
          groups_((columns + GROUP_COLUMNS - 1) / GROUP_COLUMNS),
          result_(result),
          keep_pivots_(keep_pivots),
          store_(store),
          memory_(memory),
          finished_(columns),
          ring_(GROUP_WINDOW),
          chain_(result.echelon_hash) {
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
    // be reduced, or to be claimed, reads a pivot. shared: the block has
    // threads enough to split the echelon chain when it lags. counts, if
    // given, takes the time.
    template <class Reach>
    void fold(Reach&& reach, bool shared, EliminationCounts* counts = nullptr) {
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
        std::size_t place = 0, first = 0, end = 0;
        if (echelon_ready() && echelon_lock_.try_lock()) {
            std::lock_guard<std::mutex> hold(echelon_lock_, std::adopt_lock);
            const FoldClock clock(counts, true);
            take_echelon(shared, place, first, end);
            release(reach());
        }
        if (first != end) {
            // The segment's pairs after the lock, while the next thread takes the next.
            const FoldClock clock(counts, true);
            const std::size_t pairs = gather(place, first, end);
            if (counts != nullptr) {
                ++counts->chain_segments;
                counts->chain_pairs += pairs;
            }
            if (echelon_lock_.try_lock()) {
                std::lock_guard<std::mutex> hold(echelon_lock_, std::adopt_lock);
                release(reach());
            }
        }
        if (chain_.has_work()) {
            const FoldClock clock(counts, true);
            chain_.work();
        }
    }

    // After every thread has left: folds everything left into the result.
    template <class Reach>
    void finish(Reach&& reach) {
        while (!complete()) {
            fold(reach, false);
            chain_.work();
        }
        result_.echelon_hash = chain_.state();
        std::lock_guard<std::mutex> hold(echelon_lock_);
        memory_.release(chain_bytes_);
        chain_bytes_ = 0;
    }

    // Groups folded into matrix_hash.
    std::size_t folded_groups() const { return matrix_cursor_.load(); }
    // Columns folded into the echelon fingerprints, as last published (relaxed).
    std::size_t folded_columns() const { return echelon_next_.load(std::memory_order_relaxed); }
    // Whether every column is in the echelon fingerprints (relaxed).
    bool echelon_complete() const { return folded_columns() == columns_ && chain_.idle(); }
    // Whether every group and column has been folded (after the threads have left).
    bool complete() const { return matrix_cursor_.load() == groups_ && echelon_complete(); }

private:
    // Whether the next column to fold into the echelon fingerprint is done.
    bool echelon_ready() const {
        const std::size_t c = echelon_next_.load(std::memory_order_relaxed);
        return c < columns_ && finished_[c].load(std::memory_order_acquire) != ColumnState::pending;
    }

    // Under the echelon lock: takes the finished columns from the cursor.
    // While the fold keeps pace, or the block has few threads, it folds
    // them itself, one by one; once more than echelon_split.behind pairs
    // wait (and from then on until the chain has caught up), it opens the
    // chain's next place for the next segment of them, [first, end), whose pairs
    // the caller gathers after the lock. Either way the other figures of
    // the pivots are taken here, in column order.
    void take_echelon(bool shared, std::size_t& place, std::size_t& first, std::size_t& end) {
        const bool idle = chain_.idle();
        const EchelonSplit split = echelon_split;
        const std::size_t limit = !shared ? std::numeric_limits<std::size_t>::max()
                                  : idle  ? split.behind
                                          : split.segment;
        first = end = echelon_cursor_;
        std::size_t pairs = 0;
        const auto scan = [&](std::size_t most) {
            while (end < columns_ && pairs < most) {
                const ColumnState state = finished_[end].load(std::memory_order_acquire);
                if (state == ColumnState::pending) break;
                if (state == ColumnState::pivot) pairs += store_.pivot(end).nonzero + 1;
                ++end;
            }
        };
        scan(limit);
        if (end == first) return;
        if (idle && pairs < limit) {
            std::uint64_t state = chain_.state();
            for (std::size_t c = first; c < end; ++c) {
                if (finished_[c].load(std::memory_order_relaxed) != ColumnState::pivot) continue;
                record_pivot(store_.pivot(c));
                hash_pivot(state, store_.pivot(c));
                finished_[c].store(ColumnState::folded, std::memory_order_release);
            }
            chain_.restart(state);
            result_.echelon_hash = state;
            advance_cursor(end);
            first = end;
            return;
        }
        if (idle) {
            end = first;
            pairs = 0;
            scan(split.segment);
        } else if (pairs < split.segment && end < columns_) {
            end = first;  // too few to pay for a segment: more are coming
            return;
        }
        place = chain_.open();
        for (std::size_t c = first; c < end; ++c)
            if (finished_[c].load(std::memory_order_relaxed) == ColumnState::pivot) record_pivot(store_.pivot(c));
        advance_cursor(end);
    }

    void advance_cursor(std::size_t end) {
        echelon_cursor_ = end;
        echelon_next_.store(end, std::memory_order_relaxed);
    }

    // The pairs of the pivots of columns [first, end), taken by this thread,
    // into the chain's place; their pivots are folded from then on. The
    // segment is folded at once as far as it can go, its bytes warm. Its
    // pairs.
    std::size_t gather(std::size_t place, std::size_t first, std::size_t end) {
        ChainSegment segment = chain_.spare();
        for (std::size_t c = first; c < end; ++c) {
            if (finished_[c].load(std::memory_order_acquire) != ColumnState::pivot) continue;
            const Pivot<Piv>& pivot = store_.pivot(c);
            segment.add(numbering_.slot_key[pivot.row], static_cast<std::uint32_t>(pivot.nonzero));
            const Piv* value = pivot.values.data();
            const std::uint64_t* key = numbering_.slot_key.data() + pivot.row;
            if constexpr (Arith::VALUES_PER_PIV != 1) {
                for_each_piece(pivot, [&](std::size_t offset, const std::uint8_t* values, std::size_t length) {
                    segment.add_nonzero(key + offset, values, length);
                });
                continue;
            }
            for (std::size_t run = 0; run < pivot.runs.size(); run += 2) {
                const std::size_t length = pivot.runs[run + 1];
                if constexpr (sizeof(Piv) == 1) {
                    segment.add_nonzero(key + pivot.runs[run], value, length);
                } else {
                    for (std::size_t i = 0; i < length; ++i)
                        if (value[i] != 0) segment.add(key[pivot.runs[run] + i], static_cast<std::uint32_t>(value[i]));
                }
                value += length;
            }
        }
        for (std::size_t c = first; c < end; ++c)
            if (finished_[c].load(std::memory_order_relaxed) == ColumnState::pivot)
                finished_[c].store(ColumnState::folded, std::memory_order_release);
        const std::size_t pairs = segment.size();
        chain_.submit_and_work(place, std::move(segment));
        return pairs;
    }

    // Under the echelon lock: releases the pivots folded below the bound,
    // and keeps the chain's segments in the memory budget.
    void release(std::size_t below) {
        store_.release(below, [this](std::size_t column) {
            return finished_[column].load(std::memory_order_acquire) == ColumnState::folded;
        });
        const std::size_t now = chain_.held_bytes();
        if (now > chain_bytes_)
            memory_.add(now - chain_bytes_);
        else
            memory_.release(chain_bytes_ - now);
        chain_bytes_ = now;
    }

    // The figures of a new pivot besides its echelon fingerprint, taken in
    // column order.
    void record_pivot(const Pivot<Piv>& pivot) {
        result_.det_mod_p = mulm(result_.det_mod_p, static_cast<int>(pivot.leading));
        const std::uint64_t r = numbering_.slot_key[pivot.row];
        ++result_.rank;
        result_.pivot_hash = next_pivot_hash(result_.pivot_hash, r);
        if (keep_pivots_) result_.pivot_rows.push_back(r);
    }

    // The values of a pivot kept packed (residues two to a byte), unpacked a
    // piece at a time: each (offset from the pivot row, values, length), in
    // order.
    template <class Take>
    static void for_each_piece(const Pivot<Piv>& pivot, Take&& take) {
        constexpr std::size_t PIECE = 2048;  // a multiple of RUN_QUANTUM
        std::uint8_t piece[PIECE];
        const Piv* packed = pivot.values.data();
        for (std::size_t run = 0; run < pivot.runs.size(); run += 2) {
            const std::size_t offset = pivot.runs[run];
            const std::size_t length = pivot.runs[run + 1];
            for (std::size_t start = 0; start < length; start += PIECE) {
                const std::size_t n = std::min(PIECE, length - start);
                unpack_residues(packed + start / Arith::VALUES_PER_PIV, n, piece);
                take(offset + start, piece, n);
            }
            packed += length / Arith::VALUES_PER_PIV;
        }
    }

    // The echelon fingerprint of a pivot, one pair after the other.
    void hash_pivot(std::uint64_t& state, const Pivot<Piv>& pivot) const {
        hash_column_head(state, numbering_.slot_key[pivot.row], pivot.nonzero);
        const Piv* value = pivot.values.data();
        const std::uint64_t* key = numbering_.slot_key.data() + pivot.row;
        if constexpr (Arith::VALUES_PER_PIV != 1) {
            NonzeroHasher hasher(state, key);
            for_each_piece(pivot, [&](std::size_t offset, const std::uint8_t* values, std::size_t length) {
                hasher.add_run(offset, values, length);
            });
            hasher.finish();
        } else if constexpr (sizeof(Piv) == 1) {
            NonzeroHasher hasher(state, key);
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
                        hash_key_value(state, key[pivot.runs[run] + i], static_cast<std::uint64_t>(value[i]));
                value += length;
            }
        }
    }

    const RowNumbering& numbering_;
    std::size_t columns_;
    std::size_t groups_;
    RankResult& result_;
    bool keep_pivots_;
    PivotStore<Arith>& store_;
    MemoryReservation& memory_;
    std::vector<std::atomic<ColumnState>> finished_;  // by column: pending until reduced
    std::vector<AssembledGroup> ring_;                // by group modulo GROUP_WINDOW

    std::mutex matrix_lock_;                     // held while folding matrix_hash
    std::atomic<std::size_t> matrix_cursor_{0};  // groups folded into matrix_hash
    std::mutex echelon_lock_;                    // held while folding the pivots and releasing them
    std::size_t echelon_cursor_ = 0;             // columns taken: folded, or in the chain
    std::atomic<std::size_t> echelon_next_{0};   // a copy of it for threads without the lock
    ChainFold chain_;                            // echelon_hash after the columns taken
    std::size_t chain_bytes_ = 0;                // of the chain's segments, in the budget (under the echelon lock)
};

}  // namespace fv
