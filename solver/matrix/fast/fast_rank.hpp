// The fast rank engine: the same RankResult as sparse_column_rank (every count,
// det_mod_p, pivot row and fingerprint; only seconds differs), by dense row
// numbering, a forward-scanned dense accumulator and dense-segment pivots.
//
// Why it gives the same numbers: the reference reduces a column by always
// cancelling its smallest key with the pivot stored there, and a pivot column
// has no entry below its pivot row, so the keys it visits only increase; a
// forward scan over rows numbered in key order visits them in the same order
// with the same arithmetic. The stored pivot column of column i is therefore
// the same vector (column i plus earlier pivot columns with smaller pivot rows,
// zero below its own pivot row, never reduced above it), and it is hashed in
// ascending key order with the original keys, as the reference does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "basis/atom.hpp"
#include "matrix/engine.hpp"
#include "model/context.hpp"

namespace fv {

// Work figures of one fast run, for the benchmark.
struct FastRankStats {
    double assembly_seconds = 0;     // the first pass: assembly for the row set (wall clock)
    double elimination_seconds = 0;  // the second: numbering, assembly, fingerprints, elimination
    std::uint64_t nonzeros = 0;      // entries of the assembled columns
    std::uint64_t row_slots = 0;     // numbered rows, including gaps inside a u run
    std::uint64_t stored_pivot_entries = 0;       // values kept in pivot segments at the end
    std::uint64_t peak_stored_pivot_entries = 0;  // the most kept at once
    std::uint64_t freed_pivots = 0;  // pivots released once no later column could use them
    std::uint64_t pivot_applications = 0;  // pivot columns added to a column being reduced
    std::uint64_t applied_entries = 0;     // stored values those additions went through
    std::uint64_t stored_nonzeros = 0;     // nonzero values among all pivot segments created
    std::uint64_t created_entries = 0;     // length of all pivot segments created
    // Where the threads of the elimination spend their time (summed over them).
    double waiting_seconds = 0;          // with nothing to do
    double longest_waiting_seconds = 0;  // of one thread
    double fold_seconds = 0;             // folding fingerprints
    double echelon_fold_seconds = 0;     // of which the echelon ones
    double last_fold_seconds = 0;        // folding what was left after every thread left
    std::uint64_t waits = 0;             // stretches with nothing to do
    std::uint64_t polls = 0;             // pauses in them
    std::uint64_t blocked = 0;           // a column waited for an earlier group
    std::uint64_t blocked_on_earliest = 0;  // ... for the earliest unfinished one
};

// Same contract as sparse_column_rank. Error "not enough memory for the
// blocks running at once..." (MemoryReservation::add) when the engines of this
// process would exceed fast_rank_memory_limit(), besides the errors of the
// column assembly.
RankResult fast_column_rank(const Context& ctx, const std::vector<BasisVector>& vectors, Flavour flavour, bool keep_pivots,
                            FastRankStats* stats = nullptr);

}  // namespace fv
