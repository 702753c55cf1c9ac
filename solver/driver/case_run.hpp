// Proving one case: one Context, the symmetry blocks on worker threads, and
// in mode "auto" full reruns of the blocks the diagonal test left unproved.
#pragma once

#include <vector>

#include "driver/options.hpp"
#include "matrix/block_run.hpp"

namespace fv {

// The results of every block of case (m, t) in task order (orbit-major, then
// epsilon). Errors "requested symmetry orbit does not exist" and "thread
// constructor failed..."; an error inside a worker is raised here after every
// worker has been joined.
std::vector<BlockResult> run_case(const Options& options, int m, int t);

}  // namespace fv
