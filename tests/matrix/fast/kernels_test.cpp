#include "matrix/fast/kernels.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "support/vector_unit.hpp"

namespace {

using fvtest::UnitGuard;

// Values below p from a fixed sequence, so that every unit sees the same.
std::vector<std::uint8_t> residues(std::size_t n, std::uint32_t p, std::uint32_t seed) {
    std::vector<std::uint8_t> out(n);
    std::uint32_t x = seed;
    for (auto& v : out) {
        x = x * 1103515245u + 12345u;
        v = static_cast<std::uint8_t>((x >> 16) % p);
    }
    return out;
}

// Runs of every length the vector loops split differently (whole vectors of
// 64, 32 and 16, and the partial last ones), at offsets that are not
// aligned; short runs that fill a piece of 1024 values together, and runs
// longer than one piece and than two, which are cut into pieces.
const std::vector<std::uint32_t> RUNS = {3,  16,  21,  32,  60,  48,  115,  64,   190,
                                         80, 280, 112, 400, 208, 760, 1040, 1850, 2080};

TEST(ResidueKernels, EveryUnitAddsExactlyModPForAnyNumberOfLanes) {
    constexpr std::size_t CELLS = 3960;
    for (const std::uint32_t p : {5u, 13u}) {
        std::size_t length = 0;
        for (std::size_t r = 1; r < RUNS.size(); r += 2) length += RUNS[r];
        const auto values = residues(length, p, 7);
        std::vector<std::uint8_t> packed(length / 2);
        fv::pack_residues(values.data(), length, packed.data());
        for (const std::size_t lanes : std::vector<std::size_t>{1, 3, 8, 11, 16, 29, 32, 33}) {
            std::vector<std::vector<std::uint8_t>> tables(lanes, std::vector<std::uint8_t>(16, 0));
            std::vector<std::vector<std::uint8_t>> start(lanes), expected(lanes);
            for (std::size_t l = 0; l < lanes; ++l) {
                const std::uint32_t c = static_cast<std::uint32_t>(l % (p - 1) + 1);
                for (std::uint32_t v = 0; v < p; ++v) tables[l][v] = static_cast<std::uint8_t>(c * v % p);
                start[l] = residues(CELLS, p, static_cast<std::uint32_t>(100 + l));
                expected[l] = start[l];
                const std::uint8_t* value = values.data();
                for (std::size_t r = 0; r < RUNS.size(); r += 2) {
                    for (std::uint32_t i = 0; i < RUNS[r + 1]; ++i)
                        expected[l][RUNS[r] + i] =
                            static_cast<std::uint8_t>((expected[l][RUNS[r] + i] + c * value[i]) % p);
                    value += RUNS[r + 1];
                }
            }
            for (const fv::VectorUnit unit : fv::present_vector_units()) {
                const UnitGuard use(unit);
                auto cells = start;
                std::vector<std::uint8_t*> accs;
                std::vector<const std::uint8_t*> products;
                for (std::size_t l = 0; l < lanes; ++l) {
                    accs.push_back(cells[l].data());
                    products.push_back(tables[l].data());
                }
                fv::add_residue_runs(accs.data(), products.data(), lanes, packed.data(), RUNS.data(), RUNS.size(),
                                     static_cast<std::uint8_t>(p));
                for (std::size_t l = 0; l < lanes; ++l)
                    EXPECT_EQ(cells[l], expected[l])
                        << fv::vector_unit_name(unit) << " p " << p << " lanes " << lanes << " lane " << l;
            }
        }
    }
}

// Parts of one batched pass: runs at offsets not aligned to anything, runs
// whose last quantum crosses into the next piece of 1024 cells, a gap of more
// than a piece, runs that meet, parts that start late and end early, and one
// part of a single quantum.
std::vector<std::vector<std::uint32_t>> batch_runs() {
    return {{0, 1040, 1100, 32, 3070, 2080},
            {7, 16, 1017, 48, 2030, 16, 4000, 1200},
            {1010, 16, 1026, 1024, 5100, 64},
            {2047, 16},
            {3, 4096},
            {500, 560, 1500, 80, 4090, 16, 5170, 32},
            {1, 16, 33, 16, 1023, 16, 2047, 16, 3071, 16},
            {96, 5120},
            {0, 16},
            {1024, 1024},
            {1008, 32, 2040, 16},
            {17, 2000, 3000, 16, 3100, 2096},
            {4800, 400},
            {511, 1024, 2600, 112},
            {64, 64, 256, 64, 1088, 64, 4160, 64},
            {2, 5200}};
}

// Parts that all cover the same long stretch, each from a cell of the first
// vector, so that a batched pass meets pieces where every part has values in
// every vector, and ends that differ.
std::vector<std::vector<std::uint32_t>> long_runs() {
    std::vector<std::vector<std::uint32_t>> runs;
    for (std::uint32_t j = 0; j < 16; ++j) runs.push_back({j, 4096 - 16 * (j % 3)});
    return runs;
}

TEST(ResidueKernels, EveryUnitAddsABatchOfPivotsExactlyToTheLanesThatTakeThem) {
    constexpr std::size_t CELLS = 5300 + fv::BATCH_SPARE_CELLS;
    // 13 and 11 leave the least room below 2^4 p for 17 (p - 1), 2 the most.
    for (const std::uint32_t p : {2u, 5u, 11u, 13u}) {
        for (const auto& runs : {batch_runs(), long_runs()}) {
            ASSERT_EQ(runs.size(), fv::BATCH_PIVOTS);
            std::vector<std::vector<std::uint8_t>> values, packed;
            for (std::size_t j = 0; j < runs.size(); ++j) {
                std::size_t length = 0;
                for (std::size_t r = 1; r < runs[j].size(); r += 2) length += runs[j][r];
                values.push_back(residues(length, p, static_cast<std::uint32_t>(50 + j)));
                packed.emplace_back(length / 2);
                fv::pack_residues(values[j].data(), length, packed[j].data());
            }
            for (const std::size_t count : std::vector<std::size_t>{1, 2, 5, 8, 13, 16}) {
                constexpr std::size_t LANES = 19;
                // Lane l takes part j with the multiplier c (1 .. p-1), or not at all;
                // lane 0 takes every part, the most a lane adds at once.
                std::vector<std::vector<std::uint8_t>> tables(LANES * count);
                std::vector<const std::uint8_t*> products(LANES * count, nullptr);
                std::vector<std::vector<std::uint8_t>> start(LANES), expected(LANES);
                for (std::size_t l = 0; l < LANES; ++l) {
                    start[l] = residues(CELLS, p, static_cast<std::uint32_t>(200 + l));
                    expected[l] = start[l];
                    for (std::size_t j = 0; j < count; ++j) {
                        if (l > 0 && (l + 3 * j) % 4 == 0 && count > 1) continue;
                        const std::uint32_t c = static_cast<std::uint32_t>((l + j) % (p - 1) + 1);
                        tables[l * count + j].assign(16, 0);
                        for (std::uint32_t v = 0; v < p; ++v)
                            tables[l * count + j][v] = static_cast<std::uint8_t>(c * v % p);
                        products[l * count + j] = tables[l * count + j].data();
                        const std::uint8_t* value = values[j].data();
                        for (std::size_t r = 0; r < runs[j].size(); r += 2) {
                            for (std::uint32_t i = 0; i < runs[j][r + 1]; ++i) {
                                std::uint8_t& cell = expected[l][runs[j][r] + i];
                                cell = static_cast<std::uint8_t>((cell + c * value[i]) % p);
                            }
                            value += runs[j][r + 1];
                        }
                    }
                }
                std::vector<fv::ResiduePart> parts;
                for (std::size_t j = 0; j < count; ++j)
                    parts.push_back({packed[j].data(), runs[j].data(), runs[j].size()});
                for (const fv::VectorUnit unit : fv::present_vector_units()) {
                    const UnitGuard use(unit);
                    auto cells = start;
                    std::vector<std::uint8_t*> accs;
                    for (auto& lane : cells) accs.push_back(lane.data());
                    fv::add_residue_batch(accs.data(), LANES, parts.data(), count, products.data(),
                                          static_cast<std::uint8_t>(p));
                    for (std::size_t l = 0; l < LANES; ++l) {
                        std::size_t first = 0;
                        while (first < CELLS && cells[l][first] == expected[l][first]) ++first;
                        EXPECT_EQ(first, CELLS) << fv::vector_unit_name(unit) << " p " << p << " parts " << count
                                                << " lane " << l << ": the first cell that differs";
                    }
                }
            }
        }
    }
}

TEST(ResidueKernels, EveryUnitMapsExactlyTheCellsAsked) {
    constexpr std::uint32_t P = 11;
    std::vector<std::uint8_t> table(16, 0);
    for (std::uint32_t v = 0; v < P; ++v) table[v] = static_cast<std::uint8_t>(4 * v % P);
    for (const std::size_t n :
         {std::size_t{0}, std::size_t{1}, std::size_t{31}, std::size_t{64}, std::size_t{97}, std::size_t{130}}) {
        const auto start = residues(n + 70, P, static_cast<std::uint32_t>(n));
        auto expected = start;
        for (std::size_t i = 0; i < n; ++i) expected[i] = table[start[i]];
        for (const fv::VectorUnit unit : fv::present_vector_units()) {
            const UnitGuard use(unit);
            auto cells = start;
            fv::map_residues(cells.data(), n, table.data());
            EXPECT_EQ(cells, expected) << fv::vector_unit_name(unit) << " n " << n;  // nothing past n touched
        }
    }
}

// Residues packed two to a byte come back as they went in, every value 0 ..
// 15 in both halves of a byte, for lengths around the vector widths; the
// packed form (the pivots' stored form) is, per 16 values, values 0 - 7 in
// the low four bits of 8 bytes and values 8 - 15 in the high four, and
// unpacking writes nothing past n.
TEST(ResidueKernels, EveryUnitUnpacksWhatWasPacked) {
    for (const std::size_t n :
         {std::size_t{16}, std::size_t{32}, std::size_t{48}, std::size_t{64}, std::size_t{96}, std::size_t{1040}}) {
        std::vector<std::uint8_t> values(n);
        for (std::size_t i = 0; i < n; ++i) values[i] = static_cast<std::uint8_t>((i * 7 + i / 16) % 16);
        std::vector<std::uint8_t> packed(n / 2);
        fv::pack_residues(values.data(), n, packed.data());
        for (std::size_t k = 0; k < n / 2; ++k)
            ASSERT_EQ(packed[k], values[k / 8 * 16 + k % 8] | values[k / 8 * 16 + k % 8 + 8] << 4) << k;
        for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(fv::packed_residue(packed.data(), i), values[i]) << i;
        for (const fv::VectorUnit unit : fv::present_vector_units()) {
            const UnitGuard use(unit);
            std::vector<std::uint8_t> out(n + 40, 0xee);
            fv::unpack_residues(packed.data(), n, out.data());
            EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + static_cast<long>(n)), values)
                << fv::vector_unit_name(unit) << " n " << n;
            EXPECT_EQ(std::count(out.begin() + static_cast<long>(n), out.end(), 0xee), 40)
                << fv::vector_unit_name(unit) << " n " << n;
        }
    }
}

}  // namespace
