#include "matrix/fast/row_numbering.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <stdexcept>

namespace {

// The prefix table against std::map through many growths, with prefixes
// that collide in their low bits and the largest prefix a key can have.
TEST(PrefixTable, KeepsEveryPrefixThroughGrowth) {
    fv::PrefixTable<std::uint32_t> table;
    std::map<std::uint64_t, std::uint32_t> expected;
    std::mt19937_64 random(7);
    for (std::uint32_t i = 0; i < 5000; ++i) {
        const std::uint64_t prefix = i % 3 == 0 ? (std::uint64_t{i} << 20) : random() >> 24;
        table[prefix] += i + 1;
        expected[prefix] += i + 1;
    }
    table[(std::uint64_t{1} << 40) - 1] = 9;
    expected[(std::uint64_t{1} << 40) - 1] = 9;
    ASSERT_EQ(table.size(), expected.size());
    for (const auto& [prefix, value] : expected) EXPECT_EQ(table.at(prefix), value) << prefix;
    std::size_t visited = 0;
    table.for_each([&](std::uint64_t prefix, std::uint32_t value) {
        EXPECT_EQ(expected.at(prefix), value);
        ++visited;
    });
    EXPECT_EQ(visited, expected.size());
    EXPECT_THROW(table.at(3), std::out_of_range);
    table.clear();
    EXPECT_TRUE(table.empty());
    EXPECT_THROW(table.at(0), std::out_of_range);
}

// Runs recorded at once give the same bit sets as one exponent at a time.
TEST(URun, AddAscendingMatchesAddingOneByOne) {
    const std::uint64_t high = std::uint64_t{5} << 24;
    const std::uint64_t keys[] = {high | 3, high | 64, high | 65, high | 200};
    fv::URun at_once, one_by_one;
    at_once.add_ascending(keys, 2);
    at_once.add_ascending(keys + 2, 2);
    for (const std::uint64_t key : keys) one_by_one.add(static_cast<std::uint32_t>(key & 0xffffffu));
    EXPECT_EQ(at_once.low, 3u);
    EXPECT_EQ(at_once.high, 200u);
    EXPECT_EQ(at_once.low, one_by_one.low);
    EXPECT_EQ(at_once.high, one_by_one.high);
    EXPECT_EQ(at_once.bits, one_by_one.bits);
}

}  // namespace
