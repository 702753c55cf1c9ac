#include "spy_plot.hpp"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <csetjmp>
#include <stdexcept>

#include "matrix/row_key.hpp"

namespace fvexport {

namespace {

struct Rgb {
    unsigned char r, g, b;
};
constexpr Rgb BACKGROUND{255, 255, 255};
constexpr Rgb PIVOT_ROW{255, 236, 150};
constexpr Rgb ENTRY{0, 0, 0};
constexpr Rgb LAYER_LINE{30, 90, 210};
constexpr Rgb BAND_LINE{190, 190, 190};

// Produces the picture one pixel row at a time, so that memory stays one row
// wide whatever the height.
class RowPainter {
public:
    RowPainter(const BlockMatrix& matrix, const SpyLayout& layout, const std::vector<std::uint64_t>& pivot_rows)
        : layout_(layout), pixels_(3 * static_cast<std::size_t>(layout.width)), kind_(layout.height, -1),
          pivot_(matrix.row_keys.size(), false), by_row_(matrix.row_keys.size()) {
        for (const Entry& e : row_major_entries(matrix)) by_row_[e.row].push_back(e.column);
        for (std::uint64_t key : pivot_rows) pivot_[row_index(matrix, key)] = true;
        for (std::size_t r = 0; r < layout.row_y.size(); ++r)
            for (int i = 0; i < layout.cell; ++i) kind_[layout.row_y[r] + i] = static_cast<long>(r);
        for (std::uint32_t y : layout.band_y) kind_[y] = BAND;
        for (std::uint32_t y : layout.layer_y) kind_[y] = LAYER;
    }

    // The pixels of picture row y, RGB.
    unsigned char* row(std::uint32_t y) {
        const long kind = kind_[y];
        if (kind == LAYER || kind == BAND) {
            fill(0, layout_.width, kind == LAYER ? LAYER_LINE : BAND_LINE);
        } else {
            const auto r = static_cast<std::size_t>(kind);
            fill(0, layout_.width, pivot_[r] ? PIVOT_ROW : BACKGROUND);
            for (std::size_t c : by_row_[r]) fill(layout_.column_x[c], layout_.column_x[c] + layout_.cell, ENTRY);
        }
        // Column layers cross the whole picture, over the row lines too.
        for (std::uint32_t x : layout_.layer_x) fill(x, x + 1, LAYER_LINE);
        return pixels_.data();
    }

private:
    static constexpr long LAYER = -2;
    static constexpr long BAND = -3;

    void fill(std::uint32_t from, std::uint32_t to, Rgb colour) {
        for (std::uint32_t x = from; x < to; ++x) {
            pixels_[3 * x] = colour.r;
            pixels_[3 * x + 1] = colour.g;
            pixels_[3 * x + 2] = colour.b;
        }
    }

    const SpyLayout& layout_;
    std::vector<unsigned char> pixels_;
    std::vector<long> kind_;  // per picture row: matrix row, LAYER or BAND
    std::vector<bool> pivot_;
    std::vector<std::vector<std::size_t>> by_row_;
};

// The libpng part. libpng reports errors by longjmp, so this frame holds no
// object with a destructor; the painter lives in the caller and does not
// allocate while rows are written.
bool write_png(std::FILE* file, std::uint32_t width, std::uint32_t height, RowPainter& painter) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < height; ++y) png_write_row(png, painter.row(y));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

int default_cell(const BlockMatrix& matrix) {
    const std::size_t side = std::max(matrix.row_keys.size(), matrix.columns.size());
    if (side == 0) return 1;
    return static_cast<int>(std::clamp<std::size_t>(1024 / side, 1, 8));
}

SpyLayout spy_layout(const BlockMatrix& matrix, std::optional<int> cell) {
    SpyLayout layout;
    layout.cell = cell ? *cell : default_cell(matrix);
    const auto c = static_cast<std::uint32_t>(layout.cell);

    std::uint32_t x = 0;
    for (std::size_t j = 0; j < matrix.vectors.size(); ++j) {
        if (j > 0 && matrix.vectors[j].atoms.front().k != matrix.vectors[j - 1].atoms.front().k)
            layout.layer_x.push_back(x++);
        layout.column_x.push_back(x);
        x += c;
    }
    layout.width = x;

    std::uint32_t y = 0;
    fv::RowFields previous;
    for (std::size_t i = 0; i < matrix.row_keys.size(); ++i) {
        const fv::RowFields f = fv::row_fields(matrix.row_keys[i], matrix.k_max);
        if (i > 0 && f.layer != previous.layer) layout.layer_y.push_back(y++);
        else if (i > 0 && (f.tag != previous.tag || f.e1 != previous.e1)) layout.band_y.push_back(y++);
        layout.row_y.push_back(y);
        y += c;
        previous = f;
    }
    layout.height = y;
    return layout;
}

void write_spy_png(const std::string& path, const BlockMatrix& matrix, const SpyLayout& layout,
                   const std::vector<std::uint64_t>& pivot_rows) {
    if (matrix.row_keys.empty() || matrix.columns.empty())
        throw std::runtime_error("nothing to draw: the matrix is empty");
    RowPainter painter(matrix, layout, pivot_rows);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) throw std::runtime_error("cannot write file: " + path);
    const bool written = write_png(file, layout.width, layout.height, painter);
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) throw std::runtime_error("cannot write file: " + path);
}

}  // namespace fvexport
