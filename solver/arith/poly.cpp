/*
 * Does sums, products, powers and remainders on sorted maps of nonzero coefficients mod p.
 * add_term reduces, range-checks and erases cancelled terms, and the term-by-term routines rely on
 * it for these rules. The product and the remainder choose by size between those routines and
 * dense tables; the dense paths reduce coefficients themselves and append terms in key order.
 * MODULUS must stay fixed while polynomials exist, because their stored coefficients are reduced
 * by it.
 */
#include "arith/poly.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "arith/field.hpp"

namespace fv {

namespace {

// Dense tables above this many cells are not worth their memory; such
// operands go through the term-by-term reference instead.
constexpr long long DENSE_CELL_LIMIT = 1LL << 22;

[[noreturn]] void exponent_out_of_range() { throw std::runtime_error("polynomial exponent out of range"); }

// Keys sort by z first, so the largest u can sit in any term and all are scanned.
int max_u(const Poly& a) {
    int r = 0;
    for (const auto& [key, c] : a.terms) r = std::max(r, key_u(key));
    return r;
}

// Top z-coefficient check shared by both remainders; returns the inverse of
// the leading constant and sets n to the z-degree of d.
int leading_inverse(const Poly& d, int& n) {
    if (d.terms.empty()) throw std::runtime_error("zero divisor in polynomial remainder");
    const auto last = std::prev(d.terms.end());
    n = key_z(last->first);
    // The last term has the top z and, within it, the top u. It is a lone constant only if the
    // term before has a lower z and its own u is 0: z^2 + u passes with n = 2, u*z + 1 fails.
    const bool single = last == d.terms.begin() || key_z(std::prev(last)->first) != n;
    if (!single || key_u(last->first) != 0)
        throw std::runtime_error("divisor has no invertible constant leading z-coefficient");
    return invm(last->second);
}

}  // namespace

void Poly::add_term(int i, int j, int c) {
    // Reducing first lets a c such as p count as zero before the exponents are checked.
    c = mod(c);
    if (c == 0) return;
    if (i < 0 || j < 0 || i > MAX_POLY_EXPONENT || j > MAX_POLY_EXPONENT) exponent_out_of_range();
    auto [it, inserted] = terms.try_emplace(poly_key(i, j), c);
    if (inserted) return;
    it->second = addm(it->second, c);
    if (it->second == 0) terms.erase(it);
}

Poly Poly::shifted(int shift_u, int shift_z) const {
    if (shift_u < 0 || shift_z < 0) throw std::runtime_error("negative Laurent shift survived denominator clearing");
    Poly r;
    // A shift keeps the key order, so every term is appended at the end.
    for (const auto& [key, c] : terms) {
        const long long i = static_cast<long long>(key_u(key)) + shift_u;
        const long long j = static_cast<long long>(key_z(key)) + shift_z;
        if (i > MAX_POLY_EXPONENT || j > MAX_POLY_EXPONENT) exponent_out_of_range();
        r.terms.emplace_hint(r.terms.end(), poly_key(static_cast<int>(i), static_cast<int>(j)), c);
    }
    return r;
}

Poly Poly::scaled(int k) const {
    k = mod(k);
    if (k == 0) return Poly{};
    Poly r = *this;
    // With p prime, a nonzero k cannot turn a stored coefficient into 0, so no term needs erasing.
    for (auto& [key, c] : r.terms) c = mulm(c, k);
    return r;
}

Poly poly_constant(int c) {
    Poly r;
    r.add_term(0, 0, c);
    return r;
}

int z_degree(const Poly& a) { return a.terms.empty() ? -1 : key_z(std::prev(a.terms.end())->first); }

Poly operator+(Poly a, const Poly& b) {
    for (const auto& [key, c] : b.terms) a.add_term(key_u(key), key_z(key), c);
    return a;
}

Poly operator-(Poly a, const Poly& b) {
    for (const auto& [key, c] : b.terms) a.add_term(key_u(key), key_z(key), -c);
    return a;
}

Poly multiply_plain(const Poly& a, const Poly& b) {
    Poly r;
    for (const auto& [ka, ca] : a.terms)
        for (const auto& [kb, cb] : b.terms) r.add_term(key_u(ka) + key_u(kb), key_z(ka) + key_z(kb), mulm(ca, cb));
    return r;
}

Poly operator*(const Poly& a, const Poly& b) {
    if (a.terms.empty() || b.terms.empty()) return Poly{};
    // Every product of two stored coefficients is nonzero (p is prime), so the
    // extreme exponent sums are met by some term and must be in range.
    const int width = max_u(a) + max_u(b) + 1;
    const int height = z_degree(a) + z_degree(b) + 1;
    if (width - 1 > MAX_POLY_EXPONENT || height - 1 > MAX_POLY_EXPONENT) exponent_out_of_range();
    const long long cells = static_cast<long long>(width) * height;
    const long long pairs = static_cast<long long>(a.terms.size()) * b.terms.size();
    // A table must also be reasonably full to pay off. Squaring 1 + u^100*z^100 gives 4 pairs but
    // 201 * 201 = 40401 cells, above 32 * 4 + 4096 = 4224, so it goes term by term.
    if (cells > DENSE_CELL_LIMIT || cells > 32 * pairs + 4096) return multiply_plain(a, b);

    // Dense accumulation over the exponent box: each slot sums reduced
    // products (below 2^31 each), far from overflowing 64 bits.
    std::vector<std::pair<std::size_t, int>> bt;
    bt.reserve(b.terms.size());
    // Offsets are z * width + u. As u sums stay below width, adding two offsets gives the
    // product's slot: with width 4, u*z (5) and u^2*z (6) meet at 11, row 2, column 3, which is
    // u^3*z^2.
    for (const auto& [kb, cb] : b.terms) bt.emplace_back(static_cast<std::size_t>(key_z(kb)) * width + key_u(kb), cb);
    std::vector<unsigned long long> acc(static_cast<std::size_t>(cells), 0);
    for (const auto& [ka, ca] : a.terms) {
        const std::size_t base = static_cast<std::size_t>(key_z(ka)) * width + key_u(ka);
        for (const auto& [offset, cb] : bt) acc[base + offset] += static_cast<unsigned>(mulm(ca, cb));
    }
    Poly r;
    const unsigned long long p = static_cast<unsigned long long>(MODULUS);
    for (int j = 0; j < height; ++j) {
        const unsigned long long* row = acc.data() + static_cast<std::size_t>(j) * width;
        for (int i = 0; i < width; ++i) {
            if (row[i] == 0) continue;
            // A nonzero sum can still be a multiple of p, so it is tested again after reduction.
            // Rows by z, then columns by u, follow the key order that the end hint expects.
            const int c = static_cast<int>(row[i] % p);
            if (c != 0) r.terms.emplace_hint(r.terms.end(), poly_key(i, j), c);
        }
    }
    return r;
}

Poly poly_pow(Poly a, int n) {
    if (n < 0) throw std::runtime_error("negative polynomial power");
    Poly result = poly_constant(1);
    while (true) {
        if (n % 2 == 1) result = result * a;
        // Leaving before the next square matters: an unused square could exceed the exponent limit
        // and fail.
        if (n < 2) break;
        a = a * a;
        n /= 2;
    }
    return result;
}

Poly multiply_smallest_first(std::vector<Poly> v) {
    if (v.empty()) return poly_constant(1);
    while (v.size() >= 2) {
        // Sorted again each round, because the product just appended may be larger than the
        // factors still waiting.
        std::sort(v.begin(), v.end(), [](const Poly& x, const Poly& y) { return x.terms.size() < y.terms.size(); });
        Poly product = v[0] * v[1];
        v.erase(v.begin(), v.begin() + 2);
        v.push_back(std::move(product));
    }
    return std::move(v.front());
}

Poly remainder_z_plain(Poly a, const Poly& d) {
    int n = 0;
    const int inv = leading_inverse(d, n);
    std::vector<std::pair<int, int>> top;
    while (true) {
        if (a.terms.empty()) return Poly{};
        const int g = z_degree(a);
        if (g < n) return a;
        // The top row is copied out first, since the add_term calls below erase its entries while
        // it is being reduced.
        top.clear();
        for (auto it = a.terms.lower_bound(poly_key(0, g)); it != a.terms.end(); ++it)
            top.emplace_back(key_u(it->first), it->second);
        for (const auto& [ik, ck] : top) {
            // Subtracts v * u^ik * z^(g-n) * d, which clears this term and adds only lower z, so
            // the degree falls each pass. With p = 5, a = z^2 and d = 2z + u, inv is 3; the passes
            // leave 2u*z, then 4u^2.
            const int v = mulm(ck, inv);
            for (const auto& [kw, ew] : d.terms) a.add_term(key_u(kw) + ik, key_z(kw) + g - n, -mulm(v, ew));
        }
    }
}

Poly remainder_z(Poly a, const Poly& d) {
    int n = 0;
    const int inv = leading_inverse(d, n);
    const int g0 = z_degree(a);
    if (g0 < n) return a;
    const long long cells = static_cast<long long>(g0 + 1) * (max_u(a) + 1);
    if (cells > DENSE_CELL_LIMIT) return remainder_z_plain(std::move(a), d);

    // Rows by z-exponent, each a dense vector over the u-exponent that grows
    // as the reduction pushes terms to higher u. The leading term of d only
    // cancels the term being reduced, so it is left out of the update list.
    const int p = MODULUS;
    std::vector<std::vector<int>> rows(static_cast<std::size_t>(g0) + 1);
    for (const auto& [key, c] : a.terms) {
        std::vector<int>& row = rows[static_cast<std::size_t>(key_z(key))];
        if (row.size() <= static_cast<std::size_t>(key_u(key))) row.resize(key_u(key) + 1, 0);
        row[static_cast<std::size_t>(key_u(key))] = c;
    }
    a.terms.clear();
    struct Update {
        int du, dz, coeff;
    };
    std::vector<Update> lower;
    int d_max_u = 0;
    // Stops before the last, leading term. The others have z below n, so dz is negative and g + dz
    // stays within 0 .. g-1: updates never touch the row being read.
    for (auto it = d.terms.begin(); std::next(it) != d.terms.end(); ++it) {
        lower.push_back({key_u(it->first), key_z(it->first) - n, it->second});
        d_max_u = std::max(d_max_u, key_u(it->first));
    }
    std::vector<std::pair<int, int>> top;
    for (int g = g0; g >= n; --g) {
        top.clear();
        const std::vector<int>& row = rows[static_cast<std::size_t>(g)];
        for (std::size_t i = 0; i < row.size(); ++i)
            if (row[i] != 0) top.emplace_back(static_cast<int>(i), mulm(row[i], inv));
        if (top.empty()) continue;
        // The highest top term times the highest u in the update list is the largest exponent
        // written, so one check covers the row.
        if (top.back().first + d_max_u > MAX_POLY_EXPONENT) exponent_out_of_range();
        const std::size_t need = static_cast<std::size_t>(top.back().first) + d_max_u + 1;
        for (const Update& w : lower) {
            std::vector<int>& target = rows[static_cast<std::size_t>(g + w.dz)];
            if (target.size() < need) target.resize(need, 0);
            const int neg = p - w.coeff;  // -e_w, with e_w in 1 .. p-1
            for (const auto& [ik, v] : top) {
                int& slot = target[static_cast<std::size_t>(ik + w.du)];
                slot = addm(slot, mulm(v, neg));
            }
        }
        rows[static_cast<std::size_t>(g)].clear();
    }
    for (int j = 0; j < n && j <= g0; ++j) {
        const std::vector<int>& row = rows[static_cast<std::size_t>(j)];
        for (std::size_t i = 0; i < row.size(); ++i)
            if (row[i] != 0) a.terms.emplace_hint(a.terms.end(), poly_key(static_cast<int>(i), j), row[i]);
    }
    return a;
}

}  // namespace fv
