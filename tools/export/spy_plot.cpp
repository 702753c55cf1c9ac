#include "spy_plot.hpp"

#ifdef FV_HAVE_PNG
#include <png.h>
#endif

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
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

// The colour of a plot pixel whose cells hold this share of entries: black
// when every cell it covers holds one (always so at one pixel per entry or
// larger), lighter for fewer, and never as light as the background, so that
// a single entry among many cells still shows.
Rgb shade(double density) {
    if (density >= 1) return ENTRY;
    const double ink = 0.25 + 0.75 * std::sqrt(density);
    const auto level = static_cast<unsigned char>(std::lround(255 * (1 - ink)));
    return {level, level, level};
}

// The background tinted by the share of pivot rows in a pixel row.
Rgb pivot_tint(double share) {
    const auto mix = [share](unsigned char from, unsigned char to) {
        return static_cast<unsigned char>(std::lround(from + share * (to - from)));
    };
    return {mix(BACKGROUND.r, PIVOT_ROW.r), mix(BACKGROUND.g, PIVOT_ROW.g), mix(BACKGROUND.b, PIVOT_ROW.b)};
}

// Produces the picture one pixel row at a time, so that memory stays one row
// wide whatever the height. A pixel row covers a group of matrix rows (one,
// or several when the rows are binned), a plot pixel column one or several
// matrix columns; each pixel is shaded by the share of its cells that hold
// an entry.
class RowPainter {
public:
    RowPainter(const BlockMatrix& matrix, const SpyLayout& layout, const std::vector<std::uint64_t>& pivot_rows)
        : layout_(layout),
          pixels_(3 * static_cast<std::size_t>(layout.width)),
          kind_(layout.height, OUTSIDE),
          pivot_(matrix.row_keys.size(), false),
          by_row_(matrix.row_keys.size()),
          columns_at_(layout.width, 0),
          count_(layout.width, 0) {
        // Column by column, so that each row lists its columns in ascending order.
        for (std::size_t j = 0; j < matrix.columns.size(); ++j)
            for (const auto& entry : matrix.columns[j]) by_row_[row_index(matrix, entry.first)].push_back(j);
        for (std::uint64_t key : pivot_rows) pivot_[row_index(matrix, key)] = true;
        for (std::size_t r = 0; r < layout.row_y.size(); ++r) {
            if (r == 0 || layout.row_y[r] != layout.row_y[r - 1]) groups_.push_back({r, 0, 0});
            Group& g = groups_.back();
            ++g.rows;
            if (pivot_[r]) ++g.pivots;
            for (int i = 0; i < layout.cell_height; ++i)
                kind_[layout.row_y[r] + i] = static_cast<long>(groups_.size() - 1);
        }
        for (std::uint32_t x : layout.column_x) ++columns_at_[x];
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
            const Group& g = groups_[static_cast<std::size_t>(kind)];
            if (g.pivots > 0)
                fill(left, right, pivot_tint(static_cast<double>(g.pivots) / static_cast<double>(g.rows)));
            for (std::size_t r = g.first; r < g.first + g.rows; ++r)
                for (std::size_t c : by_row_[r])
                    if (count_[layout_.column_x[c]]++ == 0) touched_.push_back(layout_.column_x[c]);
            for (std::uint32_t x : touched_) {
                const double cells = static_cast<double>(g.rows) * columns_at_[x];
                fill(x, x + layout_.cell_width, shade(count_[x] / cells));
                count_[x] = 0;
            }
            touched_.clear();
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

    struct Group {
        std::size_t first = 0;   // first matrix row of the pixel row
        std::size_t rows = 0;    // matrix rows it covers
        std::size_t pivots = 0;  // pivot rows among them
    };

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
    std::vector<long> kind_;  // per picture row: group of matrix rows, LAYER, BAND or OUTSIDE
    std::vector<bool> pivot_;
    std::vector<std::vector<std::size_t>> by_row_;
    std::vector<Group> groups_;
    std::vector<std::uint32_t> columns_at_;  // per picture column: matrix columns drawn there
    std::vector<std::uint32_t> count_;       // per picture column: entries in the current pixel row
    std::vector<std::uint32_t> touched_;     // picture columns with a count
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

// What comes before item i of an axis: nothing, a minor separator (an e1
// band of rows) or a major one (a layer).
enum class Boundary { none, minor, major };

// One axis of the plot: the offset of each item from the plot's edge, the
// separators' offsets, the length, the pixels per item and the items per pixel.
struct Axis {
    std::vector<std::uint32_t> at;
    std::vector<std::uint32_t> major, minor;
    std::uint32_t length = 0;
    int cell = 1;
    int per_pixel = 1;
};

// Lays out one axis: with a cell size asked for, cell pixels per item; else
// up to SPY_SIDE_LIMIT pixels one item or more per pixel (fitting_cell), and
// a longer side binned, per_pixel items to a pixel, a bin never crossing a
// separator. Binned, the minor separators stay only while there are at most
// a tenth of the limit of them.
Axis plan_axis(const std::vector<Boundary>& boundary, std::optional<int> cell) {
    const std::size_t n = boundary.size();
    std::size_t majors = 0, minors = 0;
    for (std::size_t i = 1; i < n; ++i) {
        if (boundary[i] == Boundary::major) ++majors;
        if (boundary[i] == Boundary::minor) ++minors;
    }
    Axis axis;
    bool keep_minor = true;
    if (cell) {
        axis.cell = *cell;
    } else if (n + majors + minors <= SPY_SIDE_LIMIT) {
        axis.cell = fitting_cell(n);
    } else {
        keep_minor = minors <= SPY_SIDE_LIMIT / 10;
        const std::size_t lines = majors + (keep_minor ? minors : 0);
        const std::size_t room = SPY_SIDE_LIMIT > lines + 1 ? SPY_SIDE_LIMIT - lines : 1;
        axis.per_pixel = static_cast<int>((n + room - 1) / room);
    }
    const auto c = static_cast<std::uint32_t>(axis.cell);
    const auto per = static_cast<std::size_t>(axis.per_pixel);
    std::uint32_t pos = 0;
    std::size_t in_bin = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const bool line = i > 0 && (boundary[i] == Boundary::major || (boundary[i] == Boundary::minor && keep_minor));
        if (line) {
            if (in_bin > 0) pos += c;
            in_bin = 0;
            (boundary[i] == Boundary::major ? axis.major : axis.minor).push_back(pos++);
        } else if (in_bin == per) {
            pos += c;
            in_bin = 0;
        }
        axis.at.push_back(pos);
        ++in_bin;
    }
    if (in_bin > 0) pos += c;
    axis.length = pos;
    return axis;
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
    std::vector<Boundary> columns(matrix.vectors.size(), Boundary::none);
    for (std::size_t j = 1; j < matrix.vectors.size(); ++j)
        if (matrix.vectors[j].atoms.front().k != matrix.vectors[j - 1].atoms.front().k) columns[j] = Boundary::major;
    std::vector<Boundary> rows(matrix.row_keys.size(), Boundary::none);
    fv::RowFields previous;
    for (std::size_t i = 0; i < matrix.row_keys.size(); ++i) {
        const fv::RowFields f = fv::row_fields(matrix.row_keys[i], matrix.k_max);
        if (i > 0 && f.layer != previous.layer)
            rows[i] = Boundary::major;
        else if (i > 0 && (f.tag != previous.tag || f.e1 != previous.e1))
            rows[i] = Boundary::minor;
        previous = f;
    }
    Axis across = plan_axis(columns, cell);
    Axis down = plan_axis(rows, cell);
    layout.cell_width = across.cell;
    layout.cell_height = down.cell;
    layout.columns_per_pixel = across.per_pixel;
    layout.rows_per_pixel = down.per_pixel;
    layout.column_x = std::move(across.at);
    layout.layer_x = std::move(across.major);
    layout.plot_width = across.length;
    layout.row_y = std::move(down.at);
    layout.layer_y = std::move(down.major);
    layout.band_y = std::move(down.minor);
    layout.plot_height = down.length;

    // The frame: the title, then the column axis's label above the plot, the
    // row axis's label upward on its left, the legend below.
    const int s = layout.plot_width >= 640 ? 2 : 1;
    layout.text_scale = s;
    const auto us = static_cast<std::uint32_t>(s);
    const std::uint32_t margin = 6 * us, line = LINE_ADVANCE * us, glyph_side = GLYPH_HEIGHT * us;
    layout.plot_x = margin + glyph_side + margin;
    layout.plot_y = margin + 2 * line;
    const auto per_pixel = [](int per) { return per > 1 ? ", " + std::to_string(per) + " per pixel" : std::string(); };
    const std::string column_label =
        std::to_string(matrix.columns.size()) + " columns (basis order)" + per_pixel(layout.columns_per_pixel);
    const std::string row_label =
        std::to_string(matrix.row_keys.size()) + " rows (row-key order)" + per_pixel(layout.rows_per_pixel);
    layout.texts.push_back({margin, margin, title, false});
    layout.texts.push_back({layout.plot_x, margin + line, column_label, false});
    layout.texts.push_back({margin, layout.plot_y, row_label, true});
    const std::uint32_t content_bottom =
        layout.plot_y + std::max<std::uint32_t>(layout.plot_height, text_width(row_label, s) + us);

    // Binned, the legend shows the shades of a pixel's share of entries.
    std::vector<std::pair<Rgb, std::string>> legend;
    const int cells = layout.columns_per_pixel * layout.rows_per_pixel;
    if (cells > 1) {
        const std::string of = " of " + std::to_string(cells) + " entries";
        legend.push_back({shade(1.0 / cells), "1" + of});
        const int half = cells / 2;
        if (half > 1) legend.push_back({shade(static_cast<double>(half) / cells), std::to_string(half) + of});
        legend.push_back({ENTRY, std::to_string(cells) + of});
    } else {
        legend.push_back({ENTRY, "entry"});
    }
    legend.push_back({LAYER_LINE, "layer boundary"});
    legend.push_back({BAND_LINE, "e1 band boundary"});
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
