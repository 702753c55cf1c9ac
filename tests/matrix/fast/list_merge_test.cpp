/*
 * Draws random sparse lists under a modulus, merges them with the library call and compares keys
 * and values with a sum built in a std::map, which also fixes the ascending order expected.
 */
#include "matrix/fast/list_merge.hpp"

#include <gtest/gtest.h>

#include "support/arith.hpp"

#include <cstdint>
#include <map>
#include <random>
#include <vector>

namespace {

// The merge of two ascending lists is their sum as maps, without the keys
// whose values cancel, at a small prime and one near 2^31 (where a sum of
// two residues passes 2^31).
TEST(ListMerge, SumsTwoAscendingListsLikeMaps) {
    for (const int p : {5, 2147483647}) {
        const fvtest::ModulusGuard modulus(p);
        // Seeding with p makes each run draw the same lists, so a reported trial can be repeated.
        std::mt19937_64 random(static_cast<std::uint64_t>(p));
        for (int trial = 0; trial < 50; ++trial) {
            std::map<std::uint64_t, std::uint32_t> a, b;
            // Trial 0 merges two empty lists; later ones draw from only 64 keys, so repeats
            // overwrite and the lists often share keys.
            for (int i = 0; i < trial; ++i) {
                a[random() % 64 + (std::uint64_t{1} << 60)] = static_cast<std::uint32_t>(1 + random() % (p - 1));
                b[random() % 64 + (std::uint64_t{1} << 60)] = static_cast<std::uint32_t>(1 + random() % (p - 1));
            }
            // Forces at least one cancellation at the smallest key of a: with p = 5 and a value of
            // 3, b gets 2, and 3 + 2 = 0 mod 5.
            if (!a.empty() && !b.empty()) b[a.begin()->first] = static_cast<std::uint32_t>(p) - a.begin()->second;
            std::vector<std::uint64_t> sum_keys, b_keys, keys;
            std::vector<std::uint32_t> sum_values, b_values, values;
            for (const auto& [k, v] : a) sum_keys.push_back(k), sum_values.push_back(v);
            for (const auto& [k, v] : b) b_keys.push_back(k), b_values.push_back(v);
            fv::merge_lists(
                sum_keys, sum_values, b_keys.size(), [&](std::size_t y) { return b_keys[y]; },
                [&](std::size_t y) { return b_values[y]; }, keys, values);
            std::map<std::uint64_t, std::uint32_t> expected = a;
            for (const auto& [k, v] : b) {
                // For a key only in b, expected[k] inserts 0 first, so the sum is v, which is
                // nonzero and stays.
                const std::uint64_t sum = (std::uint64_t{expected[k]} + v) % static_cast<std::uint64_t>(p);
                if (sum == 0)
                    expected.erase(k);
                else
                    expected[k] = static_cast<std::uint32_t>(sum);
            }
            std::vector<std::uint64_t> expected_keys;
            std::vector<std::uint32_t> expected_values;
            for (const auto& [k, v] : expected) expected_keys.push_back(k), expected_values.push_back(v);
            ASSERT_EQ(keys, expected_keys) << "p = " << p << ", trial " << trial;
            ASSERT_EQ(values, expected_values) << "p = " << p << ", trial " << trial;
        }
    }
}

}  // namespace
