#include "matrix/fast/reduction_step.hpp"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <stdexcept>

#include "arith/field.hpp"

namespace fv {

namespace {

[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

}  // namespace

Divisor prepare_divisor(const Poly& d) {
    Divisor r;
    // The reference remainder has already checked that the leading z-coefficient is one constant.
    const auto last = std::prev(d.terms.end());
    r.degree = key_z(last->first);
    r.inverse = static_cast<std::uint32_t>(invm(last->second));
    r.rows.resize(static_cast<std::size_t>(r.degree));
    r.row_min_u.assign(static_cast<std::size_t>(r.degree), MAX_POLY_EXPONENT + 1);
    r.row_max_u.assign(static_cast<std::size_t>(r.degree), -1);
    for (auto it = d.terms.begin(); it != last; ++it) {
        const auto z = static_cast<std::size_t>(key_z(it->first));
        const int u = key_u(it->first);
        r.rows[z].emplace_back(static_cast<std::uint32_t>(u), static_cast<std::uint32_t>(it->second));
        r.row_min_u[z] = std::min(r.row_min_u[z], u);
        r.row_max_u[z] = std::max(r.row_max_u[z], u);
    }
    return r;
}

// The remainder of z * R modulo the divisor, for R of z-degree below N: shift
// every term up by one z and cancel the terms that reach z = N with the
// divisor. Output keys stay in ascending (z, u) order. Kept out of line:
// inlined into fill_entry it compiles to about a third more instructions.
[[gnu::noinline]] void reduction_step(const Divisor& d, const FastMod& fm, const std::uint32_t* keys,
                                      const std::uint32_t* values, std::size_t count,
                                      std::vector<std::uint32_t>& out_keys, std::vector<std::uint32_t>& out_values,
                                      std::vector<std::uint64_t>& scratch, int& max_u) {
    const std::uint32_t p = fm.p;
    const std::uint64_t unreduced_products = unreduced_products_per_cell(p);
    const auto top_z = static_cast<std::uint32_t>(d.degree - 1);
    std::size_t top_begin = count;
    while (top_begin > 0 && static_cast<std::uint32_t>(key_z(keys[top_begin - 1])) == top_z) --top_begin;
    const std::size_t body = top_begin;

    // The output is written through pointers into room made row by row (at
    // most one term per input term or per u of the row's range), and cut to
    // its length at the end.
    std::size_t out = out_keys.size();
    const auto room = [&](std::size_t terms) {
        if (out_keys.size() < out + terms) {
            out_keys.resize(out + terms);
            out_values.resize(out + terms);
        }
    };
    if (top_begin == count) {
        room(count);
        std::uint32_t* const to_keys = out_keys.data() + out;
        std::uint32_t* const to_values = out_values.data() + out;
        for (std::size_t i = 0; i < count; ++i) {
            to_keys[i] = key_times_z(keys[i]);
            to_values[i] = values[i];
        }
        return;
    }
    // Multipliers -c * inverse of the leading constant, one per top term.
    std::vector<std::pair<int, std::uint32_t>> top;
    top.reserve(count - top_begin);
    for (std::size_t i = top_begin; i < count; ++i)
        top.emplace_back(key_u(keys[i]), fm.wide(static_cast<std::uint64_t>(p - values[i]) * d.inverse));
    const int top_min = top.front().first;
    const int top_max = top.back().first;

    std::size_t in = 0;
    for (int z = 0; z < d.degree; ++z) {
        // The input row z - 1 becomes the output row z.
        const std::size_t row_begin = in;
        if (z >= 1)
            while (in < body && key_z(keys[in]) == z - 1) ++in;
        const auto& drow = d.rows[static_cast<std::size_t>(z)];
        if (drow.empty()) {
            room(in - row_begin);
            std::uint32_t* const to_keys = out_keys.data() + out;
            std::uint32_t* const to_values = out_values.data() + out;
            for (std::size_t i = row_begin; i < in; ++i) {
                to_keys[i - row_begin] = poly_key(key_u(keys[i]), z);
                to_values[i - row_begin] = values[i];
            }
            out += in - row_begin;
            continue;
        }
        int lo = top_min + d.row_min_u[static_cast<std::size_t>(z)];
        int hi = top_max + d.row_max_u[static_cast<std::size_t>(z)];
        if (hi > MAX_POLY_EXPONENT) fail("polynomial exponent out of range");
        if (in > row_begin) {
            lo = std::min(lo, key_u(keys[row_begin]));
            hi = std::max(hi, key_u(keys[in - 1]));
        }
        if (scratch.size() < static_cast<std::size_t>(hi) + 1) scratch.resize(static_cast<std::size_t>(hi) + 1, 0);
        for (std::size_t i = row_begin; i < in; ++i) scratch[key_u(keys[i])] += values[i];
        // A cell takes at most one product per pair (top term, divisor term)
        // whose exponents add up to its u, so at most min(|top|, |drow|)
        // products. Where that many may not fit unreduced, a cell that
        // reaches 2^63 is reduced: it was below 2^63 before the addition and
        // a product is below 2^62, so the sum never wraps.
        if (std::min(top.size(), drow.size()) <= unreduced_products) {
            for (const auto& [u, w] : top)
                for (const auto& [du, e] : drow)
                    scratch[static_cast<std::size_t>(u) + du] += static_cast<std::uint64_t>(w) * e;
        } else {
            for (const auto& [u, w] : top)
                for (const auto& [du, e] : drow) {
                    std::uint64_t& cell = scratch[static_cast<std::size_t>(u) + du];
                    cell += static_cast<std::uint64_t>(w) * e;
                    if (cell >> 63) cell %= p;
                }
        }
        room(static_cast<std::size_t>(hi - lo) + 1);
        std::uint32_t* const to_keys = out_keys.data() + out;
        std::uint32_t* const to_values = out_values.data() + out;
        std::size_t made = 0;
        for (int u = lo; u <= hi; ++u) {
            std::uint64_t& cell = scratch[static_cast<std::size_t>(u)];
            if (cell == 0) continue;
            const std::uint32_t v = fm.wide(cell);
            cell = 0;
            if (v == 0) continue;
            to_keys[made] = poly_key(u, z);
            to_values[made] = v;
            ++made;
            max_u = std::max(max_u, u);
        }
        out += made;
    }
    out_keys.resize(out);
    out_values.resize(out);
}

}  // namespace fv
