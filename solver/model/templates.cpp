#include <stdexcept>

#include "model/context.hpp"

namespace fv {

JetPoly Context::make_template(int a, int b, bool full) const {
    const int n = m - b - 3 * a;
    if (n < 0) throw std::runtime_error("bad source jet exponent");
    const JetPoly mono = jet_monomial({b, 0, 0}, {poly_constant(1), 0});
    const JetPoly lin = jet_pow(frame_linear, n, ring);
    const JetPoly top = jet_pow(full ? frame_full : frame_diagonal, a, ring);
    // The operand order fixes how contributions accumulate, and with it the
    // stored (numerator, power) of entries whose contributions cancel.
    return jet_mul(jet_mul(mono, lin, ring), top, ring);
}

void Context::precompute(bool full) {
    std::map<TemplateKey, JetPoly>& templates = full ? full_templates : diagonal_templates;
    if (!templates.empty()) return;
    for (int a = 0; a <= k_max; ++a)
        for (int b = 0; b <= m - 3 * a; ++b) templates.emplace(TemplateKey{a, b}, make_template(a, b, full));
}

}  // namespace fv
