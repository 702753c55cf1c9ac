// Hand-built block results shared by the writer tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "basis/orbit.hpp"
#include "driver/case_run.hpp"
#include "engine/block_run.hpp"

namespace fvtest {

inline fv::RankResult rank(std::uint64_t rows, std::uint64_t columns, std::uint64_t rank, int det, double seconds,
                           std::uint64_t pivot = 1, std::uint64_t matrix = 2, std::uint64_t echelon = 3) {
    fv::RankResult r;
    r.rows = rows;
    r.columns = columns;
    r.rank = rank;
    r.det_mod_p = det;
    r.seconds = seconds;
    r.pivot_hash = pivot;
    r.matrix_hash = matrix;
    r.echelon_hash = echelon;
    return r;
}

inline fv::BlockResult full_block(fv::Orbit orbit, int epsilon, fv::RankResult data) {
    fv::BlockResult b;
    b.block = {std::move(orbit), epsilon};
    b.proof = fv::Flavour::full;
    b.proved = data.rank == data.columns;
    b.rank_data = std::move(data);
    return b;
}

inline fv::BlockResult diagonal_block(fv::Orbit orbit, int epsilon, std::vector<fv::LayerResult> layers) {
    fv::BlockResult b;
    b.block = {std::move(orbit), epsilon};
    b.proved = true;
    for (const auto& l : layers) b.proved = b.proved && l.rank_data.rank == l.rank_data.columns;
    b.layers = std::move(layers);
    return b;
}

// A full (3,3) block 00, epsilon -1, proved.
inline fv::BlockResult proved_full() {
    return full_block({0, 0, "00"}, -1, rank(120, 118, 118, 3, 0.123, 2748, 0, 0xffffffffffffffffULL));
}

// A diagonal block 01, epsilon +1, whose middle layer is deficient.
inline fv::BlockResult deficient_diagonal() {
    return diagonal_block(
        {0, 1, "01"}, 1,
        {{2, rank(10, 8, 8, 4, 0.001)}, {1, rank(20, 15, 14, 0, 0.25)}, {0, rank(30, 22, 22, 2, 1234.5)}});
}

// A full (3,3) block 12, epsilon +1, not proved.
inline fv::BlockResult unproved_full() { return full_block({1, 2, "12"}, 1, rank(5, 6, 5, 0, 0)); }

// The unsplit block of the pair (3,4).
inline fv::BlockResult unsplit_block() { return full_block(fv::ALL_ATOMS, 0, rank(1400, 1365, 1365, 1, 2)); }

// A character block of a degree-one pair: no involution, epsilon 0.
inline fv::BlockResult character_block() { return diagonal_block({0, 0, "c0"}, 0, {{0, rank(7, 7, 7, 6, 0.5)}}); }

}  // namespace fvtest
