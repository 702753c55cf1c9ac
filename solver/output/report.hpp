// The human-readable report: a header, then one table per case.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "driver/case_run.hpp"
#include "model/curve_config.hpp"
#include "output/run_description.hpp"

namespace fv {

// The report header, ending with an empty line; the field is F_MODULUS.
void write_human_header(std::ostream& out, const RunDescription& run, const CurveConfig& config);

// One case section: the block table, the vanishing lines and the case result.
void write_human_case(std::ostream& out, const CaseResult& result);

}  // namespace fv
