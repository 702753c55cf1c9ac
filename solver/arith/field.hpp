// Scalar arithmetic in the prime field F_p.
//
// A field element is a plain int in 0 .. p-1, where p is the one process-wide
// modulus MODULUS. Every operation returns a canonical element whatever
// (negative or unreduced) integers it is given; sums, differences and
// products are formed in 64 bits, so nothing overflows for int arguments.
#pragma once

#include <cstdint>
#include <stdexcept>

namespace fv {

// The prime p. Set once by the program entry from --prime before any
// arithmetic, then only read (also concurrently by worker threads).
inline int MODULUS = 5;

// a reduced into [0, p): truncating remainder, plus p when negative.
inline int mod(long long a) {
    const long long p = MODULUS;
    if (a >= 0 && a <= 0xffffffffLL)
        return static_cast<int>(static_cast<std::uint32_t>(a) % static_cast<std::uint32_t>(p));
    long long r = a % p;
    if (r < 0) r += p;
    return static_cast<int>(r);
}

// (a + b) mod p.
inline int addm(int a, int b) { return mod(static_cast<long long>(a) + b); }

// (a - b) mod p.
inline int subm(int a, int b) { return mod(static_cast<long long>(a) - b); }

// (a * b) mod p.
inline int mulm(int a, int b) { return mod(static_cast<long long>(a) * b); }

namespace detail {
// Right-to-left square-and-multiply with every product reduced; e is unsigned.
inline int pow_unsigned(long long base, unsigned int e) {
    long long result = 1;
    while (true) {
        if (e & 1u) result = mod(result * base);
        e >>= 1;
        if (e == 0) break;
        base = mod(base * base);
    }
    return static_cast<int>(result);
}
}  // namespace detail

// a^e in F_p for e >= 1; 1 for every e <= 0 (negative exponents are not inverted).
inline int powm(int a, int e) {
    if (e <= 0) return 1;
    return detail::pow_unsigned(a, static_cast<unsigned int>(e));
}

// a^(p-2), the inverse of a; error "division by zero in F_p" when a is 0;
// 1 when p < 3.
inline int invm(int a) {
    if (a == 0) throw std::runtime_error("division by zero in F_p");
    if (MODULUS < 3) return 1;
    return detail::pow_unsigned(a, static_cast<unsigned int>(MODULUS - 2));
}

// a mod b in [0, b) for b > 0, independent of p.
inline int imod(int a, int b) {
    int r = a % b;
    return r < 0 ? r + b : r;
}

// Primality by trial division with every integer d = 2, 3, 4, ... while d*d <= n.
inline bool is_prime(int n) {
    if (n < 2) return false;
    if (n == 2 || n == 3) return true;
    for (long long d = 2; d * d <= n; ++d)
        if (n % d == 0) return false;
    return true;
}

}  // namespace fv
