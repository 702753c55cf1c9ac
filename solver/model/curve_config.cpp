/*
 * Keeps a fixed table of degree pairs, answers whether the edition in use allows a pair, and turns
 * a configuration into readable equations. A lookup sorts the two degrees, asks the edition's
 * list, and then searches the table, so a row in the table does not by itself make a pair usable.
 * The configuration is returned by value, so a caller can change its copy without touching the
 * table.
 */
#include "model/curve_config.hpp"

#include <algorithm>
#include <stdexcept>

#include "editions/edition.hpp"

namespace fv {

namespace {

// Every pair any edition knows; an edition supports a subset of them.
// clang-format off
const CurveConfig CONFIGS[] = {
    {.d1 = 3, .d2 = 3, .a_coeff = {1, 2, 1}, .b_coeff = {2, 1, 1}, .symmetry = Symmetry::cubic, .uses_epsilon = true},
    {.d1 = 3, .d2 = 4, .a_coeff = {1, 1, 1}, .b_coeff = {1, 1, 1}, .symmetry = Symmetry::none, .uses_epsilon = true},
    {.d1 = 2, .d2 = 5, .b_coeff = {1, 1, 1}, .symmetry = Symmetry::cyclic, .cyclic_order = 5, .conic = true,
     .uses_epsilon = true},
    {.d1 = 2, .d2 = 6, .b_coeff = {1, 1, 1}, .symmetry = Symmetry::cyclic, .cyclic_order = 6, .conic = true,
     .uses_epsilon = true},
    {.d1 = 1, .d2 = 8, .a_coeff = {0, 1, 0}, .b_coeff = {1, 1, 1}, .symmetry = Symmetry::cyclic, .cyclic_order = 8,
     .line = true},
    {.d1 = 1, .d2 = 9, .a_coeff = {0, 1, 0}, .b_coeff = {1, 1, 1}, .symmetry = Symmetry::cyclic, .cyclic_order = 9,
     .line = true},
};
// clang-format on
}  // namespace

std::string CurveConfig::description() const {
    const std::string n2 = std::to_string(d2);
    const std::string tail = "X^" + n2 + "+Y^" + n2 + "+Z^" + n2;
    if (conic) return "A=XY+Z^2, B=" + tail;
    if (line) {
        // The extra monomial has the same degree as the rest of B, 4+4 = 8 or 3+3+3 = 9, which
        // keeps B homogeneous.
        std::string extra = d2 == 8 ? "+X^4Y^4" : d2 == 9 ? "+X^3Y^3Z^3" : "";
        return "A=Y, B=" + tail + extra;
    }
    const std::string n1 = std::to_string(d1);
    auto c = [](int v) { return std::to_string(v); };
    return "A=" + c(a_coeff[0]) + "X^" + n1 + "+" + c(a_coeff[1]) + "Y^" + n1 + "+" + c(a_coeff[2]) + "Z^" + n1 +
           ", B=" + c(b_coeff[0]) + "X^" + n2 + "+" + c(b_coeff[1]) + "Y^" + n2 + "+" + c(b_coeff[2]) + "Z^" + n2;
}

bool supported_pair(int a, int b) {
    // Sorting first makes (4,3) search for (3,4); the edition's list therefore has to store the
    // smaller degree first.
    const std::pair<int, int> key{std::min(a, b), std::max(a, b)};
    const auto& pairs = edition().pairs;
    return std::find(pairs.begin(), pairs.end(), key) != pairs.end();
}

CurveConfig curve_config(int a, int b) {
    const int lo = std::min(a, b), hi = std::max(a, b);
    if (supported_pair(lo, hi))
        for (const CurveConfig& c : CONFIGS)
            if (c.d1 == lo && c.d2 == hi) return c;
    // Reached for a pair the edition leaves out, and also for one it lists that has no row in
    // CONFIGS.
    throw std::runtime_error(edition().pairs_message);
}

}  // namespace fv
