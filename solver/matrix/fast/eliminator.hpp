// The eliminator of the fast engine: groups of consecutive columns reduced
// against pivot segments stored as dense runs, over rows numbered in key
// order, by any number of threads at once.
//
// Why the threads cannot change the result. The stored pivot column of
// column i with leading row L is the unique vector C_i + sum a_k P_k, over
// the pivots P_k of earlier columns whose rows lie below L, that vanishes on
// those rows: each P_k is zero below its own row and 1 at it, so the system
// for the a_k is triangular. It does not matter in which order, or on which
// thread, the additions are made, as long as column i (a) reduces at each
// row r it meets against the pivot of an earlier column at r, and (b) takes
// r as its own pivot row only when no earlier column will ever have its
// pivot there. Pivots are published per row once complete; each group of
// columns publishes a frontier, a row below which it will neither read nor
// make a pivot any more. A column that meets a row without a pivot takes it
// only when every earlier column of its group has passed that row and every
// earlier group's frontier lies beyond it; otherwise it waits. Within a
// group the columns advance together row by row in column order, so a pivot
// one makes serves the later ones at once; a group is run by one thread at a
// time, any thread, which takes it over with its lanes through its seat. So every column meets exactly the
// pivots it meets one column after the other. The fingerprints (matrix_hash,
// echelon_hash, pivot_hash), det_mod_p, rank and pivot_rows are folded in
// column order by whichever thread finds the next columns finished, and a
// pivot is released only after it is fingerprinted and once no column still
// to be reduced can reach its row.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include "arith/field.hpp"
#include "matrix/engine.hpp"
#include "matrix/fast/accumulators.hpp"
#include "matrix/fast/crew.hpp"
#include "matrix/fast/fast_rank.hpp"
#include "matrix/fast/kernels.hpp"
#include "matrix/fast/memory_budget.hpp"
#include "matrix/fast/row_numbering.hpp"
#include "matrix/fingerprint.hpp"

namespace fv {

// Columns reduced together, so that a pivot segment read from memory serves
// every column of the group that needs it.
inline constexpr std::size_t GROUP_COLUMNS = 8;

// Groups in progress at once, at most: bounds the frontiers a column looks
// at and the assembled columns kept for the matrix fingerprint.
inline constexpr std::size_t GROUP_WINDOW = 64;

// Groups in progress at once per thread in the block, at most: bounds the
// accumulators. Rows a thread reduces in a group before it looks whether an
// earlier one can go on.
inline constexpr std::size_t HELD_GROUPS = 4;
inline constexpr unsigned ROUNDS = 16;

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
    std::uint32_t leading = 0;         // the column's value at its pivot row before normalisation

    std::size_t bytes() const { return values.capacity() * sizeof(Piv) + runs.capacity() * sizeof(std::uint32_t); }
};

// Work figures one thread gathers; added up at the end, for the benchmark.
struct EliminationCounts {
    std::uint64_t pivot_applications = 0;
    std::uint64_t applied_entries = 0;
    std::uint64_t stored_nonzeros = 0;
    std::uint64_t created_entries = 0;
    // Where the threads' time goes, for the benchmark: the time a thread
    // found nothing to do (all its groups waiting, none to claim), the
    // number of such waits and of pauses in them, the time spent folding
    // fingerprints, and how often a column had to wait for an earlier
    // group, of which for the earliest unfinished one.
    std::uint64_t waiting_ns = 0;
    std::uint64_t longest_waiting_ns = 0;  // of one thread
    std::uint64_t waits = 0;
    std::uint64_t polls = 0;
    std::uint64_t fold_ns = 0;          // matrix_hash and echelon fingerprints together
    std::uint64_t echelon_fold_ns = 0;  // of which the echelon fingerprints
    std::uint64_t blocked = 0;
    std::uint64_t blocked_on_earliest = 0;

    EliminationCounts& operator+=(const EliminationCounts& other) {
        pivot_applications += other.pivot_applications;
        applied_entries += other.applied_entries;
        stored_nonzeros += other.stored_nonzeros;
        created_entries += other.created_entries;
        waiting_ns += other.waiting_ns;
        longest_waiting_ns = std::max(longest_waiting_ns, other.waiting_ns);
        waits += other.waits;
        polls += other.polls;
        fold_ns += other.fold_ns;
        echelon_fold_ns += other.echelon_fold_ns;
        blocked += other.blocked;
        blocked_on_earliest += other.blocked_on_earliest;
        return *this;
    }
};

// The elimination state of one matrix, shared by the threads that work on
// it. Arith is the accumulators' arithmetic (accumulators.hpp): Acc its
// cells, Piv the stored pivot values, below p.
template <class Arith>
class Eliminator {
public:
    using Acc = typename Arith::Acc;
    using Piv = typename Arith::Piv;

    // first_slot: each column's smallest slot (slots when empty).
    Eliminator(const RowNumbering& numbering, const std::vector<std::uint32_t>& first_slot, RankResult& result,
               bool keep_pivots, MemoryReservation& memory, bool count_stored)
        : arith_(static_cast<std::uint32_t>(MODULUS)),
          numbering_(numbering),
          slots_(numbering.slot_key.size()),
          columns_(first_slot.size()),
          groups_((columns_ + GROUP_COLUMNS - 1) / GROUP_COLUMNS),
          result_(result),
          keep_pivots_(keep_pivots),
          memory_(memory),
          count_stored_(count_stored),
          pivot_at_(slots_),
          pivots_(columns_),
          finished_(columns_),
          frontier_(groups_),
          ring_(GROUP_WINDOW) {
        if (slots_ >= RowNumbering::NO_SLOT) throw std::runtime_error("too many rows for one block");
        for (auto& at : pivot_at_) at.store(NONE, std::memory_order_relaxed);
        for (auto& f : finished_) f.store(PENDING, std::memory_order_relaxed);
        for (auto& f : frontier_) f.row.store(0, std::memory_order_relaxed);
        for (auto& slot : ring_) {
            slot.keys.resize(GROUP_COLUMNS);
            slot.values.resize(GROUP_COLUMNS);
        }
        // The first slot of every later column: pivots below it are dead.
        first_slot_ = first_slot;
        suffix_min_.assign(columns_ + 1, static_cast<std::uint32_t>(slots_));
        for (std::size_t i = columns_; i-- > 0;) suffix_min_[i] = std::min(suffix_min_[i + 1], first_slot[i]);
    }

    // Bytes of the shared state, beside the pivots.
    std::size_t shared_bytes() const {
        return slots_ * sizeof(std::int32_t) + columns_ * (sizeof(Pivot<Piv>) + 8) + groups_ * sizeof(Frontier) +
               arith_.bytes();
    }
    // Bytes one group's accumulators take.
    std::size_t group_bytes() const {
        return GROUP_COLUMNS * lane_stride<Acc>(slots_ + Arith::SPARE_CELLS) * sizeof(Acc);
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
            // The fingerprints are one chain in column order that no thread
            // can share: whoever finds it waiting for a thread takes it
            // first, so that it keeps pace and releases the pivots early.
            fold_fingerprints(&counts);
            if (run_one(assemble, slots, counts)) {
                waiting.stop();
                backoff.reset();
                continue;
            }
            if (claim()) continue;
            if (next_group_.load() >= groups_) {
                const std::size_t unfinished = groups_ - done_.load();
                std::size_t inside = inside_.load();
                if (unfinished < inside && inside_.compare_exchange_strong(inside, inside - 1)) {
                    leave.left = true;
                    break;
                }
            }
            fold_fingerprints(&counts);
            waiting.start();
            ++counts.polls;
            backoff.pause();
        }
        waiting.stop();
        if (stop.load()) throw std::runtime_error("elimination stopped");
    }

    // After every thread has left: folds what is left into the result.
    void finish() {
        const std::uint64_t start = now_ns();
        fold_fingerprints();
        finish_ns_ = now_ns() - start;
        spare_.clear();
        memory_.release(group_bytes() * made_);
        made_ = 0;
        if (matrix_cursor_.load() != groups_ || echelon_cursor_ != columns_)
            throw std::logic_error("columns left unreduced");
        result_.rows = slots_;
    }

    // Work left, roughly: the rows of the columns not yet done.
    double work_left() const {
        return static_cast<double>(groups_ - done_.load()) * static_cast<double>(GROUP_COLUMNS * slots_);
    }

    std::uint64_t peak_stored() const { return peak_stored_.load(); }
    std::uint64_t stored() const { return stored_.load(); }
    std::uint64_t freed() const { return freed_; }
    // The time finish() took: the fingerprints left when every thread had left.
    std::uint64_t finish_ns() const { return finish_ns_; }

private:
    static constexpr std::int32_t NONE = -1;
    static constexpr std::int32_t FREED = -2;
    static constexpr std::uint8_t PENDING = 0, DEPENDENT = 1, PIVOT = 2;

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
    };

    struct alignas(64) Frontier {
        std::atomic<std::uint32_t> row{0};  // 0 until the group starts; slots_ once it is done
    };

    // The assembled columns of one group, kept until the matrix fingerprint
    // has taken them.
    struct AssembledGroup {
        std::atomic<std::size_t> group{0};  // the group's index + 1 while waiting to be fingerprinted
        std::size_t count = 0;
        std::vector<std::vector<std::uint64_t>> keys;
        std::vector<std::vector<std::uint32_t>> values;
    };

    // One group of consecutive columns in progress: its lanes and
    // their accumulators.
    struct Group {
        // stride: cells from one lane's accumulator to the next.
        explicit Group(std::size_t stride) : cells(GROUP_COLUMNS * stride, Acc{0}) {
            for (std::size_t b = 0; b < GROUP_COLUMNS; ++b) lanes[b].acc = cells.data() + b * stride;
        }
        std::size_t index = 0;
        std::size_t count = 0;
        std::size_t active = 0;
        bool loaded = false;
        std::uint32_t waits_at = 0;  // the row it had to stop at
        std::size_t clear_below = 0;  // every earlier group was known past this row
        std::vector<Acc> cells;  // the lanes' accumulators, one block
        Lane lanes[GROUP_COLUMNS];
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

    static std::uint64_t now_ns() {
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                              std::chrono::steady_clock::now().time_since_epoch())
                                              .count());
    }

    // Times the stretches in which a thread has nothing to do; the clock is
    // read only where one starts or ends.
    class WaitClock {
    public:
        explicit WaitClock(EliminationCounts& counts) : counts_(counts) {}
        void start() {
            if (since_ != 0) return;
            since_ = now_ns();
            ++counts_.waits;
        }
        void stop() {
            if (since_ == 0) return;
            counts_.waiting_ns += now_ns() - since_;
            since_ = 0;
        }

    private:
        EliminationCounts& counts_;
        std::uint64_t since_ = 0;
    };

    // Times one fold under its lock.
    class FoldClock {
    public:
        FoldClock(EliminationCounts* counts, bool echelon = false)
            : counts_(counts), echelon_(echelon), start_(counts ? now_ns() : 0) {}
        ~FoldClock() {
            if (counts_ == nullptr) return;
            const std::uint64_t took = now_ns() - start_;
            counts_->fold_ns += took;
            if (echelon_) counts_->echelon_fold_ns += took;
        }
        FoldClock(const FoldClock&) = delete;
        FoldClock& operator=(const FoldClock&) = delete;

    private:
        EliminationCounts* counts_;
        bool echelon_;
        std::uint64_t start_;
    };

    // Assembles the group's columns into its lanes, once the matrix
    // fingerprint has taken the columns kept in its place of the ring.
    template <class Assemble>
    bool load(Group& group, Assemble& assemble, std::vector<std::uint32_t>& slots) {
        const std::size_t g = group.index;
        if (matrix_cursor_.load() + GROUP_WINDOW <= g) return false;
        const std::size_t first = g * GROUP_COLUMNS;
        group.count = std::min(GROUP_COLUMNS, columns_ - first);
        group.active = 0;
        AssembledGroup& assembled = ring_[g % GROUP_WINDOW];
        for (std::size_t b = 0; b < group.count; ++b) {
            assemble(first + b, assembled.keys[b], assembled.values[b]);
            numbering_.slots(assembled.keys[b], slots);
            Lane& lane = group.lanes[b];
            lane.column = first + b;
            lane.active = !slots.empty();
            if (!lane.active) {
                finished_[lane.column].store(DEPENDENT, std::memory_order_release);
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
        }
        assembled.count = group.count;
        assembled.group.store(g + 1, std::memory_order_release);
        return true;
    }

    // Folds the fingerprints as the columns finish, while the block has
    // threads enough and groups to claim.
    void keep_folding(const std::atomic<bool>& stop, EliminationCounts& counts) {
        Backoff backoff;
        WaitClock waiting(counts);
        while (!stop.load(std::memory_order_relaxed) && inside_.load(std::memory_order_relaxed) >= FOLDER_THREADS &&
               next_group_.load() < groups_) {
            const std::size_t before = echelon_next_.load(std::memory_order_relaxed);
            const std::size_t matrix_before = matrix_cursor_.load();
            fold_fingerprints(&counts);
            if (echelon_next_.load(std::memory_order_relaxed) != before || matrix_cursor_.load() != matrix_before) {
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
        for (std::size_t g = low; g < end; earlier = std::min<std::size_t>(earlier, frontier_[g++].row.load(std::memory_order_acquire))) {
            Seat& seat = seats_[g % GROUP_WINDOW];
            if (seat.state.load(std::memory_order_acquire) != Seat::IDLE || seat.index.load(std::memory_order_relaxed) != g)
                continue;
            const std::uint32_t waits_at = seat.waits_at.load(std::memory_order_relaxed);
            if (waits_at == LOADING) {
                if (matrix_cursor_.load() + GROUP_WINDOW <= g) continue;
            } else if (waits_at != READY && earlier <= waits_at &&
                       pivot_at_[waits_at].load(std::memory_order_relaxed) == NONE) {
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
        }
        if (step != Step::done) {
            seat.waits_at.store(!group.loaded ? LOADING : step == Step::blocked ? group.waits_at : READY,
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
        if (low_.load() * GROUP_COLUMNS > echelon_next_.load() + FOLD_LAG) fold_fingerprints(&counts);
        return true;
    }

    // Claims the next group when the window and the accumulators allow it
    // (HELD_GROUPS per thread in the block); whether it did.
    bool claim() {
        std::size_t next = next_group_.load();
        if (next >= groups_ || next >= low_.load() + GROUP_WINDOW ||
            (next * GROUP_COLUMNS >= echelon_next_.load(std::memory_order_relaxed) + FOLD_AHEAD &&
             !MemoryReservation::plenty()))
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
                if (!lane.placed && !place(lane)) {
                    lane.active = false;  // dependent: its accumulator is clear again
                    finished_[lane.column].store(DEPENDENT, std::memory_order_release);
                    --group.active;
                    moved = true;
                    continue;
                }
                row = std::min(row, lane.j);
            }
            if (group.active == 0) return Step::done;
            frontier_[g].row.store(static_cast<std::uint32_t>(row), std::memory_order_release);
            // The lanes at row that find its pivot made, in one pass over it:
            // once a pivot is there, every later lane at row finds it.
            Lane* meeting[GROUP_COLUMNS];
            std::size_t met = 0;
            std::int32_t found = NONE;
            for (std::size_t b = 0; b < group.count; ++b) {
                Lane& lane = lanes[b];
                if (!lane.active || lane.j != row) continue;
                std::int32_t index = pivot_at_[row].load(std::memory_order_acquire);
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
                        if (frontier_[low_.load()].row.load(std::memory_order_relaxed) <= row) ++counts.blocked_on_earliest;
                        group.waits_at = static_cast<std::uint32_t>(row);
                        return Step::blocked;
                    }
                    index = pivot_at_[row].load(std::memory_order_acquire);
                    if (index == NONE) {
                        new_pivot(lane, counts);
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
            const Pivot<Piv>& pivot = pivots_[static_cast<std::size_t>(found)];
            for (std::size_t l = 0; l < met; ++l) {
                Lane& lane = *meeting[l];
                lane.hi = std::max(lane.hi, row + pivot.span - 1);
                ++lane.j;
                lane.placed = false;
            }
            arith_.apply(meeting, met, row, pivot.values.data(), pivot.runs.data(), pivot.runs.size());
            counts.pivot_applications += met;
            counts.applied_entries += met * pivot.values.size();
            moved = true;
        }
        return Step::more;
    }

    // Moves lane.j to the next row whose value is nonzero mod p; false when
    // none is left (every cell up to hi is then zero).
    bool place(Lane& lane) const {
        if (!arith_.next_nonzero(lane.acc, lane.j, lane.hi, lane.value)) return false;
        lane.placed = true;
        return true;
    }

    // The bits set in a mask of RUN_QUANTUM bits, without the library call
    // that a popcount becomes on processors not known to have one.
    static std::size_t ones(std::uint32_t x) {
        x = x - ((x >> 1) & 0x55555555u);
        x = (x & 0x33333333u) + ((x >> 2) & 0x33333333u);
        x = (x + (x >> 4)) & 0x0f0f0f0fu;
        return static_cast<std::size_t>((x * 0x01010101u) >> 24);
    }

    static std::size_t padded(std::size_t n) { return (n + RUN_QUANTUM - 1) / RUN_QUANTUM * RUN_QUANTUM; }

    // Makes the lane's column the pivot of its row, normalised, publishes
    // it, and clears the lane's accumulator.
    void new_pivot(Lane& lane, EliminationCounts& counts) {
        Acc* acc = lane.acc;
        const std::size_t j = lane.j;
        const std::size_t hi = lane.hi;
        const std::uint32_t v = lane.value;
        arith_.normalise(acc, j, hi, static_cast<std::uint32_t>(invm(static_cast<int>(v))));

        // The runs between long zero gaps, and the number of nonzero values.
        Pivot<Piv>& pivot = pivots_[lane.column];
        std::size_t nonzero = 0;
        std::size_t run_start = 0;
        std::size_t last = 0;  // offset of the last nonzero seen
        // Block by block, from a mask of the block's nonzero cells: a gap
        // inside a block is shorter than RUN_GAP, so runs split only between
        // blocks. The cells past hi are zero, the spare ones included.
        static_assert(RUN_QUANTUM <= RUN_GAP && RUN_QUANTUM <= 32);
        for (std::size_t block = j; block <= hi; block += RUN_QUANTUM) {
            const std::uint32_t mask = Arith::nonzero_mask(acc + block);
            if (mask == 0) continue;
            const std::size_t first_offset = block - j + static_cast<std::size_t>(__builtin_ctz(mask));
            if (nonzero > 0 && first_offset - last > RUN_GAP) {
                pivot.runs.push_back(static_cast<std::uint32_t>(run_start));
                pivot.runs.push_back(static_cast<std::uint32_t>(padded(last + 1 - run_start)));
                run_start = first_offset;
            }
            last = block - j + 31 - static_cast<std::size_t>(__builtin_clz(mask));
            nonzero += ones(mask);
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
            Arith::store(acc + j + pivot.runs[r], pivot.runs[r + 1], to);
            to += pivot.runs[r + 1];
        }
        std::fill(acc + j, acc + hi + 1, Acc{0});
        memory_.add(pivot.bytes());

        pivot.row = j;
        pivot.nonzero = nonzero;
        pivot.leading = v;
        counts.stored_nonzeros += nonzero;
        counts.created_entries += length;
        if (count_stored_) {
            const std::uint64_t now = stored_.fetch_add(length) + length;
            std::uint64_t peak = peak_stored_.load();
            while (now > peak && !peak_stored_.compare_exchange_weak(peak, now)) {
            }
        }
        pivot_at_[j].store(static_cast<std::int32_t>(lane.column), std::memory_order_release);
        finished_[lane.column].store(PIVOT, std::memory_order_release);
    }

    // Folds every finished group and column that is next in column order
    // into the fingerprints, by whichever thread gets there first, and
    // releases the pivots that no column can reach any more.
    void fold_fingerprints(EliminationCounts* counts = nullptr) {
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
                const std::uint8_t state = finished_[echelon_cursor_].load(std::memory_order_acquire);
                if (state == PENDING) break;
                if (state == PIVOT) record_pivot(pivots_[echelon_cursor_]);
                ++echelon_cursor_;
            }
            echelon_next_.store(echelon_cursor_, std::memory_order_relaxed);
            release_dead();
        }
    }

    // Whether the next column to fold into the echelon fingerprint is done.
    bool echelon_ready() const {
        const std::size_t c = echelon_next_.load(std::memory_order_relaxed);
        return c < columns_ && finished_[c].load(std::memory_order_acquire) != PENDING;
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

    // Releases the fingerprinted pivots of the rows that no column still
    // being reduced, or still to be claimed, can reach.
    void release_dead() {
        const std::size_t claimed = std::min(next_group_.load(), groups_);
        std::size_t bound = suffix_min_[std::min(claimed * GROUP_COLUMNS, columns_)];
        for (std::size_t h = low_.load(); h < claimed; ++h)
            bound = std::min<std::size_t>(bound, frontier_[h].row.load(std::memory_order_acquire));
        for (; released_up_to_ < bound; ++released_up_to_) {
            const std::int32_t index = pivot_at_[released_up_to_].load(std::memory_order_acquire);
            if (index < 0) continue;
            if (static_cast<std::size_t>(index) >= echelon_cursor_) break;  // not fingerprinted yet
            Pivot<Piv>& pivot = pivots_[static_cast<std::size_t>(index)];
            if (count_stored_) stored_.fetch_sub(pivot.values.size());
            memory_.release(pivot.bytes());
            pivot.values = std::vector<Piv>{};
            pivot.runs = std::vector<std::uint32_t>{};
            pivot_at_[released_up_to_].store(FREED, std::memory_order_relaxed);
            ++freed_;
        }
    }

    Arith arith_;
    const RowNumbering& numbering_;
    std::size_t slots_;
    std::size_t columns_;
    std::size_t groups_;
    RankResult& result_;
    bool keep_pivots_;
    MemoryReservation& memory_;
    bool count_stored_;
    std::vector<std::uint32_t> first_slot_;
    std::vector<std::uint32_t> suffix_min_;

    std::vector<std::atomic<std::int32_t>> pivot_at_;  // row -> the column whose pivot it is
    std::vector<Pivot<Piv>> pivots_;                   // by column; written once before published
    std::vector<std::atomic<std::uint8_t>> finished_;  // by column: PENDING until reduced
    std::vector<Frontier> frontier_;                   // by group
    std::vector<AssembledGroup> ring_;                 // by group modulo GROUP_WINDOW
    std::atomic<std::size_t> next_group_{0};
    std::atomic<std::size_t> low_{0};  // every group below it is done
    std::atomic<std::size_t> done_{0};  // groups done
    std::atomic<std::size_t> inside_{0};  // threads in work()
    std::atomic<std::size_t> in_flight_{0};  // groups claimed and not done
    std::atomic<bool> folder_{false};        // a thread keeps folding the fingerprints
    std::vector<Seat> seats_ = std::vector<Seat>(GROUP_WINDOW);  // groups in progress, by index modulo GROUP_WINDOW
    std::mutex spare_lock_;
    std::vector<std::unique_ptr<Group>> spare_;  // accumulators of done groups, room for all made
    std::size_t made_ = 0;                   // accumulators made (under spare_lock_)

    std::mutex matrix_lock_;                  // held while folding matrix_hash
    std::atomic<std::size_t> matrix_cursor_{0};  // groups folded into matrix_hash
    std::mutex echelon_lock_;                 // held while folding the pivots and releasing them
    std::size_t echelon_cursor_ = 0;          // columns folded
    std::atomic<std::size_t> echelon_next_{0};  // a copy of it for threads without the lock
    std::size_t released_up_to_ = 0;
    std::uint64_t freed_ = 0;
    std::uint64_t finish_ns_ = 0;
    std::atomic<std::uint64_t> stored_{0};
    std::atomic<std::uint64_t> peak_stored_{0};
};

}  // namespace fv
