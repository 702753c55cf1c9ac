// The human-readable report: a header, then one table per case.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "matrix/block_run.hpp"
#include "model/curve_config.hpp"

namespace fv {

// The report header, ending with an empty line.
void write_human_header(std::ostream& out, int prime, const std::string& mode, const CurveConfig& config,
                        const std::string& profile);

// One case section: the block table, the vanishing lines and the case result.
void write_human_case(std::ostream& out, int m, int t, const std::vector<BlockResult>& blocks);

}  // namespace fv
