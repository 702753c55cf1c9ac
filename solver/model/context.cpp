/*
 * Builds the algebraic data of one case: the two curves, the form derived from them, their powers,
 * the divisors and the jet frames. The constructor runs in dependency order: curves first, then
 * the form, then the ring whose denominator is omega_u, and finally the tables and frames. The
 * frames are assembled from fractions held as a numerator and a power of omega_u.
 */
#include "model/context.hpp"

#include <stdexcept>
#include <utility>

namespace fv {

namespace {

Poly monomial(int i, int j, int c) {
    Poly p;
    p.add_term(i, j, c);
    return p;
}

// c0 + c1 * u^d + c2 * z^d, the affine form of a diagonal curve.
Poly diagonal_curve(const int (&c)[3], int d) {
    Poly p;
    p.add_term(0, 0, c[0]);
    p.add_term(d, 0, c[1]);
    p.add_term(0, d, c[2]);
    return p;
}

}  // namespace

Context::Context(int m_, int t_, CurveConfig config_)
    : config(config_), m(m_), t(t_), degree_sum(config_.d1 + config_.d2), k_max(m_ / 3) {
    const int d1 = config.d1, d2 = config.d2;
    // These are references to the members, so they show the curves assigned further down.
    const Poly& a = curve_a;
    const Poly& b = curve_b;

    if (config.conic) {
        curve_a = monomial(1, 0, 1) + monomial(0, 2, 1);
        curve_b = diagonal_curve(config.b_coeff, d2);
    } else {
        curve_a = diagonal_curve(config.a_coeff, d1);
        curve_b = diagonal_curve(config.b_coeff, d2);
        if (config.line) {
            if (d2 == 8)
                curve_b.add_term(4, 0, 1);
            else
                curve_b.add_term(3, 3, 1);
        }
    }

    // (omega_u, omega_z) is a constant multiple of A B dlog(A^d2 / B^d1),
    // written with integer coefficients so nothing has to be inverted mod p.
    if (config.conic) {
        // Here A = u + z^2, so its derivatives 1 and 2z give the factors in front of B.
        omega_u = b - a * monomial(d2 - 1, 0, 2);
        ab_product = a * b;
        omega_z = monomial(0, 1, 2) * b - a * monomial(0, d2 - 1, 2);
    } else if (config.line) {
        if (d2 == 8) {
            // With A = u and B = 1 + u^8 + z^8 + u^4, 8B - u*B_u leaves 8 + 8z^8 + 4u^4, as the
            // u^8 terms cancel; omega_z is -u*B_z. The other degree works the same way.
            omega_u = monomial(0, 0, 8) + monomial(0, 8, 8) + monomial(4, 0, 4);
            ab_product = a * b;
            omega_z = monomial(1, 7, -8);
        } else {
            omega_u = monomial(0, 0, 9) + monomial(0, 9, 9) + monomial(3, 3, 6);
            ab_product = a * b;
            omega_z = monomial(1, 8, -9) + monomial(4, 2, -3);
        }
    } else {
        // The common factor d1*d2 of both derivatives is left out of omega_u and omega_z alike.
        omega_u = monomial(d1 - 1, 0, config.a_coeff[1]) * b - a * monomial(d2 - 1, 0, config.b_coeff[1]);
        ab_product = a * b;
        omega_z = monomial(0, d1 - 1, config.a_coeff[2]) * b - a * monomial(0, d2 - 1, config.b_coeff[2]);
    }

    // Checked before anything is sized by m: a negative m must report this
    // message rather than fail on a negative vector length.
    if (m < 1 || t < 1) throw std::runtime_error("m,t must be positive");

    a_powers.resize(static_cast<std::size_t>(m) + 1);
    b_powers.resize(static_cast<std::size_t>(m) + 1);
    omega_u_powers.resize(static_cast<std::size_t>(m) + 1);
    divisors.resize(static_cast<std::size_t>(k_max) + 1);
    // The ring takes omega_u as its denominator, so it must follow the branches above and precede
    // build_frames, which differentiates through it.
    ring = RationalRing(omega_u, 3 * m + 3);

    build_powers_and_divisors();
    build_frames();
}

void Context::build_powers_and_divisors() {
    omega_u_powers[0] = a_powers[0] = b_powers[0] = poly_constant(1);
    for (int i = 0; i < m; ++i) {
        a_powers[i + 1] = a_powers[i] * curve_a;
        b_powers[i + 1] = b_powers[i] * curve_b;
        omega_u_powers[i + 1] = omega_u_powers[i] * omega_u;
    }
    // A = u has no z, so for the line only B contributes to the z-degree.
    const int x = config.line ? config.d2 : degree_sum;
    for (int j = 0; j <= k_max; ++j) {
        // Since j is at most m / 3, o stays between 1 and m and is a valid index into the powers:
        // m = 7 gives 7, 5, 3.
        const int o = m - 2 * j;
        divisors[j] = (a_powers[o] * b_powers[o]).shifted(0, t + o);
        // The factor z^(t+o) adds t + o and (A B)^o adds x * o. For a line with d2 = 8, o = 3 and
        // t = 1, that is 4 + 24 = 28.
        if (z_degree(divisors[j]) != (x + 1) * o + t) throw std::runtime_error("unexpected divisor degree");
    }
}

void Context::build_frames() {
    // Write x for the jet {0,1,0} and y for {1,0,0}. The frames come from the relations u' = p*x +
    // q*y and z' = y, with p = A B / omega_u and q = -omega_z / omega_u.
    const RationalDelta p{ab_product, 1};
    const RationalDelta q{omega_z.scaled(-1), 1};
    const RationalDelta p_u = ring.du(p), p_z = ring.dz(p);
    const RationalDelta q_u = ring.du(q), q_z = ring.dz(q);
    const Poly z = monomial(0, 1, 1);
    const RationalDelta zp{p.numerator * z, 1};
    const RationalDelta zq{q.numerator * z, 1};
    // The linear frame is z*u' - u*z', so the y coefficient is z*q - u; the u term has no
    // denominator, hence power 0.
    const RationalDelta zqu = ring.add(zq, {monomial(1, 0, -1), 0});

    frame_linear.clear();
    jet_add_term(frame_linear, {0, 1, 0}, zp, ring);
    jet_add_term(frame_linear, {1, 0, 0}, zqu, ring);

    frame_diagonal = jet_monomial({0, 0, 1}, {p.numerator.scaled(-1), 1});

    auto times = [](const RationalDelta& x, const RationalDelta& y) {
        return RationalDelta{x.numerator * y.numerator, x.power + y.power};
    };
    // Differentiating p*x + q*y along the same relations and collecting x^2, x*y and y^2 gives d1,
    // d2 and d3. Each enters the full frame with one more factor y, which makes the keys {1,2,0},
    // {2,1,0} and {3,0,0}.
    const RationalDelta d1 = times(p, p_u);
    const RationalDelta d2 = ring.add(ring.add(times(p_u, q), p_z), times(p, q_u));
    const RationalDelta d3 = ring.add(times(q, q_u), q_z);
    // The full frame starts as a copy, so the diagonal frame must be finished by now.
    frame_full = frame_diagonal;
    jet_add_term(frame_full, {1, 2, 0}, d1, ring);
    jet_add_term(frame_full, {2, 1, 0}, d2, ring);
    jet_add_term(frame_full, {3, 0, 0}, d3, ring);
}

}  // namespace fv
