// The scheduler of the fast eliminator: groups of consecutive columns
// reduced against the pivots of the pivot store (pivot_store.hpp), over rows
// numbered in key order, by any number of threads at once, the fingerprints
// taken by the fingerprint fold (fingerprint_fold.hpp). It owns the groups,
// their seats and frontiers, the claims and the reduction.
//
// Why the threads cannot change the result. The stored pivot column of
// column i with leading row L is the unique vector C_i + sum a_k P_k, over
// the pivots P_k of earlier columns whose rows lie below L, that vanishes on
// those rows: each P_k is zero below its own row and 1 at it, so the system
// for the a_k is triangular. It does not matter in which order, or on which
// thread, the additions are made, as long as column i (a) reduces at each
// row r it meets against the pivot of an earlier column at r, and (b) takes
// r as its own pivot row only when no earlier column will ever have its
// pivot there. The store publishes a pivot at its row once complete; each
// group of columns publishes a frontier, a row below which it will neither
// read nor make a pivot any more. A column that meets a row without a pivot
// takes it only when every earlier column of its group has passed that row
// and every earlier group's frontier lies beyond it; otherwise it waits.
// Within a group the columns advance together row by row in column order,
// so a pivot one makes serves the later ones at once; a group is run by one
// thread at a time, any thread, which takes it over with its lanes through
// its seat. So every column meets exactly the pivots it meets one column
// after the other. The frontiers, with the first rows of the columns not
// yet claimed, are also the reach the store may release pivots below: no
// column still to be reduced reads a row below them.
#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include "arith/field.hpp"
#include "matrix/fast/accumulators.hpp"
#include "matrix/fast/elimination_counts.hpp"
#include "matrix/fast/fingerprint_fold.hpp"
#include "matrix/fast/pivot_store.hpp"
#include "matrix/fast/row_numbering.hpp"
#include "matrix/rank_result.hpp"
#include "runtime/crew.hpp"
#include "runtime/memory_budget.hpp"

namespace fv {

// Groups in progress at once per thread in the block, at most: bounds the
// accumulators (HELD_GROUPS * GROUP_COLUMNS columns per thread). Rows a
// thread reduces in a group before it looks whether an earlier one can go on.
inline constexpr std::size_t HELD_GROUPS = 2;
inline constexpr unsigned ROUNDS = 16;

// Rows from the first pivot of a batch (Arith::BATCH > 1) within which the
// group's passes join it: each pivot is added at once up to the end of the
// window, where its next nonzero rows are looked for, and beyond it together
// with the others of the batch.
inline constexpr std::size_t BATCH_WINDOW = 512;
// Runs of one pivot added within the window, at most; a pivot with more
// there has its window end earlier.
inline constexpr std::size_t BATCH_NEAR_RUNS = 16;

// Columns reduced but not yet fingerprinted beyond which the thread that
// finishes a group folds them itself.
inline constexpr std::size_t FOLD_LAG = 256;

// Threads in a block from which one of them keeps folding the fingerprints.
inline constexpr std::size_t FOLDER_THREADS = 6;

// Columns claimed but not yet fingerprinted, at most, unless the memory
// budget is plentiful: the fingerprints are one chain that many threads can
// outrun, and the pivots it has not taken yet cannot be released; threads
// that go on while it lags behind keep it busy to the end.
inline constexpr std::size_t FOLD_AHEAD = 2 * GROUP_WINDOW * GROUP_COLUMNS;

// The elimination state of one matrix, shared by the threads that work on
// it. Arith is the accumulators' arithmetic (accumulators.hpp): Acc its
// cells, Piv the stored pivot values, below p.
template <class Arith>
class Scheduler {
public:
    using Acc = typename Arith::Acc;
    using Piv = typename Arith::Piv;
    static constexpr std::size_t BATCH_SLOTS = Arith::BATCH;
    static_assert(GROUP_COLUMNS <= 32, "a batch keeps its lanes as the bits of a word");

    // first_slot: each column's smallest slot (slots when empty).
    Scheduler(const RowNumbering& numbering, const std::vector<std::uint32_t>& first_slot, RankResult& result,
              bool keep_pivots, MemoryReservation& memory, bool count_stored)
        : arith_(static_cast<std::uint32_t>(MODULUS)),
          numbering_(numbering),
          slots_(numbering.slot_key.size()),
          columns_(first_slot.size()),
          groups_((columns_ + GROUP_COLUMNS - 1) / GROUP_COLUMNS),
          result_(result),
          memory_(memory),
          store_(slots_, columns_, memory, count_stored),
          fold_(numbering, columns_, result, keep_pivots, store_, memory),
          frontier_(groups_) {
        if (slots_ >= RowNumbering::NO_SLOT) throw std::runtime_error("too many rows for one block");
        for (auto& f : frontier_) f.row.store(0, std::memory_order_relaxed);
        // The first slot of every later column: pivots below it are dead.
        first_slot_ = first_slot;
        suffix_min_.assign(columns_ + 1, static_cast<std::uint32_t>(slots_));
        for (std::size_t i = columns_; i-- > 0;) suffix_min_[i] = std::min(suffix_min_[i + 1], first_slot[i]);
    }

    // Bytes of the shared state, beside the pivots.
    std::size_t shared_bytes() const {
        return store_.bytes() + columns_ * 8 + groups_ * sizeof(Frontier) + arith_.bytes();
    }
    // Bytes one group's accumulators take.
    std::size_t group_bytes() const {
        return LargePageBlock::rounded(GROUP_COLUMNS * lane_stride<Acc>(slots_ + Arith::SPARE_CELLS) * sizeof(Acc));
    }

    // The work of one thread, until every group is done or claimed by
    // threads enough to finish them. assemble(i, keys, values) replaces keys
    // and values with column i in ascending key order, values in 1 .. p-1.
    // The groups in progress are shared: any thread runs any of them that
    // can go on, one thread at a time, the earliest first (it is what the
    // later ones wait for), and claims the next group when none can. Ends
    // early, raising anything, once stop is set.
    template <class Assemble>
    void work(Assemble&& assemble, const std::atomic<bool>& stop, EliminationCounts& counts) {
        std::vector<std::uint32_t> slots;
        Backoff backoff;
        WaitClock waiting(counts);
        inside_.fetch_add(1);
        // Leaves the block only while as many threads stay as groups are
        // left unfinished, so that every group has a thread to end it.
        struct Leave {
            std::atomic<std::size_t>& inside;
            bool left = false;
            ~Leave() {
                if (!left) inside.fetch_sub(1);
            }
        } leave{inside_};
        while (!stop.load(std::memory_order_relaxed)) {
            // With many threads in the block the fingerprints are what it
            // waits for: one thread keeps folding them, its caches warm,
            // while the others reduce.
            if (inside_.load(std::memory_order_relaxed) >= FOLDER_THREADS && !folder_.exchange(true)) {
                keep_folding(stop, counts);
                folder_.store(false);
            }
            // The fingerprints are chains in column order: whoever finds
            // them waiting for a thread takes them first, so that they keep
            // pace and release the pivots early.
            fold(&counts);
            if (run_one(assemble, slots, counts)) {
                waiting.stop();
                backoff.reset();
                continue;
            }
            if (claim()) continue;
            if (next_group_.load() >= groups_) {
                const std::size_t unfinished = groups_ - done_.load();
                std::size_t inside = inside_.load();
                // With every group done, what is left of the echelon
                // fingerprint is work to share.
                if (unfinished < inside && (unfinished > 0 || fold_.echelon_complete()) &&
                    inside_.compare_exchange_strong(inside, inside - 1)) {
                    leave.left = true;
                    break;
                }
            }
            fold(&counts);
            waiting.start();
            ++counts.polls;
            backoff.pause();
        }
        waiting.stop();
        if (stop.load()) throw std::runtime_error("elimination stopped");
    }

    // After every thread has left: folds what is left into the result.
    void finish() {
        const std::uint64_t start = elimination_now_ns();
        fold_.finish([this] { return reach(); });
        finish_ns_ = elimination_now_ns() - start;
        spare_.clear();
        memory_.release(group_bytes() * made_);
        made_ = 0;
        if (!fold_.complete()) throw std::logic_error("columns left unreduced");
        result_.rows = slots_;
    }

    // Work left, roughly: the rows of the columns not yet done.
    double work_left() const {
        return static_cast<double>(groups_ - done_.load()) * static_cast<double>(GROUP_COLUMNS * slots_);
    }

    // The pivot store's figures (stored values now and at most, pivots released).
    std::uint64_t peak_stored() const { return store_.peak_stored(); }
    std::uint64_t stored() const { return store_.stored(); }
    std::uint64_t freed() const { return store_.freed(); }
    // The time finish() took: the fingerprints left when every thread had left.
    std::uint64_t finish_ns() const { return finish_ns_; }

private:
    static constexpr std::int32_t NONE = PivotStore<Arith>::NONE;
    static constexpr std::int32_t FREED = PivotStore<Arith>::FREED;

    // One column of a group: its accumulator and where its reduction stands.
    struct Lane {
        Acc* acc = nullptr;
        std::size_t column = 0;
        std::size_t j = 0;   // next row to look at
        std::size_t hi = 0;  // no nonzero beyond this row
        std::uint64_t updates = 0;
        std::uint32_t value = 0;  // the reduced value at j once placed
        bool active = false;
        bool placed = false;
        bool held = false;  // a pivot of the batch is still to be added beyond its window
    };

    struct alignas(64) Frontier {
        std::atomic<std::uint32_t> row{0};  // 0 until the group starts; slots_ once it is done
        // The lowest row of a pivot the group's batch still holds; NO_HOLD
        // when it holds none. Below the row, such pivots must stay.
        std::atomic<std::uint32_t> hold{NO_HOLD};
    };
    static constexpr std::uint32_t NO_HOLD = ~std::uint32_t{0};

    // Pivots of a group's passes whose additions beyond the window are
    // still to be made, in one batched pass (Arith::BATCH > 1).
    struct Batch {
        std::size_t count = 0;
        std::size_t until = 0;  // rows below it have every addition made
        std::size_t base = 0;   // the first pivot's row
        const Pivot<Piv>* pivot[BATCH_SLOTS];
        std::size_t row[BATCH_SLOTS];
        std::size_t far_run[BATCH_SLOTS];   // word index of the first run beyond the window
        std::size_t far_skip[BATCH_SLOTS];  // values of that run already added
        std::size_t near_values[BATCH_SLOTS];
        std::uint32_t lanes[BATCH_SLOTS];                   // bit b: lane b takes it
        std::uint32_t value[GROUP_COLUMNS][BATCH_SLOTS];    // the lane's value at its row
        std::vector<std::uint32_t> runs;                    // runs of the parts, built by flush
    };

    // One group of consecutive columns in progress: its lanes and
    // their accumulators.
    struct Group {
        // stride: cells from one lane's accumulator to the next.
        explicit Group(std::size_t stride) : cells(GROUP_COLUMNS * stride * sizeof(Acc)) {
            Acc* first = reinterpret_cast<Acc*>(cells.data());
            for (std::size_t b = 0; b < GROUP_COLUMNS; ++b) lanes[b].acc = first + b * stride;
        }
        std::size_t index = 0;
        std::size_t count = 0;
        std::size_t active = 0;
        bool loaded = false;
        std::uint32_t waits_at = 0;   // the row it had to stop at
        std::size_t clear_below = 0;  // every earlier group was known past this row
        LargePageBlock cells;         // the lanes' accumulators, one block
        Lane lanes[GROUP_COLUMNS];
        Batch batch;
    };

    enum class Step { done, blocked, more };

    // Where a group in progress is: the thread running it owns its lanes;
    // the others look at the row it waits at to see whether it can go on.
    struct Seat {
        static constexpr std::uint8_t EMPTY = 0, IDLE = 1, RUNNING = 2;
        std::atomic<std::uint8_t> state{EMPTY};
        std::atomic<std::size_t> index{NO_GROUP};
        std::atomic<std::uint32_t> waits_at{0};  // a row, or READY or LOADING
        std::unique_ptr<Group> group;
    };
    static constexpr std::size_t NO_GROUP = ~std::size_t{0};
    static constexpr std::uint32_t READY = ~std::uint32_t{0};
    static constexpr std::uint32_t LOADING = READY - 1;

    // Assembles the group's columns into its lanes, once the matrix
    // fingerprint has taken the columns kept in its place of the ring.
    template <class Assemble>
    bool load(Group& group, Assemble& assemble, std::vector<std::uint32_t>& slots) {
        const std::size_t g = group.index;
        if (!fold_.has_room(g)) return false;
        const std::size_t first = g * GROUP_COLUMNS;
        group.count = std::min(GROUP_COLUMNS, columns_ - first);
        group.active = 0;
        AssembledGroup& assembled = fold_.place_of(g);
        for (std::size_t b = 0; b < group.count; ++b) {
            assemble(first + b, assembled.keys[b], assembled.values[b]);
            numbering_.slots(assembled.keys[b], slots);
            Lane& lane = group.lanes[b];
            lane.column = first + b;
            lane.active = !slots.empty();
            if (!lane.active) {
                fold_.column_done(lane.column, ColumnState::dependent);
                continue;
            }
            ++group.active;
            const auto& values = assembled.values[b];
            for (std::size_t i = 0; i < slots.size(); ++i) lane.acc[slots[i]] = static_cast<Acc>(values[i]);
            lane.j = slots.front();
            group.clear_below = 0;
            lane.hi = slots.back();
            lane.updates = 0;
            lane.placed = false;
            lane.held = false;
        }
        fold_.hand_in(g, group.count);
        return true;
    }

    // Folds the fingerprints as the columns finish, while the block has
    // threads enough and groups to claim.
    void keep_folding(const std::atomic<bool>& stop, EliminationCounts& counts) {
        Backoff backoff;
        WaitClock waiting(counts);
        while (!stop.load(std::memory_order_relaxed) && inside_.load(std::memory_order_relaxed) >= FOLDER_THREADS &&
               next_group_.load() < groups_) {
            const std::size_t before = fold_.folded_columns();
            const std::size_t matrix_before = fold_.folded_groups();
            fold(&counts);
            if (fold_.folded_columns() != before || fold_.folded_groups() != matrix_before) {
                waiting.stop();
                backoff.reset();
                continue;
            }
            waiting.start();
            ++counts.polls;
            backoff.pause();
        }
        waiting.stop();
    }

    // Finds the earliest group in progress that may go on and that no other
    // thread runs, and runs it until it is done, has to wait, or has gone
    // ROUNDS rows while an earlier group may be waiting for a thread.
    // Whether anything moved.
    template <class Assemble>
    bool run_one(Assemble& assemble, std::vector<std::uint32_t>& slots, EliminationCounts& counts) {
        const std::size_t low = low_.load();
        const std::size_t end = std::min(next_group_.load(), groups_);
        // The lowest frontier of the groups before g, as the scan goes.
        std::size_t earlier = slots_;
        for (std::size_t g = low; g < end;
             earlier = std::min<std::size_t>(earlier, frontier_[g++].row.load(std::memory_order_acquire))) {
            Seat& seat = seats_[g % GROUP_WINDOW];
            if (seat.state.load(std::memory_order_acquire) != Seat::IDLE ||
                seat.index.load(std::memory_order_relaxed) != g)
                continue;
            const std::uint32_t waits_at = seat.waits_at.load(std::memory_order_relaxed);
            if (waits_at == LOADING) {
                if (!fold_.has_room(g)) continue;
            } else if (waits_at != READY && earlier <= waits_at &&
                       store_.at(waits_at, std::memory_order_relaxed) == NONE) {
                continue;
            }
            std::uint8_t idle = Seat::IDLE;
            if (!seat.state.compare_exchange_strong(idle, Seat::RUNNING, std::memory_order_acquire)) continue;
            if (seat.index.load(std::memory_order_relaxed) != g) {  // finished and taken again meanwhile
                seat.state.store(Seat::IDLE, std::memory_order_release);
                continue;
            }
            return run(seat, assemble, slots, counts);
        }
        return false;
    }

    // Runs the group of a seat that this thread has taken; gives it back or,
    // once the group is done, frees the seat.
    template <class Assemble>
    bool run(Seat& seat, Assemble& assemble, std::vector<std::uint32_t>& slots, EliminationCounts& counts) {
        Group& group = *seat.group;
        const std::size_t g = group.index;
        bool moved = false;
        if (!group.loaded) moved = group.loaded = load(group, assemble, slots);
        Step step = Step::blocked;
        if (group.loaded) {
            // The earliest group goes on while it can: nothing is before it.
            do {
                step = reduce(group, counts, moved);
            } while (step == Step::more && low_.load() == g);
            flush(group, counts);
        }
        if (step != Step::done) {
            seat.waits_at.store(!group.loaded           ? LOADING
                                : step == Step::blocked ? group.waits_at
                                                        : READY,
                                std::memory_order_relaxed);
            seat.state.store(Seat::IDLE, std::memory_order_release);
            return moved;
        }
        // Done: the accumulators go back before the frontier says so, so that
        // the seat is free once the window moves past the group.
        {
            std::lock_guard<std::mutex> hold(spare_lock_);
            spare_.push_back(std::move(seat.group));
        }
        seat.index.store(NO_GROUP, std::memory_order_relaxed);
        seat.state.store(Seat::EMPTY, std::memory_order_release);
        in_flight_.fetch_sub(1);
        frontier_[g].row.store(static_cast<std::uint32_t>(slots_), std::memory_order_release);
        done_.fetch_add(1);
        advance_low();
        // The fingerprints are folded by threads that have to wait anyway,
        // unless they lag far behind (the pivots they hold back take
        // memory), as always on one thread.
        if (low_.load() * GROUP_COLUMNS > fold_.folded_columns() + FOLD_LAG) fold(&counts);
        return true;
    }

    // Claims the next group when the window and the accumulators allow it
    // (HELD_GROUPS per thread in the block); whether it did.
    bool claim() {
        std::size_t next = next_group_.load();
        if (next >= groups_ || next >= low_.load() + GROUP_WINDOW ||
            (next * GROUP_COLUMNS >= fold_.folded_columns() + FOLD_AHEAD && !MemoryReservation::plenty()))
            return false;
        std::size_t flying = in_flight_.load();
        do {
            if (flying >= HELD_GROUPS * inside_.load()) return false;
        } while (!in_flight_.compare_exchange_weak(flying, flying + 1));
        std::unique_ptr<Group> group;
        try {
            std::lock_guard<std::mutex> hold(spare_lock_);
            if (!spare_.empty()) {
                group = std::move(spare_.back());
                spare_.pop_back();
            }
            if (!group) {
                memory_.add(group_bytes());
                spare_.reserve(made_ + 1);
                group = std::make_unique<Group>(lane_stride<Acc>(slots_ + Arith::SPARE_CELLS));
                ++made_;
            }
        } catch (...) {
            in_flight_.fetch_sub(1);
            throw;
        }
        // The window only moves forward: a group below low_ + GROUP_WINDOW
        // stays below it, and its seat is free.
        while (next < groups_ && next < low_.load() + GROUP_WINDOW) {
            if (!next_group_.compare_exchange_weak(next, next + 1)) continue;
            const std::size_t g = next;
            group->index = g;
            group->loaded = false;
            // Its columns neither read nor make a pivot below their first
            // rows: a frontier from the start, so that the pivots below it
            // can be released.
            std::uint32_t lowest = static_cast<std::uint32_t>(slots_);
            for (std::size_t c = g * GROUP_COLUMNS; c < std::min(columns_, (g + 1) * GROUP_COLUMNS); ++c)
                lowest = std::min(lowest, first_slot_[c]);
            frontier_[g].row.store(lowest, std::memory_order_release);
            Seat& seat = seats_[g % GROUP_WINDOW];
            seat.group = std::move(group);
            seat.waits_at.store(LOADING, std::memory_order_relaxed);
            seat.index.store(g, std::memory_order_relaxed);
            seat.state.store(Seat::IDLE, std::memory_order_release);
            return true;
        }
        std::lock_guard<std::mutex> hold(spare_lock_);
        spare_.push_back(std::move(group));
        in_flight_.fetch_sub(1);
        return false;
    }

    // The lowest row at which a group before g may still make a pivot.
    std::size_t earlier_frontier(std::size_t g) const {
        std::size_t lowest = slots_;
        for (std::size_t h = low_.load(); h < g; ++h)
            lowest = std::min<std::size_t>(lowest, frontier_[h].row.load(std::memory_order_acquire));
        return lowest;
    }

    void advance_low() {
        std::size_t l = low_.load();
        while (l < groups_ && frontier_[l].row.load(std::memory_order_acquire) == slots_)
            if (low_.compare_exchange_weak(l, l + 1)) ++l;
    }

    // Reduces the columns of a group, for at most ROUNDS rows or until
    // it has to wait for an earlier group; moved tells whether anything was
    // done. The columns advance together through the rows: at each row,
    // every column with a nonzero value there is handled in column order.
    Step reduce(Group& group, EliminationCounts& counts, bool& moved) {
        const std::size_t g = group.index;
        Lane* lanes = group.lanes;
        for (unsigned round = 0; round < ROUNDS; ++round) {
            std::size_t row = std::numeric_limits<std::size_t>::max();
            for (std::size_t b = 0; b < group.count; ++b) {
                Lane& lane = lanes[b];
                if (!lane.active) continue;
                if (!lane.placed) {
                    const Place at = place(lane, group.batch);
                    if (at == Place::none) {
                        lane.active = false;  // dependent: its accumulator is clear again
                        fold_.column_done(lane.column, ColumnState::dependent);
                        --group.active;
                        moved = true;
                        continue;
                    }
                }
                row = std::min(row, lane.j);
            }
            if (group.active == 0) {
                flush(group, counts);
                return Step::done;
            }
            // Every lane's next row lies beyond the window: the batch's
            // additions there come first.
            if (group.batch.count > 0 && row >= group.batch.until) {
                flush(group, counts);
                continue;
            }
            frontier_[g].row.store(static_cast<std::uint32_t>(row), std::memory_order_release);
            // The lanes at row that find its pivot made, in one pass over it:
            // once a pivot is there, every later lane at row finds it.
            Lane* meeting[GROUP_COLUMNS];
            std::size_t met = 0;
            std::int32_t found = NONE;
            for (std::size_t b = 0; b < group.count; ++b) {
                Lane& lane = lanes[b];
                if (!lane.active || lane.j != row) continue;
                std::int32_t index = store_.at(row);
                if (index == NONE) {
                    // Only a column before this one can still make the pivot
                    // of this row: wait until none can or one has. The
                    // frontiers first, then the row: a pivot made there was
                    // published before its group moved past it.
                    // Frontiers only move up: a row below one known clear
                    // needs no new look.
                    if (row >= group.clear_below) group.clear_below = earlier_frontier(g);
                    if (group.clear_below <= row) {
                        ++counts.blocked;
                        if (frontier_[low_.load()].row.load(std::memory_order_relaxed) <= row)
                            ++counts.blocked_on_earliest;
                        group.waits_at = static_cast<std::uint32_t>(row);
                        flush(group, counts);
                        return Step::blocked;
                    }
                    index = store_.at(row);
                    if (index == NONE) {
                        if (lane.held) flush(group, counts);  // the pivot takes the whole column
                        store_.publish(arith_, lane.acc, lane.column, lane.j, lane.hi, lane.value, counts);
                        fold_.column_done(lane.column, ColumnState::pivot);
                        lane.active = false;
                        --group.active;
                        moved = true;
                        continue;
                    }
                }
                if (index == FREED) throw std::logic_error("a released pivot was reached");
                meeting[met++] = &lane;
                found = index;
            }
            if (met == 0) continue;
            static_assert(GROUP_COLUMNS <= RESIDUE_LANES, "a pass over a pivot is one kernel call");
            const Pivot<Piv>& pivot = store_.pivot(static_cast<std::size_t>(found));
            for (std::size_t l = 0; l < met; ++l) {
                Lane& lane = *meeting[l];
                lane.hi = std::max(lane.hi, row + pivot.span - 1);
                ++lane.j;
                lane.placed = false;
            }
            if constexpr (BATCH_SLOTS > 1)
                add_batched(group, meeting, met, row, pivot, counts);
            else
                arith_.apply(meeting, met, row, pivot.values.data(), pivot.runs.data(), pivot.runs.size());
            counts.pivot_applications += met;
            counts.applied_entries += met * pivot.length;
            ++counts.pivot_passes;
            counts.entries_by_lanes[std::min(met, EliminationCounts::COUNTED_LANES) - 1] += met * pivot.length;
            moved = true;
        }
        return Step::more;  // the batch may still hold pivots: run() flushes it before the group goes back
    }

    // Adds the pivot of row to the meeting lanes: all of it when it ends
    // within the batch's window, otherwise up to the window's end now and
    // the rest with the batch. Starts a batch at row when none is held, and
    // makes the batched pass first when the batch is full.
    void add_batched(Group& group, Lane* const* meeting, std::size_t met, std::size_t row, const Pivot<Piv>& pivot,
                     EliminationCounts& counts) {
        Batch& batch = group.batch;
        if (batch.count == BATCH_SLOTS) flush(group, counts);
        if (batch.count == 0) {
            batch.until = row + BATCH_WINDOW;
            batch.base = row;
        }
        const std::vector<std::uint32_t>& runs = pivot.runs;
        const std::size_t cut = batch.until - row;  // row < until: the lanes' rows are below it
        if (pivot.span <= cut) {
            arith_.apply(meeting, met, row, pivot.values.data(), runs.data(), runs.size());
            return;
        }
        // The runs up to the window's end, the one across it cut after the
        // first whole quantum past it; the last run reaches span > cut.
        std::uint32_t near[2 * BATCH_NEAR_RUNS];
        std::size_t words = 0;
        std::size_t r = 0;
        std::size_t values = 0;
        std::size_t skip = 0;
        while (runs[r] + runs[r + 1] <= cut && words + 2 < 2 * BATCH_NEAR_RUNS) {
            near[words++] = runs[r];
            near[words++] = runs[r + 1];
            values += runs[r + 1];
            r += 2;
        }
        if (runs[r] < cut) {
            skip = std::min<std::size_t>(runs[r + 1], (cut - runs[r] + RUN_QUANTUM - 1) / RUN_QUANTUM * RUN_QUANTUM);
            near[words++] = runs[r];
            near[words++] = static_cast<std::uint32_t>(skip);
            values += skip;
            if (skip == runs[r + 1]) {
                r += 2;
                skip = 0;
            }
        }
        if (r == runs.size()) {  // nothing left past the window after all
            arith_.apply(meeting, met, row, pivot.values.data(), runs.data(), runs.size());
            return;
        }
        if (words > 0) arith_.apply(meeting, met, row, pivot.values.data(), near, words);
        const std::size_t c = batch.count++;
        // The near part reaches the window's end unless its runs ran out of
        // room: then the window ends where the part beyond it starts.
        batch.until = std::min(batch.until, row + runs[r] + skip);
        batch.pivot[c] = &pivot;
        batch.row[c] = row;
        batch.far_run[c] = r;
        batch.far_skip[c] = skip;
        batch.near_values[c] = values;
        batch.lanes[c] = 0;
        for (std::size_t b = 0; b < GROUP_COLUMNS; ++b) batch.value[b][c] = 0;
        for (std::size_t l = 0; l < met; ++l) {
            Lane& lane = *meeting[l];
            const std::size_t b = static_cast<std::size_t>(&lane - group.lanes);
            batch.lanes[c] |= std::uint32_t{1} << b;
            batch.value[b][c] = lane.value;
            lane.held = true;
        }
        // The batch's pivots stay until it is flushed, whatever the frontier.
        if (c == 0) frontier_[group.index].hold.store(static_cast<std::uint32_t>(row), std::memory_order_relaxed);
    }

    // Adds what the batch holds beyond its window to its lanes, each lane's
    // cells moved once for all the pivots it takes.
    void flush(Group& group, EliminationCounts& counts) {
        if constexpr (BATCH_SLOTS > 1) {
            Batch& batch = group.batch;
            if (batch.count == 0) return;
            std::vector<std::uint32_t>& runs = batch.runs;
            runs.clear();
            std::size_t first[BATCH_SLOTS];
            ResiduePart parts[BATCH_SLOTS];
            for (std::size_t c = 0; c < batch.count; ++c) {
                const Pivot<Piv>& pivot = *batch.pivot[c];
                const std::size_t shift = batch.row[c] - batch.base;
                std::size_t r = batch.far_run[c];
                first[c] = runs.size();
                runs.push_back(static_cast<std::uint32_t>(pivot.runs[r] + batch.far_skip[c] + shift));
                runs.push_back(static_cast<std::uint32_t>(pivot.runs[r + 1] - batch.far_skip[c]));
                for (r += 2; r < pivot.runs.size(); r += 2) {
                    runs.push_back(static_cast<std::uint32_t>(pivot.runs[r] + shift));
                    runs.push_back(pivot.runs[r + 1]);
                }
                parts[c].packed = pivot.values.data() + batch.near_values[c] / Arith::VALUES_PER_PIV;
                parts[c].run_words = runs.size() - first[c];
            }
            for (std::size_t c = 0; c < batch.count; ++c) parts[c].runs = runs.data() + first[c];
            std::uint32_t all = 0;
            for (std::size_t c = 0; c < batch.count; ++c) all |= batch.lanes[c];
            Acc* accs[GROUP_COLUMNS];
            std::uint32_t values[GROUP_COLUMNS * BATCH_SLOTS];
            std::size_t lanes = 0;
            for (std::size_t b = 0; b < GROUP_COLUMNS; ++b) {
                if (((all >> b) & 1) == 0) continue;
                accs[lanes] = group.lanes[b].acc + batch.base;
                for (std::size_t c = 0; c < batch.count; ++c) values[lanes * batch.count + c] = batch.value[b][c];
                group.lanes[b].held = false;
                ++lanes;
            }
            arith_.apply_batch(accs, lanes, parts, batch.count, values);
            ++counts.batches;
            counts.batched_pivots += batch.count;
            for (std::size_t c = 0; c < batch.count; ++c)
                counts.batched_entries += static_cast<std::uint64_t>(std::popcount(batch.lanes[c])) *
                                          (batch.pivot[c]->length - batch.near_values[c]);
            batch.count = 0;
            frontier_[group.index].hold.store(NO_HOLD, std::memory_order_release);
        } else {
            (void)group;
            (void)counts;
        }
    }

    enum class Place { found, parked, none };

    // Moves lane.j to the next row whose value is nonzero mod p: found. A
    // lane the batch holds looks only below the batch's window: parked at
    // its end when nothing is there. None when no nonzero is left (every
    // cell up to hi is then zero).
    Place place(Lane& lane, const Batch& batch) const {
        const std::size_t hi = lane.held ? std::min(lane.hi, batch.until - 1) : lane.hi;
        if (arith_.next_nonzero(lane.acc, lane.j, hi, lane.value)) {
            lane.placed = true;
            return Place::found;
        }
        if (lane.held) {  // it takes a batched pivot past the window: lane.hi >= until
            lane.j = batch.until;
            return Place::parked;
        }
        return Place::none;
    }

    // Folds the fingerprints and releases the pivots no column can reach.
    void fold(EliminationCounts* counts = nullptr) {
        fold_.fold([this] { return reach(); }, inside_.load(std::memory_order_relaxed) >= FOLDER_THREADS, counts);
    }

    // The row below which no column still being reduced, or still to be
    // claimed, reads a pivot: the lowest frontier of the groups claimed and
    // not done, and the first slot of every column not yet claimed.
    std::size_t reach() const {
        const std::size_t claimed = std::min(next_group_.load(), groups_);
        std::size_t bound = suffix_min_[std::min(claimed * GROUP_COLUMNS, columns_)];
        for (std::size_t h = low_.load(); h < claimed; ++h) {
            bound = std::min<std::size_t>(bound, frontier_[h].row.load(std::memory_order_acquire));
            // Acquire: a batch's last reads of its pivots come before it
            // lets go of them (flush).
            bound = std::min<std::size_t>(bound, frontier_[h].hold.load(std::memory_order_acquire));
        }
        return bound;
    }

    Arith arith_;
    const RowNumbering& numbering_;
    std::size_t slots_;
    std::size_t columns_;
    std::size_t groups_;
    RankResult& result_;
    MemoryReservation& memory_;
    std::vector<std::uint32_t> first_slot_;
    std::vector<std::uint32_t> suffix_min_;

    PivotStore<Arith> store_;
    FingerprintFold<Arith> fold_;
    std::vector<Frontier> frontier_;  // by group
    std::atomic<std::size_t> next_group_{0};
    std::atomic<std::size_t> low_{0};                            // every group below it is done
    std::atomic<std::size_t> done_{0};                           // groups done
    std::atomic<std::size_t> inside_{0};                         // threads in work()
    std::atomic<std::size_t> in_flight_{0};                      // groups claimed and not done
    std::atomic<bool> folder_{false};                            // a thread keeps folding the fingerprints
    std::vector<Seat> seats_ = std::vector<Seat>(GROUP_WINDOW);  // groups in progress, by index modulo GROUP_WINDOW
    std::mutex spare_lock_;
    std::vector<std::unique_ptr<Group>> spare_;  // accumulators of done groups, room for all made
    std::size_t made_ = 0;                       // accumulators made (under spare_lock_)
    std::uint64_t finish_ns_ = 0;
};

}  // namespace fv
