// The per-case model: affine curves, logarithmic form, cached powers and
// divisors, the three jet frames and the jet templates of one case (m, t).
//
// Built once per case on one thread, completed by precompute, then shared
// read-only by the block workers.
#pragma once

#include <map>
#include <vector>

#include "arith/jet.hpp"
#include "arith/poly.hpp"
#include "arith/rational.hpp"
#include "model/curve_config.hpp"
#include "model/flavour.hpp"

namespace fv {

// Key of a template: number of weight-3 factors, then the power of j0.
struct TemplateKey {
    int weight3_power = 0;
    int j0_power = 0;

    auto operator<=>(const TemplateKey&) const = default;
};

struct Context {
    CurveConfig config;
    int m = 0;
    int t = 0;
    int degree_sum = 0;  // d1 + d2
    int k_max = 0;       // m / 3
    Poly curve_a;
    Poly curve_b;
    Poly omega_u;  // the denominator D of ring
    Poly ab_product;
    Poly omega_z;
    std::vector<Poly> a_powers;        // A^0 .. A^m
    std::vector<Poly> b_powers;        // B^0 .. B^m
    std::vector<Poly> omega_u_powers;  // omega_u^0 .. omega_u^m
    std::vector<Poly> divisors;        // divisors[j] = z^(t+m-2j) (A B)^(m-2j), j = 0 .. k_max
    RationalRing ring;                 // denominator omega_u, powers up to 3m + 3
    JetPoly frame_linear;
    JetPoly frame_diagonal;
    JetPoly frame_full;
    std::map<TemplateKey, JetPoly> diagonal_templates;  // filled by precompute(Flavour::diagonal)
    std::map<TemplateKey, JetPoly> full_templates;      // filled by precompute(Flavour::full)

    // Builds everything but the templates; errors "m,t must be positive" and
    // "unexpected divisor degree".
    Context(int m, int t, CurveConfig config);
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // The frame F of a flavour: frame_full or frame_diagonal.
    const JetPoly& frame(Flavour flavour) const;

    // Template (a, b) = j0^b * frame_linear^(m-b-3a) * F^a with F the frame of
    // the flavour; error "bad source jet exponent" when b + 3a > m.
    JetPoly make_template(int a, int b, Flavour flavour) const;

    // Fills the template map of one flavour with every key (a, b), a <= k_max,
    // b <= m - 3a; a diagonal template keeps only its entries in its own layer
    // a. A second call for a flavour does nothing.
    void precompute(Flavour flavour);

    // The template map of a flavour (empty until precomputed).
    const std::map<TemplateKey, JetPoly>& templates(Flavour flavour) const;

    // The template of one key that a column of this flavour uses; error
    // "template not precomputed".
    const JetPoly& column_template(Flavour flavour, const TemplateKey& key) const;

    void build_powers_and_divisors();
    void build_frames();
};

}  // namespace fv
