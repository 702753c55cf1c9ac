#include "matrix/fingerprint.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>

namespace {

TEST(HashU64, IsFnv1aOverTheEightBytesLowFirst) {
    std::uint64_t state = 0xcbf29ce484222325ULL;  // the FNV-1a offset basis
    fv::hash_u64(state, 0x6867666564636261ULL);   // the bytes of "abcdefgh"
    EXPECT_EQ(state, 0x25da8c1836a8d66dULL);
}

TEST(HashKeyValue, IsHashU64OfTheKeyThenOfTheValue) {
    // Keys with and without the zero bytes 2 and 5 that the short path needs,
    // and values on both sides of 2^8 and 2^16.
    const std::uint64_t keys[] = {0, 0x0102000304000506ULL, 0xff00ffff00ffffffULL, 0x0000010000000000ULL,
                                  0x0000000000010000ULL, ~std::uint64_t{0}};
    const std::uint64_t values[] = {0, 1, 0xff, 0x100, 0xffff, 0x10000, 0x123456789ULL};
    for (const std::uint64_t key : keys) {
        for (const std::uint64_t value : values) {
            std::uint64_t plain = fv::FINGERPRINT_SEED;
            fv::hash_u64(plain, key);
            fv::hash_u64(plain, value);
            std::uint64_t fast = fv::FINGERPRINT_SEED;
            fv::hash_key_value(fast, key, value);
            EXPECT_EQ(fast, plain) << std::hex << key << " " << value;
        }
    }
}

TEST(HashColumn, IsTheLabelTheCountAndEveryEntryInKeyOrder) {
    const std::map<std::uint64_t, int> column{{7, 3}, {0x0100000000000002ULL, 4}};
    std::uint64_t expected = fv::FINGERPRINT_SEED;
    for (const std::uint64_t word : {std::uint64_t{5}, std::uint64_t{2}, std::uint64_t{7}, std::uint64_t{3},
                                     std::uint64_t{0x0100000000000002ULL}, std::uint64_t{4}})
        fv::hash_u64(expected, word);
    std::uint64_t state = fv::FINGERPRINT_SEED;
    fv::hash_column(state, 5, column);
    EXPECT_EQ(state, expected);
    EXPECT_EQ(fv::next_pivot_hash(fv::FINGERPRINT_SEED, 9), (fv::FINGERPRINT_SEED ^ 9) * fv::FNV_PRIME);
}

}  // namespace
