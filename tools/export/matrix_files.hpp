// The four files of an exported block: the matrix in Matrix Market and in SMS
// form (1-based, values modulo p in 1 .. p-1, ordered by row then column),
// the row labels and the column atoms.
#pragma once

#include <ostream>
#include <string>

#include "block_matrix.hpp"

namespace fvexport {

// "%%MatrixMarket matrix coordinate integer general", the comment lines
// (each given line prefixed by "% "), "ROWS COLS NNZ", then "row col value".
void write_matrix_market(std::ostream& out, const BlockMatrix& matrix, const std::string& comments);

// "ROWS COLS M", then "row col value" lines, then "0 0 0".
void write_sms(std::ostream& out, const BlockMatrix& matrix);

// One row label per line in row order: fv::decode_row of the key with k_max m/3.
void write_row_labels(std::ostream& out, const BlockMatrix& matrix);

// One line per column: its atoms "(k,a,b,x,y,coeff)" separated by one space.
void write_column_atoms(std::ostream& out, const BlockMatrix& matrix);

// Writes PREFIX.mtx, PREFIX.sms, PREFIX.rows and PREFIX.cols; error
// "cannot write file: " + name when one cannot be opened or written.
void write_matrix_files(const std::string& prefix, const BlockMatrix& matrix, const std::string& comments);

}  // namespace fvexport
