/*
 * Turns a pair of degrees and a profile name into the ordered (m, t) cases of a run and the texts
 * that describe them. For (3,3) the cases are computed from a table row found by name; any other
 * pair takes a fixed list and ignores the name. The numeric lookup throws on an unknown name,
 * whereas the text lookup falls back to the edition's first entry, so a new profile needs both a
 * table row and an edition text.
 */
#include "driver/profiles.hpp"

#include <iostream>
#include <stdexcept>

#include "editions/edition.hpp"

namespace fv {

namespace {

// The arithmetic of every cubic profile: the largest m and t_min(m) = (m + offset) / divisor.
struct ProfileRange {
    const char* name;
    int max_m;
    int offset;
    int divisor;
};

// In integer division baseline gives m=4 the twist 7/4=1, m=5 the twist 8/4=2 and m=12 the twist
// 15/4=3. In every row the twist is exactly 3 at the largest m.
constexpr ProfileRange RANGES[] = {
    {"baseline", 12, 3, 4}, {"qvx57", 14, 5, 5}, {"qvx38", 14, 5, 5}, {"qvx23", 17, 6, 6}, {"qvx27", 20, 7, 7},
};

const ProfileRange& profile_range(const std::string& name) {
    for (const ProfileRange& r : RANGES)
        if (name == r.name) return r;
    throw std::runtime_error("unknown finite-range profile: " + name);
}

// The edition's texts of a profile; the baseline texts for any other name.
const ProfileText& profile_text(const std::string& name) {
    for (const ProfileText& p : edition().profiles)
        if (p.name == name) return p;
    // front() needs the edition to hold at least one profile.
    return edition().profiles.front();
}

// The --all case list of a pair other than (3,3).
CaseList fixed_cases(const CurveConfig& config) {
    if (config.d1 == 2 && config.d2 == 5) return edition().cases_2_5;
    if (config.d1 == 1 && config.d2 == 8) return {{3, 2}, {4, 2}, {5, 2}, {6, 3}, {7, 3}, {8, 3}};
    if (config.d1 == 1 && config.d2 == 9) return {{3, 3}, {4, 3}};
    return {{3, 3}};  // (3,4) and (2,6)
}

bool is_cubic(const CurveConfig& config) { return config.d1 == 3 && config.d2 == 3; }

}  // namespace

bool cubic_only_profile(const std::string& name) { return name != "baseline"; }

int cubic_profile_maximum(const std::string& name) { return profile_range(name).max_m; }

int cubic_profile_twist(const std::string& name, int m) {
    const ProfileRange& r = profile_range(name);
    return (m + r.offset) / r.divisor;
}

void warn_legacy_profile(const std::string& name) {
    for (const ProfileText& p : edition().profiles)
        if (p.name == name && !p.warning.empty()) std::cerr << p.warning << "\n";
}

CaseList profile_cases(const CurveConfig& config, const std::string& profile, bool every_twist) {
    if (!is_cubic(config)) return fixed_cases(config);
    CaseList cases;
    const int max_m = cubic_profile_maximum(profile);
    for (int m = 1; m <= max_m; ++m) {
        const int t_min = cubic_profile_twist(profile, m);
        if (!every_twist) {
            cases.emplace_back(m, t_min);
            continue;
        }
        // Baseline m=5 adds (5,2) and (5,3). No m is left without a case, because t_min stays at
        // most 3 up to the largest m of each profile.
        for (int t = t_min; t <= 3; ++t) cases.emplace_back(m, t);
    }
    return cases;
}

std::string finite_range_description(const CurveConfig& config, const std::string& profile) {
    if (is_cubic(config)) return profile_text(profile).range;
    std::string text = "(m,t)=";
    const CaseList cases = fixed_cases(config);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        if (i > 0) text += ",";
        text += '(';
        text += std::to_string(cases[i].first);
        text += ',';
        text += std::to_string(cases[i].second);
        text += ')';
    }
    return text;
}

std::string profile_summary(const std::string& profile) { return profile_text(profile).summary; }

}  // namespace fv
