#include "basis/orbit.hpp"

namespace fv {

namespace {

// Built by appending: GCC 12 warns falsely (-Wrestrict) on "c" + std::string.
std::string cyclic_label(int j) {
    std::string label = "c";
    label += std::to_string(j);
    return label;
}

}  // namespace

std::string Orbit::name() const {
    if (!label.empty()) return label;
    if (chi1 < 0 || chi2 < 0) return "all";
    return std::to_string(chi1) + std::to_string(chi2);
}

// Self-paired orbits first, then each two-element orbit named by its smaller member.
const std::array<Orbit, 6> ORBITS = {{
    {0, 0, "00"},
    {1, 1, "11"},
    {2, 2, "22"},
    {0, 1, "01"},
    {0, 2, "02"},
    {1, 2, "12"},
}};

const Orbit ALL_ATOMS{-1, -1, "all"};

std::vector<Orbit> cyclic_orbits(int n) {
    std::vector<Orbit> out;
    out.push_back({0, 0, "c0"});
    for (int j = 1; 2 * j < n; ++j) out.push_back({j, n - j, cyclic_label(j)});
    if (n % 2 == 0 && n > 0) out.push_back({n / 2, n / 2, cyclic_label(n / 2)});
    return out;
}

std::vector<Orbit> cyclic_characters(int n) {
    std::vector<Orbit> out;
    for (int j = 0; j < n; ++j) out.push_back({j, j, cyclic_label(j)});
    return out;
}

}  // namespace fv
