// The spy plot written by ostrel-export: a valid PNG whose plot follows from
// the exported rows and columns, with entries, separators and pivot rows where
// they belong, columns and rows scaled apart, a title above and a legend below.
#include <gtest/gtest.h>

#ifdef FV_HAVE_PNG
#include <png.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/process.hpp"
#include "tool_files.hpp"

namespace {

using fvtest::lines_of;
using fvtest::read_file;
using fvtest::run_process;
using fvtest::ScratchDir;

std::uint32_t big_endian(const std::string& bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes.at(at + i));
    return v;
}

struct Ihdr {
    std::uint32_t width = 0, height = 0;
    int bit_depth = 0, colour_type = 0;
};

Ihdr read_ihdr(const std::string& png) {
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(big_endian(png, 8), 13u);
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    return {big_endian(png, 16), big_endian(png, 20), static_cast<unsigned char>(png.at(24)),
            static_cast<unsigned char>(png.at(25))};
}

// What ostrel-export says it drew: "wrote FILE WxH cell=CWxCH plot=X,Y",
// then " per_pixel=CxR" when a side is binned.
struct Drawn {
    std::uint32_t width = 0, height = 0, cell_width = 0, cell_height = 0, plot_x = 0, plot_y = 0;
    std::uint32_t columns_per_pixel = 1, rows_per_pixel = 1;
};

Drawn drawn(const std::string& out) {
    std::smatch m;
    Drawn d;
    if (!std::regex_search(out, m,
                           std::regex("wrote p\\.png (\\d+)x(\\d+) cell=(\\d+)x(\\d+) plot=(\\d+),(\\d+)"
                                      "( per_pixel=(\\d+)x(\\d+))?\n"))) {
        ADD_FAILURE() << "no picture line in: " << out;
        return d;
    }
    const auto n = [&](int i) { return static_cast<std::uint32_t>(std::stoul(m[i].str())); };
    d = {n(1), n(2), n(3), n(4), n(5), n(6)};
    if (m[7].matched) {
        d.columns_per_pixel = n(8);
        d.rows_per_pixel = n(9);
    }
    return d;
}

// Where the rows and columns of the exported files should land: one cell per
// entry and a one-pixel line wherever the layer of the columns changes, and
// wherever the layer, or within a layer the tag or e1, of the rows changes;
// the plot's top left corner at (plot_x, plot_y). width and height are the
// plot's. With rows binned, rows_per_pixel rows share a pixel row, a bin
// ending early at a line; group[r] is the bin of row r.
struct Expected {
    std::vector<std::uint32_t> x, y, layer_y, band_y, layer_x;
    std::vector<std::size_t> group, group_rows;
    std::uint32_t width = 0, height = 0;
};

Expected expected_layout(const ScratchDir& dir, const Drawn& d) {
    Expected e;
    const std::uint32_t x0 = d.plot_x, y0 = d.plot_y;
    std::uint32_t x = x0, y = y0;
    std::string previous_layer;
    for (const std::string& line : lines_of(read_file(dir / "b.cols"))) {
        const std::string layer = line.substr(1, line.find(',') - 1);
        if (!previous_layer.empty() && layer != previous_layer) e.layer_x.push_back(x++);
        previous_layer = layer;
        e.x.push_back(x);
        x += d.cell_width;
    }
    std::vector<int> previous;
    std::size_t in_bin = 0;
    for (const std::string& label : lines_of(read_file(dir / "b.rows"))) {
        const std::vector<int> f = fvtest::label_fields(label);  // tag, layer, e1, u, z
        const bool layer = !previous.empty() && f[1] != previous[1];
        const bool band = !previous.empty() && !layer && (f[0] != previous[0] || f[2] != previous[2]);
        if (layer || band || in_bin == d.rows_per_pixel) {
            if (in_bin > 0) y += d.cell_height;
            in_bin = 0;
        }
        if (layer) e.layer_y.push_back(y++);
        if (band) e.band_y.push_back(y++);
        if (in_bin == 0) e.group_rows.push_back(0);
        previous = f;
        e.y.push_back(y);
        e.group.push_back(e.group_rows.size() - 1);
        ++e.group_rows.back();
        ++in_bin;
    }
    if (in_bin > 0) y += d.cell_height;
    e.width = x - x0;
    e.height = y - y0;
    return e;
}

struct Pixels {
    std::uint32_t width = 0;
    std::vector<unsigned char> rgb;
    std::uint32_t at(std::uint32_t x, std::uint32_t y) const {
        const std::size_t i = 3 * (static_cast<std::size_t>(y) * width + x);
        return (static_cast<std::uint32_t>(rgb.at(i)) << 16) | (rgb.at(i + 1) << 8) | rgb.at(i + 2);
    }
};

// Decodes the whole file with libpng, which checks every chunk and checksum.
Pixels decode(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    Pixels p;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        ADD_FAILURE() << "not a PNG libpng can read: " << image.message;
        return p;
    }
    image.format = PNG_FORMAT_RGB;
    p.width = image.width;
    p.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, p.rgb.data(), 0, nullptr))
        ADD_FAILURE() << "damaged PNG: " << image.message;
    return p;
}

constexpr std::uint32_t WHITE = 0xffffff;
constexpr std::uint32_t BLACK = 0x000000;

// The grey of a pixel whose cells hold this share of entries: ink 1/4 + 3/4
// of the share's square root, black for all.
std::uint32_t grey(double share) {
    if (share >= 1) return BLACK;
    const auto level = static_cast<std::uint32_t>(std::lround(255 * (0.75 - 0.75 * std::sqrt(share))));
    return level << 16 | level << 8 | level;
}

TEST(SpyPlot, PictureOfATwoLayerBlockWithItsPivotRows) {
    ScratchDir dir;
    const auto r = run_process(OSTREL_EXPORT_BIN,
                               {"--m", "4", "--t", "1", "--orbit", "12", "--epsilon", "1", "--output", "b", "--png",
                                "p.png", "--pivots", "--cell", "2"},
                               dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const Drawn d = drawn(r.out);
    EXPECT_EQ(d.cell_width, 2u);
    EXPECT_EQ(d.cell_height, 2u);
    const Expected e = expected_layout(dir, d);
    ASSERT_EQ(e.layer_x.size(), 1u) << "columns of layers 1 and 0";
    ASSERT_EQ(e.layer_y.size(), 1u) << "rows of layers 1 and 0";
    EXPECT_FALSE(e.band_y.empty());

    const Ihdr h = read_ihdr(read_file(dir / "p.png"));
    EXPECT_EQ(h.width, d.width);
    EXPECT_EQ(h.height, d.height);
    EXPECT_GT(h.width, d.plot_x + e.width);
    EXPECT_GT(h.height, d.plot_y + e.height);
    EXPECT_EQ(h.bit_depth, 8);
    EXPECT_EQ(h.colour_type, 2);  // RGB

    const Pixels px = decode((dir / "p.png").string());
    ASSERT_EQ(px.rgb.size(), 3u * h.width * h.height);
    const fvtest::FileMatrix m = fvtest::read_matrix_market(dir / "b.mtx");
    std::vector<std::set<std::size_t>> columns_of_row(m.rows);
    for (const fvtest::FileEntry& entry : m.entries) {
        columns_of_row[entry.row].insert(entry.column);
        for (std::uint32_t d : {0u, 1u}) ASSERT_EQ(px.at(e.x[entry.column] + 1, e.y[entry.row] + d), BLACK);
    }
    // Each row's background away from its entries: white, or one tint for the
    // pivot rows, of which there are exactly rank many.
    std::set<std::uint32_t> tints;
    std::size_t tinted = 0;
    for (std::size_t row = 0; row < m.rows; ++row) {
        std::size_t free = 0;
        while (columns_of_row[row].count(free)) ++free;
        ASSERT_LT(free, m.columns);
        const std::uint32_t background = px.at(e.x[free], e.y[row]);
        if (background != WHITE) {
            ++tinted;
            tints.insert(background);
        }
    }
    EXPECT_EQ(tints.size(), 1u);
    EXPECT_NE(r.out.find("pivots rank=" + std::to_string(tinted) + " nullity=0 "), std::string::npos) << r.out;
    // The separators: the layer lines in one colour, the band lines in another.
    const std::uint32_t layer = px.at(e.layer_x[0], d.plot_y);
    EXPECT_EQ(px.at(d.plot_x, e.layer_y[0]), layer);
    for (std::uint32_t y : e.band_y) EXPECT_NE(px.at(d.plot_x, y), WHITE);
    const std::uint32_t band = px.at(d.plot_x, e.band_y[0]);
    EXPECT_NE(band, layer);
    EXPECT_NE(layer, WHITE);
    EXPECT_NE(layer, BLACK);

    // Above the plot, the title and the column axis's label; left of it the
    // row axis's label; below it the legend, with a square of each colour.
    const auto colours_in = [&](std::uint32_t x0, std::uint32_t x1, std::uint32_t y0, std::uint32_t y1) {
        std::set<std::uint32_t> seen;
        for (std::uint32_t y = y0; y < y1; ++y)
            for (std::uint32_t x = x0; x < x1; ++x) seen.insert(px.at(x, y));
        return seen;
    };
    EXPECT_GT(colours_in(0, h.width, 0, d.plot_y / 2).size(), 1u) << "title";
    EXPECT_GT(colours_in(0, h.width, d.plot_y / 2, d.plot_y).size(), 1u) << "column label";
    EXPECT_GT(colours_in(0, d.plot_x, d.plot_y, d.plot_y + 40).size(), 1u) << "row label";
    const std::set<std::uint32_t> legend = colours_in(0, h.width, d.plot_y + e.height, h.height);
    for (std::uint32_t colour : {BLACK, layer, band, *tints.begin()})
        EXPECT_EQ(legend.count(colour), 1u) << std::hex << colour;
}

TEST(SpyPlot, DefaultCellsFitColumnsAndRowsApartInAboutAThousandPixels) {
    // A tall block, 156 columns by 1028 rows: six pixels per column
    // (1024 / 156), one per row, so that it is readable at the default size.
    ScratchDir dir;
    const auto r = run_process(
        OSTREL_EXPORT_BIN,
        {"--m", "4", "--t", "1", "--orbit", "12", "--epsilon", "1", "--output", "b", "--png", "p.png"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const Drawn d = drawn(r.out);
    EXPECT_EQ(d.cell_width, 6u);
    EXPECT_EQ(d.cell_height, 1u);
    const Expected e = expected_layout(dir, d);
    EXPECT_EQ(e.width, 156u * 6 + 1);
    const Ihdr h = read_ihdr(read_file(dir / "p.png"));
    EXPECT_GT(h.width, d.plot_x + e.width);
    EXPECT_GT(h.height, d.plot_y + e.height);
    const Pixels px = decode((dir / "p.png").string());
    EXPECT_EQ(px.rgb.size(), 3u * h.width * h.height);
    // The small block beside it keeps square cells of the largest size.
    const auto small = run_process(
        OSTREL_EXPORT_BIN, {"--m", "2", "--t", "1", "--orbit", "00", "--epsilon", "-1", "--png", "p.png"}, dir.path());
    ASSERT_EQ(small.status, 0) << small.err;
    EXPECT_EQ(drawn(small.out).cell_width, 8u);
    EXPECT_EQ(drawn(small.out).cell_height, 8u);
}

TEST(SpyPlot, ALongSideIsBinnedToAboutTwoThousandPixelsShadedByTheShareOfEntries) {
    // 518 columns by 3264 rows: one pixel per column, two rows per pixel row.
    ScratchDir dir;
    const std::vector<std::string> block{"--m",       "6", "--t",      "2", "--orbit", "12",
                                         "--epsilon", "1", "--output", "b", "--png",   "p.png"};
    const auto r = run_process(OSTREL_EXPORT_BIN, block, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const Drawn d = drawn(r.out);
    EXPECT_EQ(d.cell_width, 1u);
    EXPECT_EQ(d.cell_height, 1u);
    EXPECT_EQ(d.columns_per_pixel, 1u);
    EXPECT_EQ(d.rows_per_pixel, 2u);
    const Expected e = expected_layout(dir, d);
    EXPECT_LE(e.height, 2000u);
    EXPECT_GT(e.height, 1500u);
    const Ihdr h = read_ihdr(read_file(dir / "p.png"));
    EXPECT_EQ(h.height, d.height);
    const Pixels px = decode((dir / "p.png").string());
    ASSERT_EQ(px.rgb.size(), 3u * h.width * h.height);

    // Every pixel of every bin: white without an entry, else the grey of its share.
    const fvtest::FileMatrix m = fvtest::read_matrix_market(dir / "b.mtx");
    ASSERT_EQ(m.rows, 3264u);
    std::map<std::pair<std::size_t, std::size_t>, std::size_t> count;  // (bin, column) -> entries
    for (const fvtest::FileEntry& entry : m.entries) ++count[{e.group[entry.row], entry.column}];
    std::vector<std::size_t> first_row(e.group_rows.size());
    for (std::size_t row = m.rows; row-- > 0;) first_row[e.group[row]] = row;
    std::size_t greys = 0, wrong = 0;
    for (std::size_t g = 0; g < e.group_rows.size(); ++g)
        for (std::size_t c = 0; c < m.columns; ++c) {
            const auto it = count.find({g, c});
            const std::uint32_t want =
                it == count.end() ? WHITE : grey(static_cast<double>(it->second) / e.group_rows[g]);
            if (want != WHITE && want != BLACK) ++greys;
            if (px.at(e.x[c], e.y[first_row[g]]) != want && ++wrong < 5)
                ADD_FAILURE() << "bin " << g << " column " << c << ": " << std::hex << px.at(e.x[c], e.y[first_row[g]])
                              << " instead of " << want;
        }
    EXPECT_EQ(wrong, 0u);
    EXPECT_GT(greys, 1000u) << "half-full bins are grey";

    // --cell 1: one pixel per entry, whatever the size.
    std::vector<std::string> one = block;
    one.insert(one.end(), {"--cell", "1"});
    const auto full = run_process(OSTREL_EXPORT_BIN, one, dir.path());
    ASSERT_EQ(full.status, 0) << full.err;
    const Drawn f = drawn(full.out);
    EXPECT_EQ(f.rows_per_pixel, 1u);
    const Expected fe = expected_layout(dir, f);
    EXPECT_GT(fe.height, 3264u);
    const Pixels fp = decode((dir / "p.png").string());
    for (const fvtest::FileEntry& entry : m.entries) ASSERT_EQ(fp.at(fe.x[entry.column], fe.y[entry.row]), BLACK);
}

TEST(SpyPlot, EmptyBlockHasFilesButNoPicture) {
    // Layer 1 of block 00 with epsilon +1 at m = 3 has no column.
    ScratchDir dir;
    const auto r = run_process(OSTREL_EXPORT_BIN,
                               {"--m", "3", "--t", "1", "--orbit", "00", "--epsilon", "1", "--mode", "diagonal",
                                "--layer", "1", "--output", "b", "--png", "p.png"},
                               dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "ERROR: nothing to draw: the matrix is empty\n");
    EXPECT_EQ(read_file(dir / "b.sms"), "0 0 M\n0 0 0\n");
    EXPECT_EQ(read_file(dir / "b.rows"), "");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"b.cols", "b.mtx", "b.rows", "b.sms"}));
}

}  // namespace

#else  // a build without libpng: --png is refused before anything is written

#include "support/process.hpp"

TEST(SpyPlot, ABuildWithoutLibpngSaysSo) {
    fvtest::ScratchDir dir;
    const auto r = fvtest::run_process(
        OSTREL_EXPORT_BIN,
        {"--m", "2", "--t", "1", "--orbit", "00", "--epsilon", "-1", "--output", "b", "--png", "p.png"}, dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "ERROR: this ostrel-export was built without libpng (libpng-dev), so --png cannot draw; install "
              "it and build again\n");
    EXPECT_TRUE(dir.entries().empty());
    const auto help = fvtest::run_process(OSTREL_EXPORT_BIN, {"--help"}, dir.path());
    EXPECT_NE(help.out.find("  --png FILE            write a spy plot (not in this build: no libpng)\n"),
              std::string::npos);
}

#endif
