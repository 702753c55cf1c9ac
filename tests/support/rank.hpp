// Checks on rank results shared by the tests of the rank engines and block runs.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "matrix/reference/rank.hpp"
#include "runtime/worker_pool.hpp"

namespace fvtest {

// The state of a rank result before any column: counts 0, det 1, the seed.
inline void expect_initial_rank(const fv::RankResult& r) {
    EXPECT_EQ(r.columns, 0u);
    EXPECT_EQ(r.rows, 0u);
    EXPECT_EQ(r.rank, 0u);
    EXPECT_EQ(r.det_mod_p, 1);
    EXPECT_TRUE(r.pivot_rows.empty());
    EXPECT_EQ(r.pivot_hash, fv::FINGERPRINT_SEED);
    EXPECT_EQ(r.matrix_hash, fv::FINGERPRINT_SEED);
    EXPECT_EQ(r.echelon_hash, fv::FINGERPRINT_SEED);
}

// The numbers of the worked example's block 00 with epsilon -1 (degree 2,
// one marked point, curve (3, 3)), whichever engine or run computed them.
inline void expect_worked_example_numbers(const fv::RankResult& r) {
    EXPECT_EQ(r.columns, 12u);
    EXPECT_EQ(r.rows, 74u);
    EXPECT_EQ(r.rank, 12u);
    EXPECT_EQ(r.det_mod_p, 3);
    EXPECT_EQ(r.matrix_hash, 0xd99b62be8d7cd0a8ULL);
    EXPECT_EQ(r.echelon_hash, 0x044e2c4d276612f8ULL);
}

// Two results of one matrix agree on everything but the timing.
inline void expect_same_rank(const fv::RankResult& a, const fv::RankResult& b, const std::string& what) {
    SCOPED_TRACE(what);
    EXPECT_EQ(a.columns, b.columns);
    EXPECT_EQ(a.rows, b.rows);
    EXPECT_EQ(a.rank, b.rank);
    EXPECT_EQ(a.det_mod_p, b.det_mod_p);
    EXPECT_EQ(a.pivot_rows, b.pivot_rows);
    EXPECT_EQ(a.pivot_hash, b.pivot_hash);
    EXPECT_EQ(a.matrix_hash, b.matrix_hash);
    EXPECT_EQ(a.echelon_hash, b.echelon_hash);
}

// What work() returns when computed on a pool of threads: the thread that
// runs it shares its matrices with the others.
template <class Work>
fv::RankResult on_threads(int threads, Work work) {
    fv::RankResult result;
    fv::run_pool(threads, 1, [&](std::size_t) { result = work(); });
    return result;
}

}  // namespace fvtest
