/*
 * Checks the jet templates of a Context, each a product of weight m: a weight-3 frame to the power
 * a, j0 to the power b, and the linear frame for the remaining m - 3a - b. The frame comes in two
 * flavours, diagonal and full, each with its own map. precompute fills one of these maps, while
 * make_template builds a single entry and rejects exponents beyond the weight. The tests compare
 * small cases with the frames themselves and larger ones by weight, denominator power and key
 * count.
 */
#include <gtest/gtest.h>

#include "support/arith.hpp"

#include <map>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "arith/field.hpp"
#include "model/context.hpp"

namespace {

using fvtest::ModulusGuard;

fv::JetPoly j0_power(int b) { return fv::jet_monomial({b, 0, 0}, {fv::poly_constant(1), 0}); }

// F with every e0 raised by b: j0^b * F, the template with no linear factor.
fv::JetPoly shifted_by_j0(const fv::JetPoly& f, int b) {
    fv::JetPoly r;
    // All e0 move by the same b, so distinct keys stay distinct and emplace drops none.
    for (const auto& [e, c] : f) r.emplace(fv::JExp{e.e0 + b, e.e1, e.e2}, c);
    return r;
}

TEST(Templates, SmallestCases) {
    ModulusGuard g(5);
    for (const auto& [d1, d2] : std::vector<std::pair<int, int>>{{3, 3}, {2, 5}, {1, 8}}) {
        fv::Context one(1, 1, fv::curve_config(d1, d2));
        one.precompute(fv::Flavour::diagonal);
        one.precompute(fv::Flavour::full);
        // At m = 1 there is no room for a weight-3 factor. What remains is one linear factor or
        // one j0, and both flavours agree.
        const std::map<fv::TemplateKey, fv::JetPoly> expect1 = {{{0, 0}, one.frame_linear}, {{0, 1}, j0_power(1)}};
        EXPECT_EQ(one.diagonal_templates, expect1);
        EXPECT_EQ(one.full_templates, expect1);

        fv::Context three(3, 1, fv::curve_config(d1, d2));
        three.precompute(fv::Flavour::diagonal);
        three.precompute(fv::Flavour::full);
        std::vector<fv::TemplateKey> keys;
        for (const auto& [k, j] : three.full_templates) keys.push_back(k);
        // Keys are ordered by a and then b. One weight-3 factor uses up m = 3, so a = 1 allows
        // only b = 0.
        EXPECT_EQ(keys, (std::vector<fv::TemplateKey>{{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 0}}));
        EXPECT_EQ(three.diagonal_templates.at({1, 0}), three.frame_diagonal);
        EXPECT_EQ(three.full_templates.at({1, 0}), three.frame_full);
        EXPECT_EQ(three.full_templates.at({0, 3}), j0_power(3));
        // Two factors j0 leave weight 3 - 2 = 1, which is a single linear factor.
        EXPECT_EQ(three.full_templates.at({0, 2}), shifted_by_j0(three.frame_linear, 2));
        // Without a weight-3 factor the flavour has no influence.
        for (int b = 0; b <= 3; ++b)
            EXPECT_EQ(three.full_templates.at({0, b}), three.diagonal_templates.at({0, b})) << b;
    }
}

TEST(Templates, ExponentBoundsAndPureWeight3Templates) {
    ModulusGuard g(5);
    const fv::Context ctx(7, 1, fv::curve_config(3, 3));
    for (fv::Flavour flavour : {fv::Flavour::diagonal, fv::Flavour::full}) {
        // The limit is 3a + b <= m = 7; these pairs reach 8, 8, 8 and 9.
        for (const auto& [a, b] : std::vector<std::pair<int, int>>{{0, 8}, {1, 5}, {2, 2}, {3, 0}}) {
            try {
                ctx.make_template(a, b, flavour);
                ADD_FAILURE() << "no error for " << a << "," << b;
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "bad source jet exponent");
            }
        }
        const fv::JetPoly& f = flavour == fv::Flavour::full ? ctx.frame_full : ctx.frame_diagonal;
        // Comparing addresses checks that frame returns a reference to the stored member and not a
        // copy.
        EXPECT_EQ(&ctx.frame(flavour), &f);
        const fv::RationalRing& ring = ctx.ring;
        // For the three keys here 3a + b is exactly 7, so no linear factor enters and the result
        // is a plain power of the frame shifted by b.
        EXPECT_EQ(ctx.make_template(2, 1, flavour), shifted_by_j0(fv::jet_mul(f, f, ring), 1));
        EXPECT_EQ(ctx.make_template(1, 4, flavour), shifted_by_j0(f, 4));
        EXPECT_EQ(ctx.make_template(0, 7, flavour), j0_power(7));
    }
}

TEST(Templates, WeightAndDenominatorPowerOfEveryEntry) {
    struct Case {
        int p, d1, d2, m;
    };
    const std::vector<Case> cases = {{5, 3, 3, 1},  {5, 3, 3, 3}, {5, 3, 3, 7}, {7, 3, 4, 6}, {5, 2, 5, 3},
                                     {11, 2, 6, 6}, {5, 1, 8, 7}, {7, 1, 9, 6}, {5, 2, 5, 1}};
    for (const Case& c : cases) {
        ModulusGuard g(c.p);
        fv::Context ctx(c.m, 2, fv::curve_config(c.d1, c.d2));
        ctx.precompute(fv::Flavour::diagonal);
        ctx.precompute(fv::Flavour::full);
        for (bool full : {false, true}) {
            const auto& templates = ctx.templates(full ? fv::Flavour::full : fv::Flavour::diagonal);
            for (const auto& [key, jet] : templates) {
                const int a = key.weight3_power, b = key.j0_power;
                const std::string where = "p=" + std::to_string(c.p) + " pair " + std::to_string(c.d1) + "," +
                                          std::to_string(c.d2) + " m=" + std::to_string(c.m) + " key " +
                                          std::to_string(a) + "," + std::to_string(b) + (full ? " full" : " diagonal");
                EXPECT_FALSE(jet.empty()) << where;
                bool has_top = false;
                for (const auto& [e, r] : jet) {
                    EXPECT_EQ(e.e0 + e.e1 + 3 * e.e2, c.m) << where;
                    // A linear factor or a j2 entry of the frame adds 1 to the power, and another
                    // frame entry adds 3: (m - 3a - b) + e2 + 3(a - e2) = m - b - 2 e2. With m =
                    // 7, a = 2, b = 1, e2 = 1 that is 0 + 1 + 3 = 4.
                    EXPECT_EQ(r.power, c.m - b - 2 * e.e2) << where;
                    // The factor j0^b is part of every term, so e0 cannot be smaller than b.
                    EXPECT_GE(e.e0, b) << where;
                    EXPECT_FALSE(r.numerator.terms.empty()) << where;
                    // The diagonal frame consists of its j2 entry alone, which fixes e2 at a. The
                    // full frame also has entries without j2, so e2 may be lower.
                    if (full)
                        EXPECT_LE(e.e2, a) << where;
                    else
                        EXPECT_EQ(e.e2, a) << where;
                    // The product of the j2 entries must survive in the full flavour too, so at
                    // least one entry has e2 = a.
                    has_top = has_top || e.e2 == a;
                }
                EXPECT_TRUE(has_top) << where;
            }
        }
    }
}

TEST(Templates, PrecomputeFillsEachFlavourOnce) {
    ModulusGuard g(5);
    fv::Context ctx(20, 1, fv::curve_config(3, 3));
    ctx.precompute(fv::Flavour::diagonal);
    std::vector<fv::TemplateKey> expect;
    for (int a = 0; a <= 6; ++a)
        for (int b = 0; b <= 20 - 3 * a; ++b) expect.push_back({a, b});
    // The counts 20 - 3a + 1 for a = 0 to 6 are 21 + 18 + 15 + 12 + 9 + 6 + 3 = 84.
    ASSERT_EQ(expect.size(), 84u);
    std::vector<fv::TemplateKey> keys;
    for (const auto& [k, j] : ctx.diagonal_templates) keys.push_back(k);
    EXPECT_EQ(keys, expect);
    EXPECT_TRUE(ctx.full_templates.empty());

    // A full copy, needed to restore the entry cleared next and to show later that filling the
    // other flavour leaves this map alone.
    const auto diagonal = ctx.diagonal_templates;
    ctx.diagonal_templates.at({6, 2}).clear();  // a marker: a second call must not rebuild
    ctx.precompute(fv::Flavour::diagonal);
    EXPECT_TRUE(ctx.diagonal_templates.at({6, 2}).empty());
    // Puts the real entry back, otherwise the comparison with the copy below would fail.
    ctx.diagonal_templates.at({6, 2}) = diagonal.at({6, 2});

    ctx.precompute(fv::Flavour::full);
    EXPECT_EQ(ctx.diagonal_templates, diagonal);
    EXPECT_EQ(ctx.full_templates.size(), 84u);
    // An entry filled in bulk must equal the one make_template builds for the same key.
    EXPECT_EQ(ctx.full_templates.at({5, 3}), ctx.make_template(5, 3, fv::Flavour::full));
    EXPECT_EQ(ctx.diagonal_templates.at({2, 9}), ctx.make_template(2, 9, fv::Flavour::diagonal));

    // Key counts sum_{a <= m/3} (m - 3a + 1) for smaller cases.
    for (const auto& [m, count] :
         std::vector<std::pair<int, std::size_t>>{{1, 2}, {2, 3}, {3, 5}, {4, 7}, {5, 9}, {6, 12}}) {
        fv::Context small(m, 1, fv::curve_config(3, 3));
        small.precompute(fv::Flavour::full);
        // For m = 6 the powers a = 0, 1, 2 give 7 + 4 + 1 = 12 keys.
        EXPECT_EQ(small.full_templates.size(), count) << m;
    }
}

}  // namespace
