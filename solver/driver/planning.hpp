// Planning aids that build no matrix: the estimate table and the shard list.
#pragma once

#include <iostream>

#include "driver/options.hpp"
#include "driver/profiles.hpp"
#include "model/curve_config.hpp"

namespace fv {

// The CSV table of exact variable and block counts, one line per case.
void print_estimates(const CurveConfig& config, const CaseList& cases, std::ostream& out = std::cout);

// One reproducible ostrel command line per symmetry block of every case, for
// the prime MODULUS.
void print_shards(const Options& options, const CurveConfig& config, const CaseList& cases,
                  std::ostream& out = std::cout);

}  // namespace fv
