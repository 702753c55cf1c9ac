// Proving one case: one Context, the symmetry blocks on worker threads, and
// in mode "auto" full reruns of the blocks the diagonal test left unproved.
#pragma once

#include <vector>

#include "driver/options.hpp"
#include "engine/block_run.hpp"

namespace fv {

struct CaseResult {
    int m = 0;
    int t = 0;
    std::vector<BlockResult> blocks;  // in run order (orbit-major, then epsilon)
    bool proved = false;              // every block proved: the case's verdict
};

// The case (m, t) with its blocks and the verdict they give.
CaseResult case_result(int m, int t, std::vector<BlockResult> blocks);

// The results of every block of case (m, t) that the options select, in run
// order. Errors "requested symmetry orbit does not exist" and "thread
// constructor failed..."; an error inside a worker is raised here after every
// worker has been joined.
CaseResult run_case(const Options& options, int m, int t);

}  // namespace fv
