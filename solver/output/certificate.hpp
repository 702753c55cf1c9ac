// The JSON-lines certificate: one run header line, one line per case.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "driver/options.hpp"
#include "matrix/block_run.hpp"
#include "model/curve_config.hpp"

namespace fv {

// Escapes a double quote, a backslash and a newline; every other byte is copied.
std::string json_escape(const std::string& text);

// One rank object; pivot rows (with full_certificate) decoded with k_max.
void write_rank_json(std::ostream& out, const RankResult& rank, int k_max, bool full_certificate);

// One case line, newline included.
void write_case_json(std::ostream& out, int m, int t, int prime, const CurveConfig& config,
                     const std::vector<BlockResult>& blocks, bool full_certificate);

// The run header line, newline included.
void write_run_header(std::ostream& out, const Options& options, const CurveConfig& config);

}  // namespace fv
