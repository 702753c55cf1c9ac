/*
 * Finds the rank by building one column at a time and reducing it against the pivots of earlier
 * columns. A column that empties depends on them; otherwise what is left is scaled and stored as a
 * new pivot. The hashes are updated along the way, so they depend on the order of the vectors.
 */
#include "matrix/reference/rank.hpp"

#include <chrono>
#include <map>
#include <set>
#include <utility>

#include "arith/field.hpp"
#include "matrix/fingerprint.hpp"
#include "matrix/reference/column.hpp"

namespace fv {

RankResult sparse_column_rank(const Context& ctx, const std::vector<BasisVector>& vectors, Flavour flavour,
                              bool keep_pivots) {
    const auto start = std::chrono::steady_clock::now();
    RankResult result;
    result.columns = vectors.size();
    if (keep_pivots && !vectors.empty()) result.pivot_rows.reserve(vectors.size());

    // Pivot row -> normalised pivot column (smallest key r, value 1 at r).
    std::map<std::uint64_t, Column> pivots;
    std::set<std::uint64_t> rows;

    for (std::uint64_t i = 0; i < vectors.size(); ++i) {
        Column column = build_column(ctx, vectors[i], flavour);

        // Hash and row set describe the assembled column, so both are taken before elimination
        // changes it.
        hash_column(result.matrix_hash, i, column);
        for (const auto& entry : column) rows.insert(entry.first);

        while (!column.empty()) {
            // These must be copies: vector_add below erases this very entry.
            const auto [r, v] = *column.begin();
            const auto pivot = pivots.find(r);
            if (pivot != pivots.end()) {
                const long long minus_v = -static_cast<long long>(v);
                // The pivot holds 1 at r, so adding -v times it cancels r. Its other keys are
                // larger, so the smallest key keeps rising and the loop ends.
                for (const auto& [s, w] : pivot->second) vector_add(column, s, mod(minus_v * w));
                continue;
            }

            result.det_mod_p = mulm(result.det_mod_p, v);
            const int inverse = invm(v);
            for (auto& entry : column) entry.second = mulm(entry.second, inverse);
            // The column has been moved from, so later steps read the stored pivot instead.
            const Column& stored = pivots.emplace(r, std::move(column)).first->second;

            hash_column(result.echelon_hash, r, stored);
            ++result.rank;
            result.pivot_hash = next_pivot_hash(result.pivot_hash, r);
            if (keep_pivots) result.pivot_rows.push_back(r);
            break;
        }
    }

    result.rows = rows.size();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    result.seconds = static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()) / 1e9;
    // An empty vector list has rank 0 equal to 0 columns and keeps the determinant 1.
    if (result.rank != result.columns) result.det_mod_p = 0;
    return result;
}

}  // namespace fv
