/*
 * Brings a template entry to its target layer's denominator: target_bound derives and checks the
 * bound n that cleared_numerator then clears to.
 */
#include "matrix/atom_image.hpp"

#include <stdexcept>
#include <utility>
#include <vector>

namespace fv {

Poly cleared_numerator(const Context& ctx, const RationalDelta& value, int n, int n_own) {
    const int q = value.power;
    if (n <= n_own && n <= q) return value.numerator;
    // For n = 8, n_own = 6 and q = 5 the factors are N, A^2, B^2 and omega_u^3.
    std::vector<Poly> factors{value.numerator};
    if (n > n_own) {
        factors.push_back(ctx.a_powers[n - n_own]);
        factors.push_back(ctx.b_powers[n - n_own]);
    }
    if (n > q) factors.push_back(ctx.omega_u_powers[n - q]);
    return multiply_smallest_first(std::move(factors));
}

int target_bound(const Context& ctx, const JExp& e, const RationalDelta& value, int n_own) {
    const int m = ctx.m;
    const int layer = e.e2;
    // For m = 12 and layer 2, e0 + e1 must be 6, and n becomes 8.
    if (e.e0 + e.e1 != m - 3 * layer) throw std::runtime_error("jet weight invariant failed");
    const int n = m - 2 * layer;
    if (n < n_own || n < value.power) throw std::runtime_error("denominator bound n_k failed");
    return n;
}

}  // namespace fv
