#include "matrix/fingerprint.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <stdexcept>
#include <thread>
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
    const std::uint64_t keys[] = {0,
                                  0x0102000304000506ULL,
                                  0xff00ffff00ffffffULL,
                                  0x0000010000000000ULL,
                                  0x0000000000010000ULL,
                                  ~std::uint64_t{0}};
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
        case Keys::mostly_short: return rng() % 64 == 0 ? r : top | (r & 0x000000ff000000ffULL);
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

TEST(HashEntries, TakesOnePairOfAnotherKindAtEveryPlace) {
    // Short pairs with one pair that breaks the short pattern, or both, at
    // every place of stretches around the sixteen pairs read at once and
    // the batch: a key byte of the wide pattern, of neither, values at the
    // byte, 16-bit and sign boundaries.
    struct Odd {
        std::uint64_t key_bits;
        std::uint32_t value;
    };
    const Odd odds[] = {{0x0000000000000100ULL, 3}, {0x0000010000000000ULL, 3}, {0x0000000000010000ULL, 3},
                        {0x0000200000000000ULL, 3}, {0, 0x100},  {0, 0xffff}, {0, 0x10000}, {0, 0x80000000u},
                        {0, 0xffffffffu}};
    const std::size_t lengths[] = {16, 31, 47, 48, 256, 257};
    std::uint64_t seed = 500;
    for (const Odd& odd : odds) {
        for (const std::size_t n : lengths) {
            const Entries base = random_entries(Keys::short_bytes, 0x100, n, ++seed);
            for (std::size_t place = 0; place < n; ++place) {
                Entries entries = base;
                entries.keys[place] |= odd.key_bits;
                if (odd.key_bits == 0) entries.values[place] = odd.value;
                std::uint64_t state = seed;
                fv::hash_entries(state, entries.keys.data(), entries.values.data(), n);
                EXPECT_EQ(state, one_by_one(seed, entries)) << "n " << n << " place " << place;
            }
        }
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

// A chain as the echelon fingerprint makes it: columns, each its head
// (label, count) then its entries, labels and counts now and then beyond
// 2^16 so that heads fit no batch pattern.
struct Chain {
    Entries pairs;
    std::vector<std::size_t> heads;  // the places of the column heads
};

Chain column_chain(Keys kind, std::uint32_t value_bound, std::size_t columns, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    Chain chain;
    for (std::size_t c = 0; c < columns; ++c) {
        const std::size_t n = rng() % 3 == 0 ? rng() % 40 : rng() % 900;
        chain.heads.push_back(chain.pairs.keys.size());
        chain.pairs.keys.push_back(rng() % 4 == 0 ? 0x10000 + rng() % 100000 : rng() % 0x10000);
        chain.pairs.values.push_back(static_cast<std::uint32_t>(rng() % 5 == 0 ? 0x10000 + n : n));
        const Entries entries = random_entries(kind, value_bound, n, rng());
        chain.pairs.keys.insert(chain.pairs.keys.end(), entries.keys.begin(), entries.keys.end());
        chain.pairs.values.insert(chain.pairs.values.end(), entries.values.begin(), entries.values.end());
    }
    return chain;
}

// The chain folded by ChainFold from the segments between the cuts (in
// increasing order, repeats giving empty segments) on `threads` threads,
// the segments submitted in a shuffled order while the threads fold.
std::uint64_t fold_on_threads(std::uint64_t start, const Entries& pairs, const std::vector<std::size_t>& cuts,
                              unsigned threads, std::uint64_t seed) {
    std::vector<fv::ChainSegment> segments;
    std::size_t from = 0;
    for (std::size_t k = 0; k <= cuts.size(); ++k) {
        const std::size_t to = k < cuts.size() ? cuts[k] : pairs.keys.size();
        // Pair by pair and all at once, by turns.
        fv::ChainSegment segment;
        if (k % 2 == 0)
            segment.add_entries(pairs.keys.data() + from, pairs.values.data() + from, to - from);
        else
            for (std::size_t e = from; e < to; ++e) segment.add(pairs.keys[e], pairs.values[e]);
        segments.push_back(std::move(segment));
        from = to;
    }
    fv::ChainFold fold(start);
    std::vector<std::size_t> places;
    for (std::size_t k = 0; k < segments.size() / 2; ++k) places.push_back(fold.open());
    std::vector<std::thread> workers;
    for (unsigned w = 0; w < threads; ++w)
        workers.emplace_back([&] {
            while (fold.folded() < segments.size())
                if (!fold.work()) std::this_thread::yield();
        });
    while (places.size() < segments.size()) places.push_back(fold.open());
    std::vector<std::size_t> order(segments.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::shuffle(order.begin(), order.end(), std::mt19937_64(seed));
    // Some handed over to be folded at once on this thread as far as they can go.
    for (const std::size_t k : order) {
        if (k % 3 == 0)
            fold.submit_and_work(places[k], std::move(segments[k]));
        else
            fold.submit(places[k], std::move(segments[k]));
    }
    for (auto& worker : workers) worker.join();
    EXPECT_EQ(fold.opened(), segments.size());
    return fold.state();
}

// Cuts of every kind: at every column head, just after and before them,
// at and around the 32 pairs of a block, every pair, empty segments, random
// places, and none.
std::vector<std::vector<std::size_t>> cut_plans(const Chain& chain, std::uint64_t seed) {
    const std::size_t n = chain.pairs.keys.size();
    std::vector<std::vector<std::size_t>> plans(8);
    plans[0] = chain.heads;
    for (const std::size_t h : chain.heads) {
        plans[1].push_back(std::min(n, h + 1));
        if (h > 0) plans[1].push_back(h - 1);
    }
    std::sort(plans[1].begin(), plans[1].end());
    for (std::size_t e = 32; e < n; e += 32) plans[2].push_back(e);
    for (std::size_t e = 31; e < n; e += 33) plans[3].push_back(e);
    for (std::size_t e = 1; e < std::min<std::size_t>(n, 200); ++e) plans[4].push_back(e);
    std::mt19937_64 rng(seed);
    for (std::size_t k = 0; k < 40; ++k) plans[5].push_back(rng() % (n + 1));
    std::sort(plans[5].begin(), plans[5].end());
    plans[6] = {0, 0, n / 2, n / 2, n};
    return plans;  // plans[7]: the whole chain as one segment
}

TEST(ChainFold, GivesTheStateOfHashKeyValueOnAnyCutsAndThreads) {
    // Every key kind, small and large values, the pattern-free heads; the
    // vector path and the pair-by-pair one.
    const std::uint32_t bounds[] = {5, 0x100, 0x10000, 0xffffffffu};
    const Keys kinds[] = {Keys::short_bytes, Keys::wide_bytes, Keys::mostly_short, Keys::any};
    with_and_without_batches([&] {
        std::uint64_t seed = 100;
        for (const Keys kind : kinds) {
            for (const std::uint32_t bound : bounds) {
                const Chain chain = column_chain(kind, bound, 12, ++seed);
                const std::uint64_t start = seed * 0x9e3779b97f4a7c15ULL;
                const std::uint64_t expected = one_by_one(start, chain.pairs);
                const auto plans = cut_plans(chain, seed);
                for (std::size_t p = 0; p < plans.size(); ++p) {
                    const unsigned threads = static_cast<unsigned>(1 + (seed + p) % 15);
                    EXPECT_EQ(fold_on_threads(start, chain.pairs, plans[p], threads, seed + p), expected)
                        << "kind " << static_cast<int>(kind) << " bound " << bound << " plan " << p << " threads "
                        << threads;
                }
            }
        }
    });
}

TEST(ChainFold, GivesTheSameStateOnOneToFifteenThreads) {
    const Chain chain = column_chain(Keys::mostly_short, 5, 40, 7);
    const std::uint64_t expected = one_by_one(fv::FINGERPRINT_SEED, chain.pairs);
    for (unsigned threads = 1; threads <= 15; ++threads)
        EXPECT_EQ(fold_on_threads(fv::FINGERPRINT_SEED, chain.pairs, chain.heads, threads, threads), expected)
            << threads;
}

TEST(ChainFold, TakesEveryLowByteOfTheState) {
    const Chain chain = column_chain(Keys::short_bytes, 13, 3, 9);
    const std::vector<std::size_t> cuts{chain.heads[1], chain.heads[1] + 45, chain.heads[2]};
    for (std::uint64_t low = 0; low < 256; ++low) {
        const std::uint64_t start = (fv::FINGERPRINT_SEED & ~std::uint64_t{0xff}) | low;
        EXPECT_EQ(fold_on_threads(start, chain.pairs, cuts, 3, low), one_by_one(start, chain.pairs)) << low;
    }
}

TEST(ChainFold, RestartsFromAStateOnceFolded) {
    // Pieces of one chain: folded by the fold, then one by one into its
    // state and restarted from there, by turns.
    const Chain chain = column_chain(Keys::mostly_short, 5, 10, 3);
    fv::ChainFold fold(fv::FINGERPRINT_SEED);
    std::uint64_t expected = fv::FINGERPRINT_SEED;
    for (std::size_t c = 0; c < chain.heads.size(); ++c) {
        const std::size_t from = chain.heads[c];
        const std::size_t to = c + 1 < chain.heads.size() ? chain.heads[c + 1] : chain.pairs.keys.size();
        fv::hash_entries_one_by_one(expected, chain.pairs.keys.data() + from, chain.pairs.values.data() + from,
                                    to - from);
        if (c % 2 == 0) {
            fv::ChainSegment segment = fold.spare();
            segment.add_entries(chain.pairs.keys.data() + from, chain.pairs.values.data() + from, to - from);
            fold.append(std::move(segment));
            EXPECT_FALSE(fold.idle());
            EXPECT_THROW(fold.restart(0), std::logic_error);
            while (fold.work()) {
            }
        } else {
            ASSERT_TRUE(fold.idle());
            std::uint64_t state = fold.state();
            fv::hash_entries(state, chain.pairs.keys.data() + from, chain.pairs.values.data() + from, to - from);
            fold.restart(state);
        }
        EXPECT_EQ(fold.state(), expected) << c;
    }
}

TEST(ChainSegment, AddNonzeroTakesThePairsWithANonzeroValue) {
    // Runs of a pivot, one segment each, from the fold's spare segments
    // once it has some: lengths around the 16 values looked at at once,
    // the 32 pairs of a block and the 256 places of a stretch, dense and
    // sparse, keys of every kind now and then.
    std::mt19937_64 rng(5);
    std::vector<std::uint64_t> keys(20000);
    std::vector<std::uint8_t> values(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        keys[i] = random_key(Keys::mostly_short, rng);
        values[i] = rng() % (i < 10000 ? 3 : 17) != 0 ? 0 : static_cast<std::uint8_t>(1 + rng() % 255);
    }
    const std::size_t lengths[] = {0, 7, 8, 16, 17, 40, 255, 256, 300, 999, 5000};
    with_and_without_batches([&] {
        fv::ChainFold fold(fv::FINGERPRINT_SEED);
        std::uint64_t expected = fv::FINGERPRINT_SEED;
        std::size_t first = 3;
        for (int pass = 0; pass < 2; ++pass) {
            for (const std::size_t length : lengths) {
                fv::ChainSegment segment = fold.spare();
                EXPECT_EQ(segment.size(), 0u);
                // The second pass puts pairs before the run, as a column head
                // does, so that the run starts inside a block.
                const std::size_t heads = pass == 0 ? 0 : 1 + length % 37;
                for (std::size_t h = 0; h < heads; ++h) {
                    segment.add(keys[h], static_cast<std::uint32_t>(1 + h));
                    fv::hash_key_value(expected, keys[h], 1 + h);
                }
                segment.add_nonzero(keys.data() + first, values.data() + first, length);
                std::size_t count = heads;
                for (std::size_t i = first; i < first + length; ++i) {
                    if (values[i] == 0) continue;
                    fv::hash_key_value(expected, keys[i], values[i]);
                    ++count;
                }
                EXPECT_EQ(segment.size(), count);
                fold.append(std::move(segment));
                while (fold.work()) {
                }
                EXPECT_EQ(fold.folded(), fold.opened());
                EXPECT_EQ(fold.state(), expected) << "length " << length << " from " << first;
                first += length + 11;
            }
        }
    });
}

}  // namespace
