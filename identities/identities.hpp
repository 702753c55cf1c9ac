// The identities the checker verifies: three tangency identities (value,
// gradient and Hessian at one point of a tangency residual built from a
// generic polynomial of degree 2, 3 and 5) and three curvature commutator
// identities on a symbolic basis of six pairs of symmetric matrices.
//
// Internal linkage, like the arithmetic below it. A failed check raises a
// run-time error carrying its fixed message; the program entry reports it.
#pragma once

#include <array>
#include <stdexcept>
#include <string>

#include "rational_poly.hpp"

namespace tessant {

// A 2x2 matrix of rationals, indexed [row][column].
using Matrix = std::array<std::array<Rat, 2>, 2>;

// The matrix [[a, b], [c, d]] of integers.
inline Matrix matrix(long long a, long long b, long long c, long long d) {
    return {{{Rat(a, 1), Rat(b, 1)}, {Rat(c, 1), Rat(d, 1)}}};
}

inline const Poly X = monomial(1, 0, Rat(1, 1));
inline const Poly Y = monomial(0, 1, Rat(1, 1));

// The product A*B.
inline Matrix multiply(const Matrix& A, const Matrix& B) {
    Matrix R;
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 2; ++c) R[r][c] = A[r][0] * B[0][c] + A[r][1] * B[1][c];
    return R;
}

// q_M = M00 x^2 + (M01 + M10) xy + M11 y^2, the quadratic form of M on v = (x, y).
inline Poly quadratic_form(const Matrix& M) {
    Poly q;
    q.add(2, 0, M[0][0]);
    q.add(1, 1, M[0][1]);
    q.add(1, 1, M[1][0]);
    q.add(0, 2, M[1][1]);
    return q;
}

// D_M(p) = (M00 x + M01 y) dp/dx + (M10 x + M11 y) dp/dy, the derivation of the
// linear vector field v -> M v.
inline Poly linear_action(const Matrix& M, const Poly& p) {
    const Poly fx = X * M[0][0] + Y * M[0][1];
    const Poly fy = X * M[1][0] + Y * M[1][1];
    return fx * p.derivative(0) + fy * p.derivative(1);
}

// S(A; B, C) = y q_P - x q_Q with P = A^T B + B A and Q = A^T C + C A.
inline Poly residual_S(const Matrix& A, const Matrix& B, const Matrix& C) {
    Matrix P, Q;
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) {
            Rat p, q;
            for (int k = 0; k < 2; ++k) {
                p = p + (A[k][i] * B[k][j] + B[i][k] * A[k][j]);
                q = q + (A[k][i] * C[k][j] + C[i][k] * A[k][j]);
            }
            P[i][j] = p;
            Q[i][j] = q;
        }
    return Y * quadratic_form(P) - X * quadratic_form(Q);
}

// D_A(S(B; C, D)) - D_B(S(A; C, D)) - S(T; C, D) with T = B A - A B.
inline Poly curvature(const Matrix& A, const Matrix& B, const Matrix& C, const Matrix& D) {
    const Matrix ba = multiply(B, A);
    const Matrix ab = multiply(A, B);
    Matrix T;
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 2; ++c) T[r][c] = ba[r][c] - ab[r][c];
    return linear_action(A, residual_S(B, C, D)) - linear_action(B, residual_S(A, C, D)) - residual_S(T, C, D);
}

// The generic polynomial of degree d: every monomial x^i y^j with i + j <= d,
// with the distinct positive coefficient 2i + 3j + ij + 1.
inline Poly generic_poly(int d) {
    Poly p;
    for (int i = 0; i <= d; ++i)
        for (int j = 0; j <= d - i; ++j) p.add(i, j, Rat(2 * i + 3 * j + i * j + 1, 1));
    return p;
}

// The fixed data of the tangency identities: the point p0 = (2, -1), the
// vector b and the matrices M, N0, N1 of the vector field's linear and
// quadratic parts.
inline const Rat P0[2] = {Rat(2, 1), Rat(-1, 1)};
inline const Rat B_VEC[2] = {Rat(4, 1), Rat(-3, 1)};
inline const Matrix M_LIN = matrix(2, 3, -1, -2);
inline const Matrix N_QUAD[2] = {matrix(1, 2, 2, -1), matrix(-2, 1, 1, 3)};

// The values at p0 that the tangency identities of one degree compare: those
// of P_d and those of its tangency residual R_d.
struct TangencyValues {
    Rat value;        // P_d(p0)
    Rat gradient[2];  // dP_d/dv_k (p0)
    Rat hessian[2][2];
    Rat residual;  // R_d(p0)
    Rat residual_gradient[2];
    Rat residual_hessian[2][2];
};

// The value, gradient and Hessian of poly at p0.
inline void jet_at_p0(const Poly& poly, Rat& value, Rat (&gradient)[2], Rat (&hessian)[2][2]) {
    value = poly.evaluate(P0[0], P0[1]);
    for (int k = 0; k < 2; ++k) {
        const Poly dk = poly.derivative(k);
        gradient[k] = dk.evaluate(P0[0], P0[1]);
        for (int j = 0; j < 2; ++j) hessian[k][j] = dk.derivative(j).evaluate(P0[0], P0[1]);
    }
}

// R_d = d L P_d - (A0 dP_d/dx + A1 dP_d/dy) - (1/2)(Q0 dP_d/dx + Q1 dP_d/dy),
// where L, A_k and Q_k are the forms of b, M and N_k in u = (x - 2, y + 1).
inline Poly tangency_residual(int d, const Poly& pd) {
    const Poly u[2] = {X - monomial(0, 0, Rat(2, 1)), Y + monomial(0, 0, Rat(1, 1))};
    const Poly L = u[0] * B_VEC[0] + u[1] * B_VEC[1];
    Poly A[2], Q[2];
    for (int k = 0; k < 2; ++k) {
        A[k] = u[0] * M_LIN[k][0] + u[1] * M_LIN[k][1];
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 2; ++c) Q[k] = Q[k] + (u[r] * u[c]) * N_QUAD[k][r][c];
    }
    const Poly px = pd.derivative(0);
    const Poly py = pd.derivative(1);
    return (L * pd) * Rat(d, 1) - (A[0] * px + A[1] * py) - (Q[0] * px + Q[1] * py) * Rat(1, 2);
}

// The values the tangency identities of degree d compare.
inline TangencyValues tangency_values(int d) {
    TangencyValues t;
    const Poly pd = generic_poly(d);
    jet_at_p0(pd, t.value, t.gradient, t.hessian);
    jet_at_p0(tangency_residual(d, pd), t.residual, t.residual_gradient, t.residual_hessian);
    return t;
}

// Checks the order-0, order-1 and order-2 Taylor coefficients at p0 of
// R_d = d L P_d - V(P_d); fails with "V(E0) identity failed", "V(E1) identity
// failed" or "V(E2) identity failed" at the first one that is not zero.
inline void check_tangency(int d, const TangencyValues& t) {
    const Rat dr(d, 1);
    if (!t.residual.is_zero()) throw std::runtime_error("V(E0) identity failed");
    for (int c = 0; c < 2; ++c) {
        const Rat e1 = t.residual_gradient[c] - dr * t.value * B_VEC[c] + M_LIN[0][c] * t.gradient[0] +
                       M_LIN[1][c] * t.gradient[1];
        if (!e1.is_zero()) throw std::runtime_error("V(E1) identity failed");
    }
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) {
            Rat e2 = t.residual_hessian[i][j] - dr * (B_VEC[i] * t.gradient[j] + B_VEC[j] * t.gradient[i]);
            for (int k = 0; k < 2; ++k)
                e2 = e2 +
                     (N_QUAD[k][i][j] * t.gradient[k] + M_LIN[k][i] * t.hessian[k][j] + M_LIN[k][j] * t.hessian[i][k]);
            if (!e2.is_zero()) throw std::runtime_error("V(E2) identity failed");
        }
}

// The generators H, E, F of the Lie algebra acting on v = (x, y).
inline const Matrix H_GEN = matrix(1, 0, 0, -1);
inline const Matrix E_GEN = matrix(0, 1, 0, 0);
inline const Matrix F_GEN = matrix(0, 0, 1, 0);

// One element s of the symbolic basis: a pair (C_s, D_s) of symmetric
// matrices and the linear form W_s its curvatures are proportional to.
struct BasisElement {
    Matrix C;
    Matrix D;
    Poly W;
};

// The basis element s = 0 .. 5.
inline BasisElement basis_element(int s) {
    const Matrix zero = matrix(0, 0, 0, 0);
    const Matrix sym[3] = {matrix(1, 0, 0, 0), matrix(0, 1, 1, 0), matrix(0, 0, 0, 1)};
    const Poly w[6] = {X, Y, Poly{}, Poly{}, X, Y};
    if (s < 0 || s > 5) throw std::runtime_error("no such basis element: " + std::to_string(s));
    return s < 3 ? BasisElement{sym[s], zero, w[s]} : BasisElement{zero, sym[s - 3], w[s]};
}

// The three commutator curvatures of one basis element.
struct CurvatureValues {
    Poly he;  // [D_H, D_E]
    Poly hf;  // [D_H, D_F]
    Poly ef;  // [D_E, D_F]
};

// The curvatures of basis element s.
inline CurvatureValues curvature_values(int s) {
    const BasisElement e = basis_element(s);
    return {curvature(H_GEN, E_GEN, e.C, e.D), curvature(H_GEN, F_GEN, e.C, e.D), curvature(E_GEN, F_GEN, e.C, e.D)};
}

// Checks that the curvatures of basis element s are -2 y^2 W_s, -2 x^2 W_s and
// -2 x y W_s; fails with "[D_H,D_E] curvature identity failed", "[D_H,D_F]
// curvature identity failed" or "[D_E,D_F] curvature identity failed" at the
// first that differs.
inline void check_curvature(int s, const CurvatureValues& v) {
    const Poly& w = basis_element(s).W;
    const Rat minus_two(-2, 1);
    struct Case {
        const Poly& value;
        const Poly& first;
        const Poly& second;
        const char* message;
    };
    const Case cases[3] = {{v.he, Y, Y, "[D_H,D_E] curvature identity failed"},
                           {v.hf, X, X, "[D_H,D_F] curvature identity failed"},
                           {v.ef, X, Y, "[D_E,D_F] curvature identity failed"}};
    for (const Case& c : cases) {
        const Poly expected = ((c.first * minus_two) * c.second) * w;
        if (!(c.value - expected).terms.empty()) throw std::runtime_error(c.message);
    }
}

// The values each check judges: tangency_values(d) and curvature_values(s).
// Defined in judged_values.cpp, which tessant links; a test-only build links
// a replacement that perturbs one of them (tests/support/tessant_faults.cpp),
// so that every failure path runs end to end while tessant has no seam.
TangencyValues judged_tangency_values(int d);
CurvatureValues judged_curvature_values(int s);

// The line printed when every identity holds.
inline constexpr const char* PASS_LINE =
    "O3 IDENTITY CHECK PASSED: 3 tangency identities at degrees 2,3,5; 3 curvature commutators on the "
    "symbolic six-parameter basis.\n";

// Runs every check in its fixed order (tangency at degrees 2, 3, 5, then the
// curvatures of s = 0 .. 5) and fails with the message of the first that does
// not hold.
inline void run_identity_checks() {
    for (int d : {2, 3, 5}) {
        check_tangency(d, judged_tangency_values(d));
    }
    for (int s = 0; s < 6; ++s) {
        check_curvature(s, judged_curvature_values(s));
    }
}

}  // namespace tessant
