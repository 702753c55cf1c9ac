// Exact arithmetic over Q for the identity checker: normalised fractions of
// two signed 64-bit integers and sparse polynomials in x and y with such
// coefficients.
//
// Everything here has internal linkage: the header is included by the
// program and by its tests, never linked between translation units. Every
// integer step is overflow-checked, because a wrapped product could turn a
// wrong identity into an apparently true one; an overflow fails with
// "rational arithmetic overflow" instead.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <utility>

namespace tessant {

// The checked integer steps of the rational arithmetic.
namespace checked {

[[noreturn]] inline void overflow() { throw std::runtime_error("rational arithmetic overflow"); }

// a + b; fails on overflow.
inline long long add(long long a, long long b) {
    long long r = 0;
    if (__builtin_add_overflow(a, b, &r)) overflow();
    return r;
}

// a - b; fails on overflow.
inline long long sub(long long a, long long b) {
    long long r = 0;
    if (__builtin_sub_overflow(a, b, &r)) overflow();
    return r;
}

// a * b; fails on overflow.
inline long long mul(long long a, long long b) {
    long long r = 0;
    if (__builtin_mul_overflow(a, b, &r)) overflow();
    return r;
}

// -a; fails for the one value without a negative, INT64_MIN.
inline long long neg(long long a) { return sub(0, a); }

// a + b for exponents; fails on overflow.
inline int add_int(int a, int b) {
    int r = 0;
    if (__builtin_add_overflow(a, b, &r)) overflow();
    return r;
}

}  // namespace checked

// A fraction num/den with den > 0 and gcd(|num|, den) = 1; zero is 0/1.
struct Rat {
    long long num = 0;
    long long den = 1;

    Rat() = default;

    // The normalised fraction a/b; fails with "zero rational denominator" when
    // b = 0 and with "rational arithmetic overflow" when the reduced fraction
    // does not fit (only Rat(INT64_MIN, -1) and its multiples can do that).
    Rat(long long a, long long b) {
        if (b == 0) throw std::runtime_error("zero rational denominator");
        // Magnitudes are reduced as unsigned values so that INT64_MIN needs no
        // negation before the gcd.
        const bool negative = (a < 0) != (b < 0);
        std::uint64_t ua = a < 0 ? 0 - static_cast<std::uint64_t>(a) : static_cast<std::uint64_t>(a);
        std::uint64_t ub = b < 0 ? 0 - static_cast<std::uint64_t>(b) : static_cast<std::uint64_t>(b);
        std::uint64_t x = ua, y = ub;  // gcd(0, ub) = ub, so zero becomes 0/1
        while (x != 0) {
            const std::uint64_t t = y % x;
            y = x;
            x = t;
        }
        ua /= y;
        ub /= y;
        constexpr std::uint64_t max_positive = static_cast<std::uint64_t>(INT64_MAX);
        if (ub > max_positive) checked::overflow();
        if (ua == 0) {
            num = 0;
        } else if (negative) {
            if (ua > max_positive + 1) checked::overflow();
            num = ua == max_positive + 1 ? INT64_MIN : -static_cast<long long>(ua);
        } else {
            if (ua > max_positive) checked::overflow();
            num = static_cast<long long>(ua);
        }
        den = static_cast<long long>(ub);
    }

    bool is_zero() const { return num == 0; }
    bool operator==(const Rat&) const = default;
};

// p/q + r/s = (p*s + r*q) / (q*s), normalised; fails on overflow.
inline Rat operator+(const Rat& a, const Rat& b) {
    return Rat(checked::add(checked::mul(a.num, b.den), checked::mul(b.num, a.den)), checked::mul(a.den, b.den));
}

// p/q - r/s = (p*s - r*q) / (q*s), normalised; fails on overflow.
inline Rat operator-(const Rat& a, const Rat& b) {
    return Rat(checked::sub(checked::mul(a.num, b.den), checked::mul(b.num, a.den)), checked::mul(a.den, b.den));
}

// (p/q) * (r/s) = (p*r) / (q*s), normalised; fails on overflow.
inline Rat operator*(const Rat& a, const Rat& b) { return Rat(checked::mul(a.num, b.num), checked::mul(a.den, b.den)); }

// -(p/q); fails on overflow.
inline Rat operator-(const Rat& a) { return Rat(checked::neg(a.num), a.den); }

// A sparse polynomial in x (variable 0) and y (variable 1): a map from the
// exponent pair (i, j) of x^i y^j, in lexicographic order, to its nonzero
// coefficient. The zero polynomial is the empty map, so equality is
// structural.
struct Poly {
    std::map<std::pair<int, int>, Rat> terms;

    // Adds w x^i y^j in place; a coefficient that cancels to zero is removed.
    void add(int i, int j, Rat w) {
        if (w.is_zero()) return;
        auto it = terms.try_emplace({i, j}).first;
        const Rat& v = it->second;
        it->second =
            Rat(checked::add(checked::mul(w.den, v.num), checked::mul(w.num, v.den)), checked::mul(w.den, v.den));
        if (it->second.is_zero()) terms.erase(it);
    }

    // The partial derivative by x (var = 0) or by y (var = 1).
    Poly derivative(int var) const {
        Poly d;
        for (const auto& [key, v] : terms) {
            const int e = var == 0 ? key.first : key.second;
            if (e == 0) continue;
            const Rat w(checked::mul(e, v.num), v.den);
            if (var == 0)
                d.add(key.first - 1, key.second, w);
            else
                d.add(key.first, key.second - 1, w);
        }
        return d;
    }

    // The value at (x, y); the zero polynomial evaluates to 0/1.
    Rat evaluate(Rat x, Rat y) const {
        Rat s;
        for (const auto& [key, coeff] : terms) {
            Rat v = coeff;
            for (int k = 0; k < key.first; ++k) v = v * x;
            for (int k = 0; k < key.second; ++k) v = v * y;
            s = s + v;
        }
        return s;
    }

    bool operator==(const Poly&) const = default;
};

// Every coefficient of p multiplied by w; scaling by zero gives the empty
// polynomial.
inline Poly operator*(const Poly& p, Rat w) {
    Poly r;
    for (const auto& [key, v] : p.terms)
        r.add(key.first, key.second, Rat(checked::mul(w.num, v.num), checked::mul(w.den, v.den)));
    return r;
}

// The product p*q; equal monomials accumulate and cancelled ones disappear.
inline Poly operator*(const Poly& p, const Poly& q) {
    Poly r;
    for (const auto& [k1, a] : p.terms)
        for (const auto& [k2, b] : q.terms)
            r.add(checked::add_int(k1.first, k2.first), checked::add_int(k1.second, k2.second),
                  Rat(checked::mul(a.num, b.num), checked::mul(a.den, b.den)));
    return r;
}

// p + q: every term of q added to a copy of p.
inline Poly operator+(Poly p, const Poly& q) {
    for (const auto& [key, v] : q.terms) p.add(key.first, key.second, v);
    return p;
}

// p - q: every term of q added negated to a copy of p.
inline Poly operator-(Poly p, const Poly& q) {
    for (const auto& [key, v] : q.terms) p.add(key.first, key.second, Rat(checked::neg(v.num), v.den));
    return p;
}

// The polynomial w x^i y^j (empty when w is zero).
inline Poly monomial(int i, int j, Rat w) {
    Poly p;
    p.add(i, j, w);
    return p;
}

}  // namespace tessant
