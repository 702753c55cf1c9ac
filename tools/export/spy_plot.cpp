#include "spy_plot.hpp"

#ifdef FV_HAVE_PNG
#include <png.h>
#endif

#include <algorithm>
#include <cstdio>
#include <csetjmp>
#include <stdexcept>
#include <utility>

#include "bitmap_font.hpp"
#include "matrix/row_key.hpp"

namespace fvexport {

namespace {

constexpr Rgb BACKGROUND{255, 255, 255};
constexpr Rgb PIVOT_ROW{255, 236, 150};
constexpr Rgb ENTRY{0, 0, 0};
constexpr Rgb LAYER_LINE{30, 90, 210};
constexpr Rgb BAND_LINE{190, 190, 190};
constexpr Rgb TEXT{60, 60, 60};

// Produces the picture one pixel row at a time, so that memory stays one row
// wide whatever the height.
class RowPainter {
public:
    RowPainter(const BlockMatrix& matrix, const SpyLayout& layout, const std::vector<std::uint64_t>& pivot_rows)
        : layout_(layout), pixels_(3 * static_cast<std::size_t>(layout.width)), kind_(layout.height, OUTSIDE),
          pivot_(matrix.row_keys.size(), false), by_row_(matrix.row_keys.size()) {
        for (const Entry& e : row_major_entries(matrix)) by_row_[e.row].push_back(e.column);
        for (std::uint64_t key : pivot_rows) pivot_[row_index(matrix, key)] = true;
        for (std::size_t r = 0; r < layout.row_y.size(); ++r)
            for (int i = 0; i < layout.cell_height; ++i) kind_[layout.row_y[r] + i] = static_cast<long>(r);
        for (std::uint32_t y : layout.band_y) kind_[y] = BAND;
        for (std::uint32_t y : layout.layer_y) kind_[y] = LAYER;
    }

    // The pixels of picture row y, RGB.
    unsigned char* row(std::uint32_t y) {
        fill(0, layout_.width, BACKGROUND);
        const std::uint32_t left = layout_.plot_x, right = layout_.plot_x + layout_.plot_width;
        const long kind = kind_[y];
        if (kind == LAYER || kind == BAND) {
            fill(left, right, kind == LAYER ? LAYER_LINE : BAND_LINE);
        } else if (kind >= 0) {
            const auto r = static_cast<std::size_t>(kind);
            if (pivot_[r]) fill(left, right, PIVOT_ROW);
            for (std::size_t c : by_row_[r])
                fill(layout_.column_x[c], layout_.column_x[c] + layout_.cell_width, ENTRY);
        }
        // Column layers cross the whole plot, over the row lines too.
        if (y >= layout_.plot_y && y < layout_.plot_y + layout_.plot_height)
            for (std::uint32_t x : layout_.layer_x) fill(x, x + 1, LAYER_LINE);
        for (const Swatch& s : layout_.swatches)
            if (y >= s.y && y < s.y + s.size) fill(s.x, s.x + s.size, s.colour);
        for (const TextItem& t : layout_.texts) t.upward ? text_upward(t, y) : text_across(t, y);
        return pixels_.data();
    }

private:
    static constexpr long LAYER = -2;
    static constexpr long BAND = -3;
    static constexpr long OUTSIDE = -4;

    void fill(std::uint32_t from, std::uint32_t to, Rgb colour) {
        for (std::uint32_t x = from; x < to; ++x) {
            pixels_[3 * x] = colour.r;
            pixels_[3 * x + 1] = colour.g;
            pixels_[3 * x + 2] = colour.b;
        }
    }

    // One font pixel: a square of text_scale picture pixels, here one row of it.
    void dot(std::uint32_t x) {
        const auto s = static_cast<std::uint32_t>(layout_.text_scale);
        fill(x, x + s, TEXT);
    }

    void text_across(const TextItem& t, std::uint32_t y) {
        const auto s = static_cast<std::uint32_t>(layout_.text_scale);
        if (y < t.y || y >= t.y + GLYPH_HEIGHT * s) return;
        const std::uint32_t gy = (y - t.y) / s;
        for (std::size_t i = 0; i < t.text.size(); ++i) {
            const std::uint8_t bits = glyph(t.text[i])[gy];
            for (int gx = 0; gx < GLYPH_WIDTH; ++gx)
                if (bits & (1u << (GLYPH_WIDTH - 1 - gx)))
                    dot(t.x + (static_cast<std::uint32_t>(i) * GLYPH_ADVANCE + gx) * s);
        }
    }

    // Turned a quarter to the left: the top of the letters faces left, the
    // first character is at the bottom.
    void text_upward(const TextItem& t, std::uint32_t y) {
        const auto s = static_cast<std::uint32_t>(layout_.text_scale);
        const auto length = static_cast<std::uint32_t>(t.text.size() * GLYPH_ADVANCE);
        if (y < t.y || y >= t.y + length * s) return;
        const std::uint32_t along = length - 1 - (y - t.y) / s;
        const std::uint32_t gx = along % GLYPH_ADVANCE;
        if (gx >= static_cast<std::uint32_t>(GLYPH_WIDTH)) return;
        const auto bits = glyph(t.text[along / GLYPH_ADVANCE]);
        for (int gy = 0; gy < GLYPH_HEIGHT; ++gy)
            if (bits[gy] & (1u << (GLYPH_WIDTH - 1 - gx))) dot(t.x + static_cast<std::uint32_t>(gy) * s);
    }

    const SpyLayout& layout_;
    std::vector<unsigned char> pixels_;
    std::vector<long> kind_;  // per picture row: matrix row, LAYER, BAND or OUTSIDE
    std::vector<bool> pivot_;
    std::vector<std::vector<std::size_t>> by_row_;
};

// The libpng part. libpng reports errors by longjmp, so this frame holds no
// object with a destructor; the painter lives in the caller and does not
// allocate while rows are written.
#ifdef FV_HAVE_PNG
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
#endif

}  // namespace

namespace {

int fitting_cell(std::size_t side) {
    if (side == 0) return 1;
    return static_cast<int>(std::clamp<std::size_t>(1024 / side, 1, 8));
}

// Width in picture pixels of a line of text.
std::uint32_t text_width(const std::string& text, int scale) {
    if (text.empty()) return 0;
    return static_cast<std::uint32_t>((text.size() * GLYPH_ADVANCE - 1) * scale);
}

}  // namespace

int default_cell_width(const BlockMatrix& matrix) { return fitting_cell(matrix.columns.size()); }
int default_cell_height(const BlockMatrix& matrix) { return fitting_cell(matrix.row_keys.size()); }

SpyLayout spy_layout(const BlockMatrix& matrix, std::optional<int> cell, const std::string& title, bool pivots) {
    SpyLayout layout;
    layout.cell_width = cell ? *cell : default_cell_width(matrix);
    layout.cell_height = cell ? *cell : default_cell_height(matrix);
    const auto cw = static_cast<std::uint32_t>(layout.cell_width);
    const auto ch = static_cast<std::uint32_t>(layout.cell_height);

    // The plot itself, from (0, 0); moved into its frame below.
    std::uint32_t x = 0;
    for (std::size_t j = 0; j < matrix.vectors.size(); ++j) {
        if (j > 0 && matrix.vectors[j].atoms.front().k != matrix.vectors[j - 1].atoms.front().k)
            layout.layer_x.push_back(x++);
        layout.column_x.push_back(x);
        x += cw;
    }
    layout.plot_width = x;
    std::uint32_t y = 0;
    fv::RowFields previous;
    for (std::size_t i = 0; i < matrix.row_keys.size(); ++i) {
        const fv::RowFields f = fv::row_fields(matrix.row_keys[i], matrix.k_max);
        if (i > 0 && f.layer != previous.layer) layout.layer_y.push_back(y++);
        else if (i > 0 && (f.tag != previous.tag || f.e1 != previous.e1)) layout.band_y.push_back(y++);
        layout.row_y.push_back(y);
        y += ch;
        previous = f;
    }
    layout.plot_height = y;

    // The frame: the title, then the column axis's label above the plot, the
    // row axis's label upward on its left, the legend below.
    const int s = layout.plot_width >= 640 ? 2 : 1;
    layout.text_scale = s;
    const auto us = static_cast<std::uint32_t>(s);
    const std::uint32_t margin = 6 * us, line = LINE_ADVANCE * us, glyph_side = GLYPH_HEIGHT * us;
    layout.plot_x = margin + glyph_side + margin;
    layout.plot_y = margin + 2 * line;
    const std::string columns = std::to_string(matrix.columns.size()) + " columns (basis order)";
    const std::string rows = std::to_string(matrix.row_keys.size()) + " rows (row-key order)";
    layout.texts.push_back({margin, margin, title, false});
    layout.texts.push_back({layout.plot_x, margin + line, columns, false});
    layout.texts.push_back({margin, layout.plot_y, rows, true});
    const std::uint32_t content_bottom =
        layout.plot_y + std::max<std::uint32_t>(layout.plot_height, text_width(rows, s) + us);

    std::vector<std::pair<Rgb, std::string>> legend{
        {ENTRY, "entry"}, {LAYER_LINE, "layer boundary"}, {BAND_LINE, "e1 band boundary"}};
    if (pivots) legend.push_back({PIVOT_ROW, "pivot row"});
    std::uint32_t lx = margin;
    const std::uint32_t ly = content_bottom + margin;
    for (const auto& [colour, words] : legend) {
        layout.swatches.push_back({lx, ly, glyph_side, colour});
        lx += glyph_side + GLYPH_ADVANCE * us;
        layout.texts.push_back({lx, ly, words, false});
        lx += text_width(words, s) + 3 * GLYPH_ADVANCE * us;
    }

    for (std::uint32_t& v : layout.column_x) v += layout.plot_x;
    for (std::uint32_t& v : layout.layer_x) v += layout.plot_x;
    for (std::uint32_t& v : layout.row_y) v += layout.plot_y;
    for (std::uint32_t& v : layout.layer_y) v += layout.plot_y;
    for (std::uint32_t& v : layout.band_y) v += layout.plot_y;
    layout.width = layout.plot_x + layout.plot_width + margin;
    for (const TextItem& t : layout.texts)
        if (!t.upward) layout.width = std::max(layout.width, t.x + text_width(t.text, s) + margin);
    layout.height = ly + glyph_side + margin;
    return layout;
}

#ifdef FV_HAVE_PNG
bool spy_png_available() { return true; }
#else
bool spy_png_available() { return false; }
#endif

void write_spy_png(const std::string& path, const BlockMatrix& matrix, const SpyLayout& layout,
                   const std::vector<std::uint64_t>& pivot_rows) {
    if (!spy_png_available()) throw std::runtime_error(NO_PNG_MESSAGE);
    if (matrix.row_keys.empty() || matrix.columns.empty())
        throw std::runtime_error("nothing to draw: the matrix is empty");
#ifdef FV_HAVE_PNG
    RowPainter painter(matrix, layout, pivot_rows);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) throw std::runtime_error("cannot write file: " + path);
    const bool written = write_png(file, layout.width, layout.height, painter);
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) throw std::runtime_error("cannot write file: " + path);
#else
    (void)path;
    (void)layout;
    (void)pivot_rows;
#endif
}

}  // namespace fvexport
