// The work figures of the fast eliminator, for the benchmark: what one
// thread counts as it goes, added up over the threads at the end, and the
// clocks that time its stretches. Nothing in a result depends on them.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace fv {

// Work figures one thread gathers; added up at the end.
struct EliminationCounts {
    std::uint64_t pivot_applications = 0;  // pivot columns added to a column being reduced
    std::uint64_t applied_entries = 0;     // stored values those additions went through
    std::uint64_t pivot_passes = 0;        // passes over a pivot, each adding it to one or more columns
    // applied_entries by the number of columns the pass served (1 ..
    // COUNTED_LANES, the last also counting more).
    static constexpr std::size_t COUNTED_LANES = 32;
    std::uint64_t entries_by_lanes[COUNTED_LANES] = {};
    // Of the echelon fingerprint: the segments its chain was split into,
    // and their pairs (the rest was folded one pair after the other).
    std::uint64_t chain_segments = 0;
    std::uint64_t chain_pairs = 0;
    // Batched passes, the pivots they added, and the applied entries they
    // made (the parts of the pivots past the batches' windows).
    std::uint64_t batches = 0;
    std::uint64_t batched_pivots = 0;
    std::uint64_t batched_entries = 0;
    std::uint64_t stored_nonzeros = 0;  // nonzero values among all pivot segments created
    std::uint64_t created_entries = 0;  // length of all pivot segments created
    // Where the threads' time goes: the time a thread found nothing to do
    // (all its groups waiting, none to claim), the number of such waits and
    // of pauses in them, the time spent folding fingerprints, and how often
    // a column had to wait for an earlier group, of which for the earliest
    // unfinished one.
    std::uint64_t waiting_ns = 0;
    std::uint64_t longest_waiting_ns = 0;  // of one thread
    std::uint64_t waits = 0;
    std::uint64_t polls = 0;
    std::uint64_t fold_ns = 0;          // matrix_hash and echelon fingerprints together
    std::uint64_t echelon_fold_ns = 0;  // of which the echelon fingerprints
    std::uint64_t blocked = 0;
    std::uint64_t blocked_on_earliest = 0;

    // Adds one thread's figures; longest_waiting_ns takes the longer wait.
    EliminationCounts& operator+=(const EliminationCounts& other) {
        pivot_applications += other.pivot_applications;
        applied_entries += other.applied_entries;
        pivot_passes += other.pivot_passes;
        for (std::size_t k = 0; k < COUNTED_LANES; ++k) entries_by_lanes[k] += other.entries_by_lanes[k];
        chain_segments += other.chain_segments;
        chain_pairs += other.chain_pairs;
        batches += other.batches;
        batched_pivots += other.batched_pivots;
        batched_entries += other.batched_entries;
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

// Nanoseconds of the steady clock.
inline std::uint64_t elimination_now_ns() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// Times the stretches in which a thread has nothing to do; the clock is
// read only where one starts or ends.
class WaitClock {
public:
    explicit WaitClock(EliminationCounts& counts) : counts_(counts) {}
    void start() {
        if (since_ != 0) return;
        since_ = elimination_now_ns();
        ++counts_.waits;
    }
    void stop() {
        if (since_ == 0) return;
        counts_.waiting_ns += elimination_now_ns() - since_;
        since_ = 0;
    }

private:
    EliminationCounts& counts_;
    std::uint64_t since_ = 0;
};

// Times one fold of the fingerprints; counts nothing without counts.
class FoldClock {
public:
    FoldClock(EliminationCounts* counts, bool echelon = false)
        : counts_(counts), echelon_(echelon), start_(counts ? elimination_now_ns() : 0) {}
    ~FoldClock() {
        if (counts_ == nullptr) return;
        const std::uint64_t took = elimination_now_ns() - start_;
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

}  // namespace fv
