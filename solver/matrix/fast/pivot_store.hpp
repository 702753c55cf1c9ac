// The pivot store of the fast eliminator: the stored pivot columns, by
// column, and which column's pivot each row holds.
//
// What it guarantees. A pivot is published at its row only once it is
// complete: a thread that finds a column at the row (an acquire load) reads
// the whole pivot. A row holds at most one pivot, from its publication until
// it is released, and a released row is marked as such, so that reaching it
// is an error rather than a silent zero. release() frees only what its
// caller allows: the rows below a bound that no column still to be reduced
// can reach, and the columns already fingerprinted; the scheduler knows the
// first, the fingerprint fold the second.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "arith/field.hpp"
#include "matrix/fast/elimination_counts.hpp"
#include "matrix/fast/kernels.hpp"
#include "runtime/memory_budget.hpp"

namespace fv {

// Zero gaps longer than this split a pivot segment into separate runs: a
// shorter gap costs less to add than a run boundary does.
inline constexpr std::size_t RUN_GAP = 64;

// One stored pivot column: the normalised values from its pivot row to its
// last nonzero, kept as dense runs; long zero gaps are left out.
template <class Piv>
struct Pivot {
    std::vector<Piv> values;          // the runs back to back, as the arithmetic stores them (Arith::store)
    std::vector<std::uint32_t> runs;  // (offset from the pivot row, length) pairs
    std::size_t span = 0;             // offset of the last value + 1
    std::size_t row = 0;              // the pivot row (slot)
    std::uint64_t nonzero = 0;        // nonzero values among them
    std::size_t length = 0;           // values in the runs, zeros included
    std::uint32_t leading = 0;        // the column's value at its pivot row before normalisation

    std::size_t bytes() const { return values.capacity() * sizeof(Piv) + runs.capacity() * sizeof(std::uint32_t); }
};

// The pivots of one matrix of `columns` columns over `slots` rows. Arith is
// the accumulators' arithmetic (accumulators.hpp). Every byte a pivot takes
// is added to memory while it is kept.
template <class Arith>
class PivotStore {
public:
    using Acc = typename Arith::Acc;
    using Piv = typename Arith::Piv;

    // What at() says of a row without a pivot, and of one whose pivot is released.
    static constexpr std::int32_t NONE = -1;
    static constexpr std::int32_t FREED = -2;

    // count_stored: keep stored() and peak_stored() (the benchmark's figures).
    PivotStore(std::size_t slots, std::size_t columns, MemoryReservation& memory, bool count_stored)
        : memory_(memory), count_stored_(count_stored), pivot_at_(slots), pivots_(columns) {
        for (auto& at : pivot_at_) at.store(NONE, std::memory_order_relaxed);
    }

    // The column whose pivot row is `row`, NONE or FREED.
    std::int32_t at(std::size_t row, std::memory_order order = std::memory_order_acquire) const {
        return pivot_at_[row].load(order);
    }
    // The pivot of a column that at() has named.
    const Pivot<Piv>& pivot(std::size_t column) const { return pivots_[column]; }

    // Makes the column in acc the pivot of row j: its value there is v (not
    // zero), nothing is below j or beyond hi. Normalises it, stores it as
    // runs, clears acc from j to hi and publishes it at j.
    void publish(const Arith& arith, Acc* acc, std::size_t column, std::size_t j, std::size_t hi, std::uint32_t v,
                 EliminationCounts& counts) {
        arith.normalise(acc, j, hi, static_cast<std::uint32_t>(invm(static_cast<int>(v))));

        // The runs between long zero gaps, and the number of nonzero values.
        Pivot<Piv>& pivot = pivots_[column];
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
        pivot.values.resize(length / Arith::VALUES_PER_PIV);
        pivot.runs.shrink_to_fit();
        Piv* to = pivot.values.data();
        for (std::size_t r = 0; r < pivot.runs.size(); r += 2) {
            Arith::store(acc + j + pivot.runs[r], pivot.runs[r + 1], to);
            to += pivot.runs[r + 1] / Arith::VALUES_PER_PIV;
        }
        std::fill(acc + j, acc + hi + 1, Acc{0});
        memory_.add(pivot.bytes());

        pivot.row = j;
        pivot.nonzero = nonzero;
        pivot.length = length;
        pivot.leading = v;
        counts.stored_nonzeros += nonzero;
        counts.created_entries += length;
        if (count_stored_) {
            const std::uint64_t now = stored_.fetch_add(length) + length;
            std::uint64_t peak = peak_stored_.load();
            while (now > peak && !peak_stored_.compare_exchange_weak(peak, now)) {
            }
        }
        pivot_at_[j].store(static_cast<std::int32_t>(column), std::memory_order_release);
    }

    // Releases, in row order from where the last call stopped, the pivots of
    // the rows below `below` whose columns fingerprinted(column) says the
    // fingerprints are done with; stops at the first pivot of another
    // column. One thread at a time.
    template <class Fingerprinted>
    void release(std::size_t below, Fingerprinted&& fingerprinted) {
        for (; released_up_to_ < below; ++released_up_to_) {
            const std::int32_t index = pivot_at_[released_up_to_].load(std::memory_order_acquire);
            if (index < 0) continue;
            if (!fingerprinted(static_cast<std::size_t>(index))) break;  // not fingerprinted yet
            Pivot<Piv>& pivot = pivots_[static_cast<std::size_t>(index)];
            if (count_stored_) stored_.fetch_sub(pivot.length);
            memory_.release(pivot.bytes());
            pivot.values = std::vector<Piv>{};
            pivot.runs = std::vector<std::uint32_t>{};
            pivot_at_[released_up_to_].store(FREED, std::memory_order_relaxed);
            ++freed_;
        }
    }

    // Bytes of the row and column tables, beside the pivots themselves.
    std::size_t bytes() const { return pivot_at_.size() * sizeof(std::int32_t) + pivots_.size() * sizeof(Pivot<Piv>); }
    // Pivot values kept now, and at most at once (count_stored only).
    std::uint64_t stored() const { return stored_.load(); }
    std::uint64_t peak_stored() const { return peak_stored_.load(); }
    // Pivots released.
    std::uint64_t freed() const { return freed_; }

private:
    // The bits set in a mask of RUN_QUANTUM bits, without the library call
    // that a popcount becomes on processors not known to have one.
    static std::size_t ones(std::uint32_t x) {
        x = x - ((x >> 1) & 0x55555555u);
        x = (x & 0x33333333u) + ((x >> 2) & 0x33333333u);
        x = (x + (x >> 4)) & 0x0f0f0f0fu;
        return static_cast<std::size_t>((x * 0x01010101u) >> 24);
    }

    static std::size_t padded(std::size_t n) { return (n + RUN_QUANTUM - 1) / RUN_QUANTUM * RUN_QUANTUM; }

    MemoryReservation& memory_;
    bool count_stored_;
    std::vector<std::atomic<std::int32_t>> pivot_at_;  // row -> the column whose pivot it is
    std::vector<Pivot<Piv>> pivots_;                   // by column; written once before published
    std::size_t released_up_to_ = 0;                   // rows below it are looked at by release()
    std::uint64_t freed_ = 0;
    std::atomic<std::uint64_t> stored_{0};
    std::atomic<std::uint64_t> peak_stored_{0};
};

}  // namespace fv
