// Finite-range profiles of the (3,3) pair, the fixed case lists of the other
// pairs, and the selection of the cases of a run.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "model/curve_config.hpp"

namespace fv {

// Ordered (m, t) cases.
using CaseList = std::vector<std::pair<int, int>>;

// True for every profile except "baseline": defined only for the pair (3,3).
bool cubic_only_profile(const std::string& name);

// Largest m of the profile; error "unknown finite-range profile: " + name.
int cubic_profile_maximum(const std::string& name);

// Minimal twist t_min(m) of the profile; error "unknown finite-range profile: " + name.
int cubic_profile_twist(const std::string& name, int m);

// Writes the profile's warning line on standard error, if it has one.
void warn_legacy_profile(const std::string& name);

// The ordered cases of the range (--all): for the pair (3,3) the minimal
// twist of every m of the profile, or with every_twist every t from it
// through 3 (error "unknown finite-range profile: " + name); the fixed list of
// any other pair.
CaseList profile_cases(const CurveConfig& config, const std::string& profile, bool every_twist);

// The one-line description of the range of a run.
std::string finite_range_description(const CurveConfig& config, const std::string& profile);

// The summary line after a fully proved --all run of the (3,3) pair.
std::string profile_summary(const std::string& profile);

}  // namespace fv
