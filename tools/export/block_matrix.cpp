/*
 * Assembles a block's matrix as one list of entries per basis vector, together with the sorted
 * distinct row keys, and answers queries on it. A key's position in that sorted list is its row
 * index, which the row-major listing relies on. Summaries work on a half-open column range, such
 * as the one found for a single layer.
 */
#include "block_matrix.hpp"

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "matrix/fingerprint.hpp"

namespace fvexport {

namespace {

// The distinct row keys of columns [first, last), ascending. (A sort of all
// keys at once: a set would allocate a node for each of tens of millions.)
std::vector<std::uint64_t> distinct_keys(const std::vector<fv::Column>& columns, std::size_t first, std::size_t last) {
    // The entries are counted first so that the key list is allocated once, at its size before
    // duplicates are dropped.
    std::vector<std::uint64_t> keys;
    std::size_t entries = 0;
    for (std::size_t i = first; i < last; ++i) entries += columns[i].size();
    keys.reserve(entries);
    for (std::size_t i = first; i < last; ++i)
        for (const auto& entry : columns[i]) keys.push_back(entry.first);
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}

}  // namespace

// An empty label is accepted only when the configuration has a single block, and epsilon must
// match even then.
fv::Block find_block(const fv::CurveConfig& config, const std::string& label, int epsilon) {
    const std::vector<fv::Block> blocks = fv::blocks_of(config);
    for (const fv::Block& block : blocks)
        if ((block.orbit.name() == label || (label.empty() && blocks.size() == 1)) && block.epsilon == epsilon)
            return block;
    throw std::runtime_error("requested symmetry orbit does not exist");
}

BlockMatrix assemble_block(const fv::Context& ctx, std::vector<fv::BasisVector> vectors, fv::Flavour flavour) {
    BlockMatrix matrix;
    matrix.k_max = ctx.k_max;
    matrix.vectors = std::move(vectors);
    matrix.columns.reserve(matrix.vectors.size());
    for (const fv::BasisVector& vector : matrix.vectors)
        matrix.columns.push_back(fv::build_column(ctx, vector, flavour));
    matrix.row_keys = distinct_keys(matrix.columns, 0, matrix.columns.size());
    return matrix;
}

MatrixSummary summarize(const BlockMatrix& matrix, std::size_t first, std::size_t last) {
    MatrixSummary s;
    s.matrix_hash = fv::FINGERPRINT_SEED;
    for (std::size_t i = first; i < last; ++i) {
        const fv::Column& column = matrix.columns[i];
        // Columns are numbered from the start of the range, so column 10 of a range starting at 10
        // is hashed as column 0, and the hash does not depend on where the range lies.
        fv::hash_column(s.matrix_hash, i - first, column);
        s.nonzeros += column.size();
    }
    s.columns = last - first;
    // A partial range needs its own count, since some rows of the matrix may have entries only in
    // other columns.
    s.rows = first == 0 && last == matrix.columns.size() ? matrix.row_keys.size()
                                                         : distinct_keys(matrix.columns, first, last).size();
    return s;
}

// Finds the first unbroken run of vectors whose first atom is in layer k, so a layer's vectors
// must be adjacent. Layers 0, 0, 1, 1, 1, 2 with k = 1 give [2, 5); a layer that is absent gives
// an empty range at the end.
void layer_columns(const BlockMatrix& matrix, int k, std::size_t& first, std::size_t& last) {
    const auto in_layer = [k](const fv::BasisVector& v) { return !v.atoms.empty() && v.atoms.front().k == k; };
    const auto begin = std::find_if(matrix.vectors.begin(), matrix.vectors.end(), in_layer);
    const auto end = std::find_if_not(begin, matrix.vectors.end(), in_layer);
    first = static_cast<std::size_t>(begin - matrix.vectors.begin());
    last = static_cast<std::size_t>(end - matrix.vectors.begin());
}

std::size_t row_index(const BlockMatrix& matrix, std::uint64_t key) {
    const auto it = std::lower_bound(matrix.row_keys.begin(), matrix.row_keys.end(), key);
    // The search stops at the first key not below the wanted one, which may be a different key.
    if (it == matrix.row_keys.end() || *it != key) throw std::runtime_error("row key not in the matrix");
    return static_cast<std::size_t>(it - matrix.row_keys.begin());
}

// Entries at (0,0), (2,0), (0,1), gathered column by column, come out as (0,0), (0,1), (2,0).
std::vector<Entry> row_major_entries(const BlockMatrix& matrix) {
    std::vector<Entry> entries;
    for (std::size_t j = 0; j < matrix.columns.size(); ++j)
        for (const auto& [key, value] : matrix.columns[j]) entries.push_back({row_index(matrix, key), j, value});
    // Within a column the rows already ascend; a stable sort by row keeps the columns in order.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.row < b.row; });
    return entries;
}

// The text has no prefix and no padding: 255 gives "ff" and 0 gives "0", so its length varies.
std::string hex(std::uint64_t value) {
    std::ostringstream s;
    s << std::hex << value;
    return s.str();
}

}  // namespace fvexport
