#include "basis/basis.hpp"

namespace fv {

namespace {

int residue(int v, int n) { return ((v % n) + n) % n; }

// Visits every atom of weight m and degree sum c in column order: k from
// floor(m/3) down to 0, then a, x, y upwards. The order fixes every fingerprint.
template <typename Visit>
void for_each_atom(int m, int c, std::optional<int> layer, Visit&& visit) {
    if (m < 0) return;
    for (int k = m / 3; k >= 0; --k) {
        if (layer && *layer != k) continue;
        const int e = layer_bound(m, c, k);
        if (e < 0) continue;
        const int ab = m - 3 * k;
        for (int a = 0; a <= ab; ++a)
            for (int x = 0; x <= e; ++x)
                for (int y = 0; y <= e - x; ++y) visit(Atom{k, a, ab - a, x, y, 1});
    }
}

// j2 changes sign under the coordinate exchange, so odd layers flip epsilon.
int involution_sign(int k, int epsilon) { return k % 2 != 0 ? -epsilon : epsilon; }

// Appends the vector an atom starts in an involution block. In a self-paired
// orbit only the representative of each sigma-pair starts a vector, and a
// fixed atom survives only where the involution acts on it by +1.
void append_with_partner(std::vector<BasisVector>& out, const Atom& atom, bool self_paired, int h) {
    if (self_paired) {
        if (atom.b < atom.a || (atom.a == atom.b && atom.y < atom.x)) return;
        if (atom.a == atom.b && atom.x == atom.y) {
            if (h == 1) out.push_back(BasisVector{{atom}});
            return;
        }
    }
    Atom partner = sigma_atom(atom);
    partner.coeff = h;
    out.push_back(BasisVector{{atom, partner}});
}

}  // namespace

std::vector<BasisVector> generate_basis(int m, const Orbit& orbit, int epsilon, std::optional<int> layer) {
    std::vector<BasisVector> out;
    const bool self_paired = orbit.chi1 == orbit.chi2;
    for_each_atom(m, 6, layer, [&](const Atom& atom) {
        const int chi1 = residue(atom.k + atom.a + atom.x, 3);
        const int chi2 = residue(atom.k + atom.b + atom.y, 3);
        if (chi1 != orbit.chi1 || chi2 != orbit.chi2) return;
        append_with_partner(out, atom, self_paired, involution_sign(atom.k, epsilon));
    });
    return out;
}

std::vector<BasisVector> generate_unsplit_basis(int m, int c, std::optional<int> layer) {
    std::vector<BasisVector> out;
    for_each_atom(m, c, layer, [&](const Atom& atom) { out.push_back(BasisVector{{atom}}); });
    return out;
}

std::int64_t raw_count(int m, int c) {
    std::int64_t total = 0;
    if (m < 0) return total;
    for (int k = 0; k <= m / 3; ++k) {
        const std::int64_t e = layer_bound(m, c, k);
        if (e < 0) continue;
        total += static_cast<std::int64_t>(m - 3 * k + 1) * ((e + 1) * (e + 2) / 2);
    }
    return total;
}

std::vector<BasisVector> generate_cyclic_basis(int m, int n, int c, const Orbit& orbit, int epsilon,
                                               std::optional<int> layer) {
    std::vector<BasisVector> out;
    for_each_atom(m, c, layer, [&](const Atom& atom) {
        // The involution negates this character, so chi2 = -chi1 is the partner's.
        const int chi = residue((atom.a - atom.b) + (atom.x - atom.y), n);
        if (chi != orbit.chi1) return;
        append_with_partner(out, atom, chi == orbit.chi2, involution_sign(atom.k, epsilon));
    });
    return out;
}

std::vector<BasisVector> generate_cyclic_character_basis(int m, int n, int c, const Orbit& orbit, int denominator_shift,
                                                         std::optional<int> layer) {
    std::vector<BasisVector> out;
    for_each_atom(m, c, layer, [&](const Atom& atom) {
        const int chi = residue(denominator_shift * (m - 2 * atom.k) + (atom.a - atom.b) + (atom.x - atom.y), n);
        if (chi == orbit.chi1) out.push_back(BasisVector{{atom}});
    });
    return out;
}

}  // namespace fv
