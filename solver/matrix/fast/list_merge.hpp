// The list merge of the fast assembly: two ascending lists of (row key,
// value) summed into one, as the column of several atoms in one key group.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "arith/field.hpp"

namespace fv {

// Appends to keys and values the merge of the ascending list (sum_keys,
// sum_values) with count ascending terms given by key_at and value_at,
// adding the values of equal keys and leaving out the sums that vanish.
template <class KeyAt, class ValueAt>
inline void merge_lists(const std::vector<std::uint64_t>& sum_keys, const std::vector<std::uint32_t>& sum_values,
                        std::size_t count, const KeyAt& key_at, const ValueAt& value_at,
                        std::vector<std::uint64_t>& keys, std::vector<std::uint32_t>& values) {
    const std::uint32_t p = static_cast<std::uint32_t>(MODULUS);
    const std::size_t n = sum_keys.size();
    std::size_t x = 0, y = 0;
    while (x < n && y < count) {
        const std::uint64_t a = sum_keys[x];
        const std::uint64_t b = key_at(y);
        if (a < b) {
            keys.push_back(a);
            values.push_back(sum_values[x++]);
        } else if (b < a) {
            keys.push_back(b);
            values.push_back(value_at(y++));
        } else {
            std::uint32_t sum = sum_values[x] + value_at(y);
            if (sum >= p) sum -= p;
            if (sum != 0) {
                keys.push_back(a);
                values.push_back(sum);
            }
            ++x;
            ++y;
        }
    }
    keys.insert(keys.end(), sum_keys.begin() + static_cast<std::ptrdiff_t>(x), sum_keys.end());
    values.insert(values.end(), sum_values.begin() + static_cast<std::ptrdiff_t>(x), sum_values.end());
    for (; y < count; ++y) {
        keys.push_back(key_at(y));
        values.push_back(value_at(y));
    }
}

}  // namespace fv
