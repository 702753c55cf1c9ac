// The list merge of the fast assembly: two ascending lists of (row key,
// value) summed into one, as the column of several atoms in one key group.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "arith/field.hpp"

namespace fv {

// Appends to keys and values the merge of two ascending lists, count_a terms
// given by key_a and value_a and count_b by key_b and value_b, adding the
// values of equal keys and leaving out the sums that vanish. The lists of
// one key group rarely share a key and interleave closely, so the next term
// is chosen without a branch; the output is written into room for both.
template <class KeyA, class ValueA, class KeyB, class ValueB>
inline void merge_lists(std::size_t count_a, const KeyA& key_a, const ValueA& value_a, std::size_t count_b,
                        const KeyB& key_b, const ValueB& value_b, std::vector<std::uint64_t>& keys,
                        std::vector<std::uint32_t>& values) {
    const std::uint32_t p = static_cast<std::uint32_t>(MODULUS);
    const std::size_t base = keys.size();
    keys.resize(base + count_a + count_b);
    values.resize(base + count_a + count_b);
    std::uint64_t* const out_keys = keys.data() + base;
    std::uint32_t* const out_values = values.data() + base;
    std::size_t x = 0, y = 0, out = 0;
    while (x < count_a && y < count_b) {
        const std::uint64_t a = key_a(x);
        const std::uint64_t b = key_b(y);
        const std::uint32_t va = value_a(x);
        const std::uint32_t vb = value_b(y);
        if (a == b) {
            // Two residues below p < 2^31: their sum stays below 2^32.
            std::uint32_t sum = va + vb;
            if (sum >= p) sum -= p;
            out_keys[out] = a;
            out_values[out] = sum;
            out += sum != 0;
            ++x;
            ++y;
            continue;
        }
        const bool take_a = a < b;
        out_keys[out] = take_a ? a : b;
        out_values[out] = take_a ? va : vb;
        ++out;
        x += take_a;
        y += !take_a;
    }
    for (; x < count_a; ++x, ++out) {
        out_keys[out] = key_a(x);
        out_values[out] = value_a(x);
    }
    for (; y < count_b; ++y, ++out) {
        out_keys[out] = key_b(y);
        out_values[out] = value_b(y);
    }
    keys.resize(base + out);
    values.resize(base + out);
}

// The same with the first list held in sum_keys and sum_values.
template <class KeyAt, class ValueAt>
inline void merge_lists(const std::vector<std::uint64_t>& sum_keys, const std::vector<std::uint32_t>& sum_values,
                        std::size_t count, const KeyAt& key_at, const ValueAt& value_at,
                        std::vector<std::uint64_t>& keys, std::vector<std::uint32_t>& values) {
    const std::uint64_t* const a_keys = sum_keys.data();
    const std::uint32_t* const a_values = sum_values.data();
    merge_lists(
        sum_keys.size(), [&](std::size_t x) { return a_keys[x]; }, [&](std::size_t x) { return a_values[x]; }, count,
        key_at, value_at, keys, values);
}

}  // namespace fv
