// The spy plot written by ostrel-export: a valid PNG whose size follows from
// the exported rows and columns, with entries, separators and pivot rows where
// they belong.
#include <png.h>

#include <gtest/gtest.h>

#include <cstdint>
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

// Where the rows and columns of the exported files should land: one cell per
// entry and a one-pixel line wherever the layer of the columns changes, and
// wherever the layer, or within a layer the tag or e1, of the rows changes.
struct Expected {
    std::vector<std::uint32_t> x, y, layer_y, band_y, layer_x;
    std::uint32_t width = 0, height = 0;
};

Expected expected_layout(const ScratchDir& dir, std::uint32_t cell) {
    Expected e;
    std::uint32_t x = 0, y = 0;
    std::string previous_layer;
    for (const std::string& line : lines_of(read_file(dir / "b.cols"))) {
        const std::string layer = line.substr(1, line.find(',') - 1);
        if (!previous_layer.empty() && layer != previous_layer) e.layer_x.push_back(x++);
        previous_layer = layer;
        e.x.push_back(x);
        x += cell;
    }
    std::vector<int> previous;
    for (const std::string& label : lines_of(read_file(dir / "b.rows"))) {
        const std::vector<int> f = fvtest::label_fields(label);  // tag, layer, e1, u, z
        if (!previous.empty() && f[1] != previous[1]) e.layer_y.push_back(y++);
        else if (!previous.empty() && (f[0] != previous[0] || f[2] != previous[2])) e.band_y.push_back(y++);
        previous = f;
        e.y.push_back(y);
        y += cell;
    }
    e.width = x;
    e.height = y;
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

TEST(SpyPlot, PictureOfATwoLayerBlockWithItsPivotRows) {
    ScratchDir dir;
    const auto r = run_process(OSTREL_EXPORT_BIN,
                               {"--m", "4", "--t", "1", "--orbit", "12", "--epsilon", "1", "--output", "b", "--png",
                                "p.png", "--pivots", "--cell", "2"},
                               dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const Expected e = expected_layout(dir, 2);
    ASSERT_EQ(e.layer_x.size(), 1u) << "columns of layers 1 and 0";
    ASSERT_EQ(e.layer_y.size(), 1u) << "rows of layers 1 and 0";
    EXPECT_FALSE(e.band_y.empty());

    const Ihdr h = read_ihdr(read_file(dir / "p.png"));
    EXPECT_EQ(h.width, e.width);
    EXPECT_EQ(h.height, e.height);
    EXPECT_EQ(h.bit_depth, 8);
    EXPECT_EQ(h.colour_type, 2);  // RGB
    EXPECT_NE(r.out.find("wrote p.png " + std::to_string(e.width) + "x" + std::to_string(e.height) + " cell=2\n"),
              std::string::npos)
        << r.out;

    const Pixels px = decode((dir / "p.png").string());
    ASSERT_EQ(px.rgb.size(), 3u * e.width * e.height);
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
    const std::uint32_t layer = px.at(e.layer_x[0], 0);
    EXPECT_EQ(px.at(0, e.layer_y[0]), layer);
    for (std::uint32_t y : e.band_y) EXPECT_NE(px.at(0, y), WHITE);
    EXPECT_NE(px.at(0, e.band_y[0]), layer);
    EXPECT_NE(layer, WHITE);
    EXPECT_NE(layer, BLACK);
}

TEST(SpyPlot, DefaultCellFitsTheLargerSideInAboutAThousandPixels) {
    ScratchDir dir;
    const auto r = run_process(OSTREL_EXPORT_BIN,
                               {"--m", "2", "--t", "1", "--orbit", "00", "--epsilon", "-1", "--output", "b", "--png",
                                "p.png"},
                               dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const Expected e = expected_layout(dir, 8);  // 74 rows: 1024 / 74 = 13, at most 8
    const Ihdr h = read_ihdr(read_file(dir / "p.png"));
    EXPECT_EQ(h.width, 12u * 8);
    EXPECT_EQ(h.width, e.width);
    EXPECT_EQ(h.height, e.height);
    EXPECT_EQ(decode((dir / "p.png").string()).rgb.size(), 3u * e.width * e.height);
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
