// What a run's options select: its cases and, within each case, its blocks.
#pragma once

#include <vector>

#include "basis/blocks.hpp"
#include "driver/options.hpp"
#include "driver/profiles.hpp"
#include "model/curve_config.hpp"

namespace fv {

// The ordered case list of a run: the one case --m --t, or with --all (and
// --all-explicit) the profile's cases (profile_cases).
CaseList selected_cases(const Options& options, const CurveConfig& config);

// The blocks of the pair that the options select (--orbit and --epsilon), in run order.
std::vector<Block> selected_blocks(const Options& options, const CurveConfig& config);

}  // namespace fv
