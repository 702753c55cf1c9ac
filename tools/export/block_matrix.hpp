// The assembled matrix of one block, held whole so that it can be written out:
// columns in basis order, rows the distinct row keys in ascending order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "basis/atom.hpp"
#include "basis/blocks.hpp"
#include "matrix/reference/column.hpp"
#include "model/context.hpp"
#include "model/curve_config.hpp"
#include "model/flavour.hpp"

namespace fvexport {

struct BlockMatrix {
    int k_max = 0;                         // m / 3, for the text form of the row keys
    std::vector<fv::BasisVector> vectors;  // column i is the image of vectors[i]
    std::vector<fv::Column> columns;       // column i: row key -> value in 1 .. p-1
    std::vector<std::uint64_t> row_keys;   // row i is the i-th distinct key, ascending
};

// Counts and the matrix_hash of a set of columns taken as one matrix.
struct MatrixSummary {
    std::uint64_t columns = 0;
    std::uint64_t rows = 0;
    std::uint64_t nonzeros = 0;
    std::uint64_t matrix_hash = 0;
};

// One entry of the matrix by position, 0-based.
struct Entry {
    std::size_t row = 0;
    std::size_t column = 0;
    int value = 0;
};

// The block among fv::blocks_of(config) whose orbit is named label and whose
// epsilon is epsilon; an empty label names the one block of a pair that has
// only one. Error "requested symmetry orbit does not exist".
fv::Block find_block(const fv::CurveConfig& config, const std::string& label, int epsilon);

// Builds every column with fv::build_column (the templates of the flavour,
// which the Context must hold) and numbers the rows; errors of the column
// assembly propagate.
BlockMatrix assemble_block(const fv::Context& ctx, std::vector<fv::BasisVector> vectors, fv::Flavour flavour);

// Columns [first, last) as a matrix of their own: its counts and the
// matrix_hash that fv::sparse_column_rank computes for that column list
// (index from 0, entry count, then each key and value).
MatrixSummary summarize(const BlockMatrix& matrix, std::size_t first, std::size_t last);

// The columns [first, last) whose first atom lies in layer k; they are
// consecutive because the generators run the layers from m/3 down to 0
// (first == last when the layer has no column).
void layer_columns(const BlockMatrix& matrix, int k, std::size_t& first, std::size_t& last);

// Every entry, ordered by row and then by column.
std::vector<Entry> row_major_entries(const BlockMatrix& matrix);

// The row number of a key of the matrix; error "row key not in the matrix".
std::size_t row_index(const BlockMatrix& matrix, std::uint64_t key);

// The fingerprint as certificates write it: lower-case hex, no leading zeros.
std::string hex(std::uint64_t value);

}  // namespace fvexport
