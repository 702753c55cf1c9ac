#include "pivot_rows.hpp"

#include <algorithm>
#include <numeric>
#include <stdexcept>
#include <unordered_set>

#include "matrix/row_key.hpp"

namespace fvcross {

std::optional<std::uint64_t> pivot_row_key(const std::string& label, int k_max) {
    // Five fields of at most 9 digits each: every one fits an int.
    long long fields[5] = {};
    std::size_t p = 0;
    const auto malformed = [&]() { return std::runtime_error("malformed pivot row label: " + label); };
    if (label.empty() || label[p++] != '(') throw malformed();
    for (int f = 0; f < 5; ++f) {
        int digits = 0;
        while (p < label.size() && label[p] >= '0' && label[p] <= '9') {
            if (++digits > 9) throw malformed();
            fields[f] = fields[f] * 10 + (label[p++] - '0');
        }
        if (digits == 0 || p >= label.size() || label[p++] != (f < 4 ? ',' : ')')) throw malformed();
    }
    if (p != label.size()) throw malformed();
    const int tag = static_cast<int>(fields[0]), layer = static_cast<int>(fields[1]), e1 = static_cast<int>(fields[2]);
    const int u = static_cast<int>(fields[3]), z = static_cast<int>(fields[4]);
    if (layer > k_max) return std::nullopt;
    try {
        const std::uint64_t key = fv::row_key(k_max, layer, e1, u, z, tag);
        // The writer's text form of the key must give the label back, so
        // that two labels never name one row.
        if (fv::decode_row(key, k_max) != label) return std::nullopt;
        return key;
    } catch (const std::runtime_error&) {
        return std::nullopt;  // "row exponent out of range": no row of any matrix of the case
    }
}

int sorting_sign(const std::vector<std::uint64_t>& keys) {
    const std::size_t n = keys.size();
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    // The parity of a permutation is that of n minus its number of cycles.
    std::vector<bool> seen(n, false);
    std::size_t cycles = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (seen[i]) continue;
        ++cycles;
        for (std::size_t j = i; !seen[j]; j = order[j]) seen[j] = true;
    }
    return (n - cycles) % 2 == 0 ? 1 : -1;
}

std::optional<std::uint64_t> first_repeated(const std::vector<std::uint64_t>& keys) {
    std::unordered_set<std::uint64_t> seen;
    seen.reserve(keys.size());
    for (std::uint64_t k : keys)
        if (!seen.insert(k).second) return k;
    return std::nullopt;
}

}  // namespace fvcross
