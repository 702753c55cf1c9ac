// The matrix of a block rebuilt with the cross-check's plain column assembly,
// column by column, keeping only the entries on the pivot rows: the square
// that the determinant is taken of, and the counts and matrix_hash of the
// whole matrix folded on the way. The whole matrix is never held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "basis/atom.hpp"
#include "model/context.hpp"
#include "square_sink.hpp"

namespace fvcross {

struct RebuiltMatrix {
    std::uint64_t columns = 0;
    std::uint64_t rows = 0;      // distinct row keys of the whole matrix
    std::uint64_t nonzeros = 0;  // of the whole matrix
    std::uint64_t square_nonzeros = 0;
    std::uint64_t matrix_hash = 0;  // as the solver's rank engines fold it
    std::vector<bool> row_found;    // per square row: some column has an entry there
};

// Builds column i of the matrix as fv::build_column(ctx, vectors[i], full)
// does, through ColumnImages (the Context must hold the full templates), on
// `threads` threads, and
// puts every entry whose key is square_rows[r] at (r, i). matrix_hash covers
// every column in order: its index, its entry count, each key and value.
// Errors of the column assembly propagate.
RebuiltMatrix rebuild_square(const fv::Context& ctx, const std::vector<fv::BasisVector>& vectors,
                             const std::vector<std::uint64_t>& square_rows, int threads, SquareSink& sink);

}  // namespace fvcross
