/*
 * Checks the basis generators, the polynomial arithmetic, the curve models and the elimination
 * against closed formulas, small polynomials and stored answers. Where a space is split into
 * symmetry blocks, the block sizes are added up and compared with the raw variable count, so a
 * split that changes the total shows up. The checks that run blocks or build columns first create
 * a Context and call precompute with the flavour they then use. Failures go through one helper
 * that throws, so nothing after the first failure runs.
 */
#include "driver/self_test.hpp"

#include <array>
#include <initializer_list>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "arith/field.hpp"
#include "arith/poly.hpp"
#include "basis/basis.hpp"
#include "basis/blocks.hpp"
#include "basis/orbit.hpp"
#include "editions/edition.hpp"
#include "engine/block_run.hpp"
#include "matrix/reference/column.hpp"
#include "matrix/row_key.hpp"
#include "model/context.hpp"
#include "model/curve_config.hpp"

namespace fv {

namespace {

void check(bool ok, const std::string& message) {
    if (!ok) throw std::runtime_error(message);
}

// A polynomial from (u exponent, z exponent, coefficient) terms.
Poly poly_of(std::initializer_list<std::array<int, 3>> terms) {
    Poly p;
    for (const auto& [i, j, c] : terms) p.add_term(i, j, c);
    return p;
}

void check_cubic_block_counts(const SelfTestAnswers& answers) {
    for (int m = 1; m <= 12; ++m) {
        std::int64_t sum = 0, largest = 0;
        for (const Orbit& orbit : ORBITS)
            for (int epsilon : {-1, 1}) {
                const auto size = static_cast<std::int64_t>(generate_basis(m, orbit, epsilon).size());
                sum += size;
                largest = std::max(largest, size);
            }
        // 6 is the degree sum 3 + 3. The blocks over all orbits and both signs of epsilon must
        // together be as large as the unsplit space.
        check(sum == raw_count(m, 6), "character/eigenspace count self-test failed at m=" + std::to_string(m));
        // 4, 8 and 12 are the last m at which the baseline minimal twist (m + 3) / 4 is still 1, 2
        // and 3.
        if (m == 4) check(largest == answers.largest_block_m4, "m=4 block count failed");
        if (m == 8) check(largest == answers.largest_block_m8, "m=8 block count failed");
        if (m == 12) check(largest == answers.largest_block_m12, "m=12 block count failed");
    }
}

void check_finite_range_total(const SelfTestAnswers& answers) {
    std::int64_t total = 0;
    // The factor counts the twists from the baseline minimum through 3: m=5 has the minimum 8/4=2,
    // so 4-2=2 twists, t=2 and t=3.
    for (int m = 1; m <= 12; ++m) total += (4 - (m + 3) / 4) * raw_count(m, 6);
    check(total == answers.finite_range_total, "finite-range total count self-test failed");
}

void check_remainder() {
    const Poly d = poly_of({{0, 3, 1}, {1, 0, 2}, {0, 0, 1}});
    const Poly q = poly_of({{2, 0, 1}, {0, 1, 1}, {0, 0, 3}});
    const Poly r = poly_of({{1, 0, 1}, {0, 0, 4}});
    // d is z^3 + 2u + 1, monic of degree 3 in z, and r = u + 4 has no z, so division by d must
    // give back exactly r.
    check(remainder_z(q * d + r, d) == r, "polynomial remainder self-test failed");
}

void check_low_degree_vanishing() {
    for (int m : {1, 2}) {
        Context context(m, 1, curve_config(3, 3));
        context.precompute(Flavour::diagonal);
        for (const Block& block : blocks_of(context.config))
            check(run_block(context, block, Flavour::diagonal, false).proved, "low-degree vanishing self-test failed");
    }
}

void check_unsplit_counts() {
    // 9 and 10 are the degree sums of the pairs (1,8) and (1,9), so they are tried only with the
    // degree-one tests.
    const int last_c = edition().degree_one_self_tests ? 10 : 8;
    for (int c = 6; c <= last_c; ++c) {
        // Entry m-1 is the closed count for m; c=6 gives 42, 198, 559 and 1265.
        const std::int64_t expected[] = {
            static_cast<std::int64_t>(c) * (c + 1),
            3LL * c * (2 * c - 1),
            2LL * (3 * c - 2) * (3 * c - 1) + c * (c - 1) / 2,
            5LL * (4 * c - 3) * (2 * c - 1) + (2LL * c - 1) * (2 * c - 2),
        };
        for (int m = 1; m <= 4; ++m)
            check(static_cast<std::int64_t>(generate_unsplit_basis(m, c).size()) == expected[m - 1],
                  "unsplit-basis count self-test failed");
    }
}

void check_cyclic_exhaustion() {
    for (int n : {5, 6})
        for (int m = 1; m <= 7; ++m) {
            std::int64_t sum = 0;
            for (const Orbit& orbit : cyclic_orbits(n))
                for (int epsilon : {-1, 1})
                    sum += static_cast<std::int64_t>(generate_cyclic_basis(m, n, n + 2, orbit, epsilon).size());
            check(sum == raw_count(m, n + 2), "cyclic-symmetry exhaustion self-test failed");
        }
}

void check_character_exhaustion() {
    for (int n : {8, 9})
        for (int m = 1; m <= 8; ++m) {
            std::int64_t sum = 0;
            // These blocks are split by character alone, so the sum must be complete with epsilon
            // fixed at 1.
            for (const Orbit& orbit : cyclic_characters(n))
                sum += static_cast<std::int64_t>(generate_cyclic_character_basis(m, n, n + 1, orbit, 1).size());
            check(sum == raw_count(m, n + 1), "degree-one cyclic-symmetry exhaustion self-test failed");
        }
}

void check_degree_one_models() {
    {
        const Context c(3, 2, curve_config(1, 8));
        // With B for the expected curve_b and u for curve_a, omega_u is 8B - u dB/du, where the
        // u^8 terms cancel, and omega_z is -u dB/dz = -8uz^7. The (1,9) model below follows the
        // same rule with 9 for 8.
        const bool ok = c.curve_a == poly_of({{1, 0, 1}}) &&
                        c.curve_b == poly_of({{0, 0, 1}, {4, 0, 1}, {8, 0, 1}, {0, 8, 1}}) &&
                        c.omega_u == poly_of({{0, 0, 8}, {4, 0, 4}, {0, 8, 8}}) && c.omega_z == poly_of({{1, 7, -8}});
        check(ok, "degree-(1,8) mixed-frame fingerprint failed");
    }
    {
        const Context c(3, 3, curve_config(1, 9));
        const bool ok =
            c.curve_a == poly_of({{1, 0, 1}}) && c.curve_b == poly_of({{0, 0, 1}, {3, 3, 1}, {9, 0, 1}, {0, 9, 1}}) &&
            c.omega_u == poly_of({{0, 0, 9}, {3, 3, 6}, {0, 9, 9}}) && c.omega_z == poly_of({{4, 2, -3}, {1, 8, -9}});
        check(ok, "degree-(1,9) mixed-frame fingerprint failed");
    }
}

void check_degree_one_equivariance() {
    for (int n : {8, 9}) {
        const int m = 3;
        Context context(m, n == 8 ? 2 : 3, curve_config(1, n));
        context.precompute(Flavour::full);
        for (const Orbit& orbit : cyclic_characters(n))
            for (const BasisVector& vector : generate_cyclic_character_basis(m, n, n + 1, orbit, 1))
                for (const auto& [key, value] : build_column(context, vector, Flavour::full)) {
                    const RowFields f = row_fields(key, context.k_max);
                    // Each row that a column touches must carry the character of its basis vector.
                    // The sum can be negative: for n=8, m=3, e1=0, layer=1, u=2 and z=3 it is -5,
                    // which is 3 modulo 8.
                    const int character = imod(2 * m + f.e1 - 4 * f.layer - 2 * f.u - f.z, n);
                    check(character == orbit.chi1, "degree-one transformed-row equivariance failed");
                }
    }
}

void check_fingerprint(const SelfTestAnswers& answers) {
    Context context(2, 1, curve_config(3, 3));
    context.precompute(Flavour::full);
    const RankResult r = run_block(context, Block{ORBITS[0], -1}, Flavour::full, false).rank_data;
    // The hashes must match bit for bit, so a change to what enters them needs new stored answers
    // even when columns and rank stay the same.
    check(r.columns == answers.fingerprint_columns && r.rank == answers.fingerprint_rank &&
              r.matrix_hash == answers.matrix_hash && r.echelon_hash == answers.echelon_hash,
          "deterministic matrix fingerprint failed");
}

}  // namespace

void self_test(const SelfTestAnswers& answers) {
    check_cubic_block_counts(answers);
    check_finite_range_total(answers);
    check_remainder();
    check_low_degree_vanishing();
    check_unsplit_counts();
    check_cyclic_exhaustion();
    if (edition().degree_one_self_tests) {
        check_character_exhaustion();
        check_degree_one_models();
        check_degree_one_equivariance();
    }
    // The stored fingerprint is compared only for arithmetic modulo 5; builds for another prime
    // skip it and still print the pass line.
    if (MODULUS == 5) check_fingerprint(answers);
    std::cout << "SELF-TEST PASSED: formulas, counts, symmetry blocks, and m=1,2 vanishing.\n";
}

}  // namespace fv
