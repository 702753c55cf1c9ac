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
#include "matrix/fast/elimination_counts.hpp"
#include "matrix/rank_result.hpp"
#include "model/context.hpp"
#include "runtime/crew.hpp"

namespace fv {

// Work figures of one fast run, for the benchmark.
struct FastRankStats {
    double assembly_seconds = 0;                  // the first pass: assembly for the row set (wall clock)
    double elimination_seconds = 0;               // the second: numbering, assembly, fingerprints, elimination
    std::uint64_t nonzeros = 0;                   // entries of the assembled columns
    std::uint64_t row_slots = 0;                  // numbered rows, including gaps inside a u run
    std::uint64_t stored_pivot_entries = 0;       // values kept in pivot segments at the end
    std::uint64_t peak_stored_pivot_entries = 0;  // the most kept at once
    std::uint64_t freed_pivots = 0;               // pivots released once no later column could use them
    std::uint64_t last_fold_ns = 0;               // folding what was left after every thread left
    EliminationCounts elimination;                // summed over the threads of the elimination
};

// Same contract as sparse_column_rank. Error "not enough memory for the
// blocks running at once..." (MemoryReservation::add) when the engines of this
// process would exceed fast_rank_memory_limit(), besides the errors of the
// column assembly. The threads: the calling one and, for a matrix of 64
// columns or more, those of crew that join its two passes (by default the
// calling thread's crew, the threads of its worker pool, runtime/crew.hpp);
// without a crew, or with a crew of one, the calling thread alone.
RankResult fast_column_rank(const Context& ctx, const std::vector<BasisVector>& vectors, Flavour flavour,
                            bool keep_pivots, FastRankStats* stats = nullptr, Crew* crew = current_crew());

}  // namespace fv
