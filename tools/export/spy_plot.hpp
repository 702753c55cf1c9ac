// A spy plot of a block matrix as a PNG: one cell per entry (or, for a side
// longer than SPY_SIDE_LIMIT, one pixel per bin of entries, shaded by the
// share of its cells that hold one), thin separator
// lines between layers (rows and columns) and between the e1 bands of the
// rows inside a layer, optionally the pivot rows tinted; around it a title
// naming the block, the labels of the two axes and a legend.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "block_matrix.hpp"

namespace fvexport {

struct Rgb {
    unsigned char r, g, b;
};

// A line of text in the picture, upward for the row axis (read from the
// bottom up, its first character at the bottom).
struct TextItem {
    std::uint32_t x = 0, y = 0;  // top left corner of the text's box
    std::string text;
    bool upward = false;
};

// A filled square of the legend.
struct Swatch {
    std::uint32_t x = 0, y = 0, size = 0;
    Rgb colour{0, 0, 0};
};

// Where everything lands in the picture. Columns and rows are scaled apart:
// a cell is cell_width pixels wide and cell_height pixels high. A separator
// is one pixel line of its own between two cells. All coordinates are those
// of the whole picture; the matrix occupies the plot rectangle.
struct SpyLayout {
    int cell_width = 1;
    int cell_height = 1;
    int columns_per_pixel = 1;  // more than one on a binned side (then the cell is 1)
    int rows_per_pixel = 1;
    int text_scale = 1;                   // picture pixels per font pixel
    std::vector<std::uint32_t> column_x;  // left pixel of each column
    std::vector<std::uint32_t> row_y;     // top pixel of each row
    std::vector<std::uint32_t> layer_x;   // vertical separators between column layers
    std::vector<std::uint32_t> layer_y;   // horizontal separators between row layers
    std::vector<std::uint32_t> band_y;    // horizontal separators between e1 bands of one layer
    std::uint32_t plot_x = 0, plot_y = 0, plot_width = 0, plot_height = 0;
    std::vector<TextItem> texts;   // title, axis labels, legend words
    std::vector<Swatch> swatches;  // legend colours
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The longest side of the plot, in pixels, when no cell size is asked for
// (about: a bin never crosses a separator, which adds a pixel per layer).
inline constexpr std::size_t SPY_SIDE_LIMIT = 2000;

// The cell sides used when none is asked for and the side fits the limit:
// columns and rows each as large as fits in about 1024 pixels, between 1 and 8.
int default_cell_width(const BlockMatrix& matrix);
int default_cell_height(const BlockMatrix& matrix);

// The layout with the given cell size for both sides, whatever the size
// (--cell 1: one pixel per entry); when none, the default cells, or a side
// longer than SPY_SIDE_LIMIT pixels binned to fit it. A row band is a run of rows with one layer, condition tag and e1; a
// column layer the run of columns whose atoms lie in one layer. The title
// names the block; the legend has the pivot tint only when pivots is set.
SpyLayout spy_layout(const BlockMatrix& matrix, std::optional<int> cell, const std::string& title, bool pivots);

// Whether this build draws pictures: only where libpng was found.
bool spy_png_available();
inline constexpr const char* NO_PNG_MESSAGE =
    "this ostrel-export was built without libpng (libpng-dev), so --png cannot draw; install it and build again";

// Writes the picture (error NO_PNG_MESSAGE in a build without libpng); pivot_rows (row keys) are tinted. Errors "nothing to
// draw: the matrix is empty" for a matrix without rows or columns, "cannot
// write file: " + path when the file cannot be written.
void write_spy_png(const std::string& path, const BlockMatrix& matrix, const SpyLayout& layout,
                   const std::vector<std::uint64_t>& pivot_rows);

}  // namespace fvexport
