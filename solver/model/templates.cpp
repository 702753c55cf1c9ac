// The jet templates of a case: the members of Context (model/context.hpp)
// that make and look up the templates of each Flavour (model/flavour.hpp).
#include <stdexcept>

#include "model/context.hpp"
#include "model/flavour.hpp"

namespace fv {

const JetPoly& Context::frame(Flavour flavour) const { return flavour == Flavour::full ? frame_full : frame_diagonal; }

JetPoly Context::make_template(int a, int b, Flavour flavour) const {
    const int n = m - b - 3 * a;
    if (n < 0) throw std::runtime_error("bad source jet exponent");
    const JetPoly mono = jet_monomial({b, 0, 0}, {poly_constant(1), 0});
    const JetPoly lin = jet_pow(frame_linear, n, ring);
    const JetPoly top = jet_pow(frame(flavour), a, ring);
    // The operand order fixes how contributions accumulate, and with it the
    // stored (numerator, power) of entries whose contributions cancel.
    return jet_mul(jet_mul(mono, lin, ring), top, ring);
}

const std::map<TemplateKey, JetPoly>& Context::templates(Flavour flavour) const {
    return flavour == Flavour::full ? full_templates : diagonal_templates;
}

void Context::precompute(Flavour flavour) {
    std::map<TemplateKey, JetPoly>& map = flavour == Flavour::full ? full_templates : diagonal_templates;
    if (!map.empty()) return;
    for (int a = 0; a <= k_max; ++a)
        for (int b = 0; b <= m - 3 * a; ++b) {
            JetPoly image = make_template(a, b, flavour);
            if (flavour == Flavour::diagonal)
                std::erase_if(image, [a](const auto& entry) { return entry.first.e2 != a; });
            map.emplace(TemplateKey{a, b}, std::move(image));
        }
}

const JetPoly& Context::column_template(Flavour flavour, const TemplateKey& key) const {
    const auto& map = templates(flavour);
    const auto found = map.find(key);
    if (found == map.end()) throw std::runtime_error("template not precomputed");
    return found->second;
}

}  // namespace fv
