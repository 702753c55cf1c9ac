// The elimination kernels alone: applied pivot entries per second of the
// 16-bit lazy kernel and of the byte residue kernel (one lane per pass and
// eight lanes per pass), with the accumulators and pivots sized to stay in
// L1, in L2, or in memory. Every pass adds one pivot segment of one run to
// each accumulator of a group of eight, as the eliminator does. The last
// columns take each pass's pivot from a pool of POOL_BYTES, as the
// eliminator reads its pivot store, for the 16-bit kernel and the byte
// kernel with eight lanes. The batched column adds BATCHED pivots from the
// pool in one batched pass (add_residue_batch) to each of the eight lanes.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "matrix/fast/accumulators.hpp"
#include "matrix/fast/kernels.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t LANES = 8;
constexpr std::uint8_t P = 5;
constexpr std::size_t POOL_BYTES = std::size_t{64} << 20;
constexpr std::size_t BATCHED = fv::BATCH_PIVOTS;

struct Size {
    const char* name;
    std::size_t cells;  // per accumulator; the pivot has as many values
};

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Best of several timings of passes over the whole accumulators, as G
// entries/s; each pass adds `pivots` pivots to every lane.
template <class Pass>
double rate(std::size_t cells, Pass pass, std::size_t pivots = 1) {
    const std::size_t per_round = LANES * cells * pivots;
    const std::size_t rounds = std::max<std::size_t>(1, (std::size_t{1} << 30) / per_round);
    double best = 1e30;
    for (int repeat = 0; repeat < 5; ++repeat) {
        const auto start = Clock::now();
        for (std::size_t r = 0; r < rounds; ++r) pass(r);
        best = std::min(best, seconds_since(start));
    }
    return static_cast<double>(per_round * rounds) / best / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<Size> sizes = {{"L1", 2048}, {"L2", 32768}, {"memory", std::size_t{8} << 20}};
    if (argc > 1) sizes = {{"given", static_cast<std::size_t>(std::atoll(argv[1]))}};
    std::printf("vector unit: %s; %zu accumulators, p = %d; G entries/s\n", fv::vector_unit_name(fv::vector_unit()),
                LANES, P);
    std::printf("%-8s %12s %12s %12s %12s %12s %12s %14s\n", "size", "cells/lane", "lazy16", "bytes x1", "bytes x8",
                "lazy16 pool", "bytes x8 pool", "batch x8 pool");
    for (const Size& size : sizes) {
        const std::size_t n = size.cells;
        const std::size_t segments = std::max<std::size_t>(1, POOL_BYTES / n);
        std::vector<std::uint8_t> pool(segments * n);
        for (std::size_t i = 0; i < pool.size(); ++i) pool[i] = static_cast<std::uint8_t>((i * 7 + 3) % P);
        const std::vector<std::uint8_t> values(pool.begin(), pool.begin() + static_cast<std::ptrdiff_t>(n));
        const std::uint32_t runs[2] = {0, static_cast<std::uint32_t>(n)};
        // One block per kind, laid out as the eliminator lays out a group.
        const std::size_t wide_stride = fv::lane_stride<std::uint16_t>(n + fv::RUN_QUANTUM);
        const std::size_t narrow_stride = fv::lane_stride<std::uint8_t>(n + fv::BATCH_SPARE_CELLS);
        std::vector<std::uint16_t> wide_block(LANES * wide_stride);
        std::vector<std::uint8_t> narrow_block(LANES * narrow_stride);
        std::uint8_t tables[LANES][16] = {};
        for (std::size_t l = 0; l < LANES; ++l)
            for (std::uint32_t v = 0; v < P; ++v) tables[l][v] = static_cast<std::uint8_t>((l % (P - 1) + 1) * v % P);
        std::uint8_t* accs[LANES];
        const std::uint8_t* products[LANES];
        for (std::size_t l = 0; l < LANES; ++l) {
            accs[l] = narrow_block.data() + l * narrow_stride;
            products[l] = tables[l];
        }
        const auto lazy_pass = [&](const std::uint8_t* segment, std::size_t r) {
            for (std::size_t l = 0; l < LANES; ++l)
                fv::add_pivot_runs(wide_block.data() + l * wide_stride, segment, runs, 2,
                                   static_cast<std::uint16_t>(1 + (r + l) % 4));
        };
        const double lazy = rate(n, [&](std::size_t r) { lazy_pass(values.data(), r); });
        const double one = rate(n, [&](std::size_t) {
            for (std::size_t l = 0; l < LANES; ++l)
                fv::add_residue_runs(accs + l, products + l, 1, values.data(), runs, 2, P);
        });
        const double eight =
            rate(n, [&](std::size_t) { fv::add_residue_runs(accs, products, LANES, values.data(), runs, 2, P); });
        const double lazy_pool = rate(n, [&](std::size_t r) { lazy_pass(pool.data() + (r % segments) * n, r); });
        const double eight_pool = rate(n, [&](std::size_t r) {
            fv::add_residue_runs(accs, products, LANES, pool.data() + (r % segments) * n, runs, 2, P);
        });
        // Every lane takes every pivot of the batch, each with its own multiplier.
        std::vector<const std::uint8_t*> batch_products(LANES * BATCHED);
        for (std::size_t i = 0; i < batch_products.size(); ++i) batch_products[i] = tables[(i + i / BATCHED) % LANES];
        std::vector<fv::ResiduePart> parts(BATCHED);
        const double batched = rate(
            n,
            [&](std::size_t r) {
                for (std::size_t j = 0; j < BATCHED; ++j)
                    parts[j] = {pool.data() + ((r * BATCHED + j) % segments) * n, runs, 2};
                fv::add_residue_batch(accs, LANES, parts.data(), BATCHED, batch_products.data(), P);
            },
            BATCHED);
        std::printf("%-8s %12zu %12.2f %12.2f %12.2f %12.2f %12.2f %14.2f\n", size.name, n, lazy, one, eight, lazy_pool,
                    eight_pool, batched);
    }
    return 0;
}
