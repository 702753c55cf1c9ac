// The blocks a certificate set must cover: the block key, the finite-range
// profiles of the pair (3,3) and the fixed case lists of the other pairs.
// These tables repeat the solver's case selection on purpose: the verifier
// links nothing of the solver, and the two must agree.
//
// Internal linkage: each includer gets its own copy.
#pragma once

#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

// One symmetry block of one case.
struct Key {
    std::int32_t m = 0;
    std::int32_t t = 0;
    std::string orbit;
    std::int32_t epsilon = 0;

    bool operator==(const Key&) const = default;

    // By m, t, orbit (bytewise, unsigned, prefix first), then epsilon.
    bool operator<(const Key& other) const {
        if (m != other.m) return m < other.m;
        if (t != other.t) return t < other.t;
        // std::string compares through char_traits<char>, which orders bytes as unsigned char.
        const int c = orbit.compare(other.orbit);
        if (c != 0) return c < 0;
        return epsilon < other.epsilon;
    }
};

// A cubic finite-range profile: m runs from 1 to max_m with twist (m + shift) / divisor.
struct CubicProfile {
    const char* name;
    int max_m;
    int shift;
    int divisor;
};

inline constexpr CubicProfile CUBIC_PROFILES[] = {
    {"baseline", 12, 3, 4}, {"qvx57", 14, 5, 5}, {"qvx38", 14, 5, 5}, {"qvx23", 17, 6, 6}, {"qvx27", 20, 7, 7},
};

// True when name is one of the profiles above.
inline bool known_profile(const std::string& name) {
    for (const CubicProfile& p : CUBIC_PROFILES)
        if (name == p.name) return true;
    return false;
}

// True for the pairs whose curve A is a line.
inline bool degree_one_pair(int dmin, int dmax) { return dmin == 1 && (dmax == 8 || dmax == 9); }

// The test-pair text a degree-one run header must carry; empty for other pairs.
inline std::string expected_test_pair(int dmin, int dmax) {
    if (!degree_one_pair(dmin, dmax)) return "";
    return dmax == 8 ? "A=Y, B=X^8+Y^8+Z^8+X^4Y^4" : "A=Y, B=X^9+Y^9+Z^9+X^3Y^3Z^3";
}

// Every key the pair (dmin, dmax) requires under a known profile; error
// "unsupported degree pair" for a pair outside the table.
inline std::set<Key> required_set(int dmin, int dmax, const std::string& profile) {
    using Cases = std::vector<std::pair<int, int>>;
    Cases cases;
    std::vector<std::string> labels;
    std::vector<int> epsilons{-1, 1};
    auto characters = [](int n) {
        std::vector<std::string> l;
        for (int i = 0; i < n; ++i) {
            // Appending rather than "c" + to_string(i) avoids a false -Wrestrict of GCC 12.
            std::string label = "c";
            label += std::to_string(i);
            l.push_back(label);
        }
        return l;
    };
    const Cases conic_and_line_cases{{3, 2}, {4, 2}, {5, 2}, {6, 3}, {7, 3}, {8, 3}};
    if (dmin == 3 && dmax == 3) {
        for (const CubicProfile& p : CUBIC_PROFILES)
            if (profile == p.name)
                for (int m = 1; m <= p.max_m; ++m) cases.push_back({m, (m + p.shift) / p.divisor});
        labels = {"00", "11", "22", "01", "02", "12"};
    } else if (dmin == 3 && dmax == 4) {
        cases = {{3, 3}};
        labels = {"all"};
        epsilons = {0};
    } else if (dmin == 2 && dmax == 5) {
        cases = conic_and_line_cases;
        labels = characters(3);
    } else if (dmin == 2 && dmax == 6) {
        cases = {{3, 3}};
        labels = characters(4);
    } else if (dmin == 1 && dmax == 8) {
        cases = conic_and_line_cases;
        labels = characters(8);
        epsilons = {0};
    } else if (dmin == 1 && dmax == 9) {
        cases = {{3, 3}, {4, 3}};
        labels = characters(9);
        epsilons = {0};
    } else {
        throw std::runtime_error("unsupported degree pair");
    }
    std::set<Key> required;
    for (const auto& [m, t] : cases)
        for (const std::string& label : labels)
            for (int e : epsilons) required.insert(Key{m, t, label, e});
    return required;
}

}  // namespace
