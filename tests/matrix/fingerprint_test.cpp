#include "matrix/fingerprint.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <vector>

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

// Keys with the byte patterns the batches tell apart: u and z below 2^8
// (bytes 1, 2, 4, 5 zero), below 2^16 (bytes 2, 5 zero), and any.
enum class Keys { short_bytes, wide_bytes, any, mostly_short };

std::uint64_t random_key(Keys kind, std::mt19937_64& rng) {
    const std::uint64_t r = rng();
    // Bytes 6 and 7 are zero now and then, so that some steps xor in zero.
    const std::uint64_t top = rng() % 4 == 0 ? 0 : (rng() & 0xffff000000000000ULL);
    switch (kind) {
        case Keys::short_bytes: return top | (r & 0x000000ff000000ffULL);
        case Keys::wide_bytes: return top | (r & 0x0000ff00ff00ff00ULL & rng()) | (r & 0x000000ff000000ffULL);
        case Keys::any: return r;
        case Keys::mostly_short:
            return rng() % 64 == 0 ? r : top | (r & 0x000000ff000000ffULL);
    }
    return r;
}

struct Entries {
    std::vector<std::uint64_t> keys;
    std::vector<std::uint32_t> values;
};

Entries random_entries(Keys kind, std::uint32_t value_bound, std::size_t n, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    Entries entries;
    for (std::size_t i = 0; i < n; ++i) {
        entries.keys.push_back(random_key(kind, rng));
        entries.values.push_back(static_cast<std::uint32_t>(1 + rng() % (value_bound - 1)));
    }
    return entries;
}

std::uint64_t one_by_one(std::uint64_t state, const Entries& entries) {
    fv::hash_entries_one_by_one(state, entries.keys.data(), entries.values.data(), entries.keys.size());
    return state;
}

// Runs check with the batches allowed, then with every pair one by one.
template <class Check>
void with_and_without_batches(Check check) {
    for (const bool batches : {true, false}) {
        fv::allow_fingerprint_batches(batches);
        check();
    }
    fv::allow_fingerprint_batches(true);
}

TEST(HashEntries, GivesTheStateOfHashKeyValueOneByOne) {
    // Lengths around the batch sizes, values of small and large primes and
    // beyond 2^16, starting states with every low byte.
    const std::size_t lengths[] = {0, 1, 7, 23, 24, 25, 31, 32, 33, 100, 255, 256, 257, 511, 512, 513, 3001};
    const std::uint32_t bounds[] = {2, 5, 11, 0x100, 0x10000, 0xffffffffu};
    const Keys kinds[] = {Keys::short_bytes, Keys::wide_bytes, Keys::any, Keys::mostly_short};
    std::uint64_t seed = 1;
    for (const Keys kind : kinds) {
        for (const std::uint32_t bound : bounds) {
            for (const std::size_t n : lengths) {
                const Entries entries = random_entries(kind, bound, n, ++seed);
                const std::uint64_t start = seed % 3 == 0 ? fv::FINGERPRINT_SEED : seed * 0x9e3779b97f4a7c15ULL;
                std::uint64_t state = start;
                fv::hash_entries(state, entries.keys.data(), entries.values.data(), n);
                EXPECT_EQ(state, one_by_one(start, entries))
                    << "kind " << static_cast<int>(kind) << " bound " << bound << " n " << n;
            }
        }
    }
}

TEST(HashEntries, TakesEveryLowByteOfTheState) {
    const Entries entries = random_entries(Keys::short_bytes, 5, 300, 77);
    for (std::uint64_t low = 0; low < 256; ++low) {
        const std::uint64_t start = (fv::FINGERPRINT_SEED & ~std::uint64_t{0xff}) | low;
        std::uint64_t state = start;
        fv::hash_entries(state, entries.keys.data(), entries.values.data(), entries.keys.size());
        EXPECT_EQ(state, one_by_one(start, entries)) << low;
    }
}

TEST(HashEntries, KnownAnswer) {
    constexpr std::uint64_t KNOWN = 0x6278fda0d9384a63ULL;
    // Keys of consecutive rows of runs, values cycling through 1 .. 4: 600
    // with u, z below 2^8, then 600 with z above.
    Entries entries;
    for (std::uint64_t i = 0; i < 1200; ++i) {
        const std::uint64_t z = i < 600 ? i / 200 : 0x100 + i / 200;
        entries.keys.push_back(0x0703000000000000ULL | (i % 200) | (z << 24));
        entries.values.push_back(static_cast<std::uint32_t>(1 + i % 4));
    }
    with_and_without_batches([&] {
        std::uint64_t state = fv::FINGERPRINT_SEED;
        fv::hash_entries(state, entries.keys.data(), entries.values.data(), entries.keys.size());
        EXPECT_EQ(state, KNOWN);
    });
    std::uint64_t plain = fv::FINGERPRINT_SEED;
    for (std::size_t i = 0; i < entries.keys.size(); ++i) {
        fv::hash_u64(plain, entries.keys[i]);
        fv::hash_u64(plain, entries.values[i]);
    }
    EXPECT_EQ(plain, KNOWN);
}

TEST(NonzeroHasher, HashesTheNonzeroValuesOfItsRunsInOrder) {
    // Runs of a pivot: increasing places with gaps between them, lengths
    // around the sixteen values gathered at once, sparse and dense values,
    // more nonzero values than one gathering holds, and keys of each kind;
    // in batches and one by one.
    const std::size_t lengths[] = {0, 1, 15, 16, 17, 31, 64, 100, 700, 1500};
    const int densities[] = {0, 5, 42, 100};  // percent of nonzero values
    with_and_without_batches([&] {
        std::uint64_t seed = 0;
        for (const Keys kind : {Keys::short_bytes, Keys::wide_bytes, Keys::mostly_short}) {
            for (const int density : densities) {
                std::mt19937_64 rng(++seed);
                std::vector<std::uint64_t> keys(20000);
                for (auto& key : keys) key = random_key(kind, rng);
                std::vector<std::uint8_t> values;
                std::uint64_t expected = seed * 0x9e3779b97f4a7c15ULL;
                std::uint64_t state = expected;
                fv::NonzeroHasher hasher(state, keys.data());
                std::size_t place = rng() % 5;
                for (const std::size_t length : lengths) {
                    values.assign(length, 0);
                    for (auto& v : values)
                        if (static_cast<int>(rng() % 100) < density) v = static_cast<std::uint8_t>(1 + rng() % 250);
                    hasher.add_run(place, values.data(), length);
                    for (std::size_t i = 0; i < length; ++i)
                        if (values[i] != 0) fv::hash_key_value(expected, keys[place + i], values[i]);
                    place += length + rng() % 70;
                }
                hasher.finish();
                EXPECT_EQ(state, expected) << "kind " << static_cast<int>(kind) << " density " << density;
            }
        }
    });
}

}  // namespace
