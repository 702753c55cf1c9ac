// LinBox's sparse elimination, kept in one file: its templates are slow to compile.
#include "external_rank.hpp"

#ifdef FV_BENCH_LINBOX
#include <givaro/modular.h>
#include <linbox/matrix/sparse-matrix.h>
#include <linbox/solutions/rank.h>
#endif

#include <stdexcept>

namespace fvbench {

#ifdef FV_BENCH_LINBOX
bool have_linbox() { return true; }

std::uint64_t linbox_sparse_rank(const SparseByColumns& matrix, std::uint32_t p) {
    using Field = Givaro::Modular<double>;
    const Field field(p);
    // One LinBox row per column of ours (the rank is that of the transpose):
    // each row is then appended in ascending index order.
    LinBox::SparseMatrix<Field, LinBox::SparseMatrixFormat::SparseSeq> a(field, matrix.columns(), matrix.rows);
    for (std::uint64_t c = 0; c < matrix.columns(); ++c)
        for (std::uint64_t e = matrix.begin[c]; e < matrix.begin[c + 1]; ++e)
            a.appendEntry(c, matrix.row[e], static_cast<double>(matrix.value[e]));
    std::size_t r = 0;
    LinBox::rankInPlace(r, a, LinBox::Method::SparseElimination());
    return r;
}
#else
bool have_linbox() { return false; }

std::uint64_t linbox_sparse_rank(const SparseByColumns&, std::uint32_t) {
    throw std::runtime_error("built without LinBox");
}
#endif

}  // namespace fvbench
