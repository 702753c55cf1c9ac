// Sparse bivariate polynomials over F_p in the affine coordinates u = Y/X and
// z = Z/X.
//
// Terms live in an ordered map from a packed exponent key (u-exponent in bits
// 0-15, z-exponent in bits 16-31) to a coefficient in 1 .. p-1; a zero
// coefficient is never stored, so equality is structural. Iteration is by
// z-exponent first, then u-exponent: the last term carries the z-degree.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace fv {

// The largest u or z exponent a term key holds.
inline constexpr int MAX_POLY_EXPONENT = 65535;

// Packs (u, z) exponents into a term key, and back.
inline constexpr std::uint32_t poly_key(int u, int z) {
    return static_cast<std::uint32_t>(u) + 65536u * static_cast<std::uint32_t>(z);
}
inline constexpr int key_u(std::uint32_t key) { return static_cast<int>(key & 0xffffu); }
inline constexpr int key_z(std::uint32_t key) { return static_cast<int>(key >> 16); }
// The key of a term times z: z + 1, the same u (z + 1 below 2^16).
inline constexpr std::uint32_t key_times_z(std::uint32_t key) { return key + 65536u; }

struct Poly {
    std::map<std::uint32_t, int> terms;

    // Adds c * u^i * z^j in place; a c that is 0 mod p changes nothing (whatever
    // i, j are); otherwise error "polynomial exponent out of range" unless
    // 0 <= i, j <= 65535.
    void add_term(int i, int j, int c);

    // This times u^shift_u * z^shift_z; error "negative Laurent shift survived
    // denominator clearing" for a negative shift (also for the zero polynomial).
    Poly shifted(int shift_u, int shift_z) const;

    // This times the scalar k (the zero polynomial when k is 0 mod p).
    Poly scaled(int k) const;

    bool operator==(const Poly&) const = default;
};

// The constant polynomial c (empty when c is 0 mod p).
Poly poly_constant(int c);

// Largest z-exponent, -1 for the zero polynomial.
int z_degree(const Poly& a);

// a + b and a - b, consuming a.
Poly operator+(Poly a, const Poly& b);
Poly operator-(Poly a, const Poly& b);

// Exact product; empty when either factor is.
Poly operator*(const Poly& a, const Poly& b);

// a^n by square-and-multiply (a^0 = 1 for every a); error "negative polynomial
// power" for n < 0.
Poly poly_pow(Poly a, int n);

// Product of all members, always multiplying the two smallest (by term count)
// first; 1 for an empty list.
Poly multiply_smallest_first(std::vector<Poly> v);

// Remainder of a on division by d as polynomials in z over F_p[u]. Errors
// "zero divisor in polynomial remainder" for d = 0 and "divisor has no
// invertible constant leading z-coefficient" unless the top z-coefficient of d
// is a single nonzero constant.
Poly remainder_z(Poly a, const Poly& d);

// The same product and remainder computed term by term through add_term on
// the map; the dense engines behind operator* and remainder_z are checked
// against these, and fall back to them when the operands are too spread out
// for a dense table.
Poly multiply_plain(const Poly& a, const Poly& b);
Poly remainder_z_plain(Poly a, const Poly& d);

}  // namespace fv
