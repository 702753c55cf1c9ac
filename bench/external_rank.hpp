// Ranks of one assembled matrix by outside libraries, for the benchmark only.
// The matrix is given by columns: column c holds the rows rows[begin[c] ..
// begin[c+1]) in ascending order with values in 1 .. p-1.
#pragma once

#include <cstdint>
#include <vector>

namespace fvbench {

struct SparseByColumns {
    std::uint64_t rows = 0;
    std::vector<std::uint64_t> begin;  // columns + 1 offsets
    std::vector<std::uint32_t> row;
    std::vector<std::uint32_t> value;
    std::uint64_t columns() const { return begin.empty() ? 0 : begin.size() - 1; }
};

// True when the program was built with the library.
bool have_linbox();
bool have_flint();

// Rank over F_p by LinBox's sparse elimination (the matrix is copied in).
std::uint64_t linbox_sparse_rank(const SparseByColumns& matrix, std::uint32_t p);

// Rank over F_p by FLINT's dense nmod_mat_rank on the transposed (wide) matrix.
std::uint64_t flint_dense_rank(const SparseByColumns& matrix, std::uint32_t p);

}  // namespace fvbench
