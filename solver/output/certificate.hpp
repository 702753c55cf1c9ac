// The JSON-lines certificate: one run header line, one line per case.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "driver/case_run.hpp"
#include "engine/block_run.hpp"
#include "model/curve_config.hpp"
#include "output/run_description.hpp"

namespace fv {

// Escapes a double quote, a backslash and a newline; every other byte is copied.
std::string json_escape(const std::string& text);

// One rank object; with list_pivot_rows its pivot rows too, decoded with k_max.
void write_rank_json(std::ostream& out, const RankResult& rank, int k_max, bool list_pivot_rows);

// One case line, newline included. Here and in the run header the prime is
// MODULUS, the prime of the field the case was proved in.
void write_case_json(std::ostream& out, const CurveConfig& config, const CaseResult& result, bool list_pivot_rows);

// The run header line, newline included.
void write_run_header(std::ostream& out, const RunDescription& run, const CurveConfig& config);

}  // namespace fv
