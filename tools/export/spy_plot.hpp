// A spy plot of a block matrix as a PNG: one square cell per entry, thin
// separator lines between layers (rows and columns) and between the e1 bands
// of the rows inside a layer, and optionally the pivot rows tinted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "block_matrix.hpp"

namespace fvexport {

// Where every row and column lands in the picture. A separator is one pixel
// line of its own between two cells, so the picture is cell * columns plus
// the number of column separators wide, and likewise high.
struct SpyLayout {
    int cell = 1;
    std::vector<std::uint32_t> column_x;  // left pixel of each column
    std::vector<std::uint32_t> row_y;     // top pixel of each row
    std::vector<std::uint32_t> layer_x;   // vertical separators between column layers
    std::vector<std::uint32_t> layer_y;   // horizontal separators between row layers
    std::vector<std::uint32_t> band_y;    // horizontal separators between e1 bands of one layer
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The cell used when none is asked for: as large as fits the bigger side in
// about 1024 pixels, between 1 and 8.
int default_cell(const BlockMatrix& matrix);

// The layout with the given cell size (default_cell when none). A row band
// is a run of rows with one layer, condition tag and e1; a column layer the
// run of columns whose atoms lie in one layer.
SpyLayout spy_layout(const BlockMatrix& matrix, std::optional<int> cell);

// Writes the picture; pivot_rows (row keys) are tinted. Errors "nothing to
// draw: the matrix is empty" for a matrix without rows or columns, "cannot
// write file: " + path when the file cannot be written.
void write_spy_png(const std::string& path, const BlockMatrix& matrix, const SpyLayout& layout,
                   const std::vector<std::uint64_t>& pivot_rows);

}  // namespace fvexport
