// FLINT's dense rank over Z/pZ.
#include "external_rank.hpp"

#ifdef FV_BENCH_FLINT
#include <flint/nmod_mat.h>
#endif

#include <stdexcept>

namespace fvbench {

#ifdef FV_BENCH_FLINT
bool have_flint() { return true; }

// Transposing does not change the rank. The matrix is stored in full, so memory grows with columns
// times rows, however few entries are nonzero.
std::uint64_t flint_dense_rank(const SparseByColumns& matrix, std::uint32_t p) {
    // Our columns become FLINT's rows: a wide matrix eliminates faster here.
    nmod_mat_t a;
    // The new matrix starts out all zero, so only the stored entries need writing.
    nmod_mat_init(a, static_cast<slong>(matrix.columns()), static_cast<slong>(matrix.rows), p);
    for (std::uint64_t c = 0; c < matrix.columns(); ++c)
        for (std::uint64_t e = matrix.begin[c]; e < matrix.begin[c + 1]; ++e)
            nmod_mat_entry(a, static_cast<slong>(c), static_cast<slong>(matrix.row[e])) = matrix.value[e];
    const slong r = nmod_mat_rank(a);
    nmod_mat_clear(a);
    return static_cast<std::uint64_t>(r);
}
#else
bool have_flint() { return false; }

// Keeps the program linking without the library; main asks have_flint first and skips this engine.
std::uint64_t flint_dense_rank(const SparseByColumns&, std::uint32_t) {
    throw std::runtime_error("built without FLINT");
}
#endif

}  // namespace fvbench
