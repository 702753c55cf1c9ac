/*
 * Recomputes the determinant that a certificate claims for one block and reports the first
 * disagreement. Comparisons that need only the column list and the labels come before the matrix
 * is rebuilt, and the determinant comes last. The certificate's row order survives in keys, while
 * the square is filled from a sorted copy, so the certified value is adjusted by the sign of that
 * sorting before the two are compared.
 */
#include "block_check.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "basis/blocks.hpp"
#include "block_matrix.hpp"
#include "matrix/row_key.hpp"
#include "pivot_rows.hpp"
#include "square_assembly.hpp"

namespace fvcross {

namespace {

BlockOutcome differs(std::string how) {
    BlockOutcome o;
    o.difference = std::move(how);
    return o;
}

std::string against(const std::string& what, const std::string& rebuilt, const std::string& certified) {
    return what + " " + rebuilt + " of the rebuilt matrix against the certificate's " + certified;
}

}  // namespace

BlockOutcome check_block(const CertifiedBlock& block, const fv::Context& ctx, Engine engine, int threads,
                         const std::function<void()>& assembled_hook) {
    const int k_max = block.m / 3;
    const std::uint64_t p = static_cast<std::uint64_t>(block.prime);

    const fv::Block chosen = fvexport::find_block(ctx.config, block.orbit, block.epsilon);
    const std::vector<fv::BasisVector> vectors = fv::block_columns(ctx.config, block.m, chosen);
    if (vectors.size() != block.columns)
        return differs(against("columns", std::to_string(vectors.size()), std::to_string(block.columns)));
    if (block.pivot_rows.size() != block.columns)
        return differs(std::to_string(block.pivot_rows.size()) + " pivot rows for " + std::to_string(block.columns) +
                       " columns");

    // Column i's pivot row, as a key; a label that names no key of the case
    // is no row of the matrix.
    std::vector<std::uint64_t> keys;
    keys.reserve(block.pivot_rows.size());
    // Holds the first label without a key; the 0 pushed in its place keeps keys aligned with the
    // columns. The report waits until matrix_hash and the row count have been compared, so a
    // difference there is named first. The repeat check is skipped meanwhile, as two placeholders
    // would look like a repeated row.
    std::optional<std::string> no_row;
    for (const std::string& label : block.pivot_rows) {
        const std::optional<std::uint64_t> key = pivot_row_key(label, k_max);
        if (!key) {
            if (!no_row) no_row = label;
            keys.push_back(0);
            continue;
        }
        keys.push_back(*key);
    }
    if (!no_row) {
        if (const std::optional<std::uint64_t> twice = first_repeated(keys))
            return differs("pivot row " + fv::decode_row(*twice, k_max) + " listed twice");
    }

    std::vector<std::uint64_t> square_rows = keys;
    std::sort(square_rows.begin(), square_rows.end());
    // Can shorten the list only when no_row is set, since a repeat has otherwise returned above.
    // The no_row return below then comes before the determinant of the smaller square.
    square_rows.erase(std::unique(square_rows.begin(), square_rows.end()), square_rows.end());
    std::unique_ptr<Square> square = engine_square(engine, square_rows.size(), p);
    const auto start = std::chrono::steady_clock::now();
    const RebuiltMatrix rebuilt = rebuild_square(ctx, vectors, square_rows, threads, *square);
    const auto assembled = std::chrono::steady_clock::now();
    if (rebuilt.matrix_hash != block.matrix_hash)
        return differs(against("matrix_hash", fvexport::hex(rebuilt.matrix_hash), fvexport::hex(block.matrix_hash)));
    if (rebuilt.rows != block.rows)
        return differs(against("rows", std::to_string(rebuilt.rows), std::to_string(block.rows)));
    if (no_row) return differs("pivot row " + *no_row + " is not a row of the matrix");
    for (std::size_t r = 0; r < square_rows.size(); ++r)
        if (!rebuilt.row_found[r])
            return differs("pivot row " + fv::decode_row(square_rows[r], k_max) + " is not a row of the matrix");

    BlockOutcome o;
    o.square_nonzeros = rebuilt.square_nonzeros;
    if (assembled_hook) assembled_hook();
    o.determinant = square->determinant(threads);
    o.assembly_seconds = std::chrono::duration<double>(assembled - start).count();
    o.determinant_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - assembled).count();
    o.determinant_taken = true;
    // A C++ remainder keeps the sign of the dividend, so p is added before the second reduction:
    // with p = 7, a stored -3 gives -3, then 4.
    const std::int64_t reduced = ((block.det_mod_p % block.prime) + block.prime) % block.prime;
    // Each swap of two rows negates a determinant, so an odd sorting turns 4 into 7 - 4 = 3. The
    // outer remainder keeps a zero at 0 instead of p.
    const std::int64_t signed_value = sorting_sign(keys) > 0 ? reduced : (block.prime - reduced) % block.prime;
    o.expected = static_cast<std::uint64_t>(signed_value);
    o.agrees = o.determinant == o.expected;
    if (!o.agrees)
        o.difference =
            "determinant " + std::to_string(o.determinant) + " against the certificate's " + std::to_string(o.expected);
    return o;
}

}  // namespace fvcross
