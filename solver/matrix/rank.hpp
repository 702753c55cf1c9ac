// Column rank over F_p by incremental sparse elimination, with the three
// deterministic fingerprints that certificates record.
#pragma once

#include <cstdint>
#include <vector>

#include "basis/atom.hpp"
#include "model/context.hpp"

namespace fv {

// Seed of every fingerprint.
inline constexpr std::uint64_t FINGERPRINT_SEED = 0x14650fb0739d0383ULL;
// The 64-bit FNV prime.
inline constexpr std::uint64_t FNV_PRIME = 0x100000001b3ULL;

struct RankResult {
    std::uint64_t columns = 0;
    std::uint64_t rows = 0;   // distinct row keys met in the assembled columns
    std::uint64_t rank = 0;
    std::int32_t det_mod_p = 1;  // product of pivot values, 0 unless full column rank
    std::vector<std::uint64_t> pivot_rows;  // in the order found; only when asked for
    std::uint64_t pivot_hash = FINGERPRINT_SEED;
    std::uint64_t matrix_hash = FINGERPRINT_SEED;
    std::uint64_t echelon_hash = FINGERPRINT_SEED;
    double seconds = 0;
};

struct LayerResult {
    std::int32_t k = 0;
    RankResult rank_data;
};

// One FNV-1a step per byte of value, least significant byte first.
inline void hash_u64(std::uint64_t& state, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) {
        state ^= (value >> (8 * i)) & 0xffu;
        state *= FNV_PRIME;
    }
}

// Rank of the matrix whose columns are the images of the basis vectors (full
// or diagonal templates), processed in list order, each pivot the smallest
// surviving row key. This is the plain reference engine.
RankResult sparse_column_rank(const Context& ctx, const std::vector<BasisVector>& vectors, bool full,
                              bool keep_pivots);

}  // namespace fv
