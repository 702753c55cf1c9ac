#include "matrix/fast/remainder_cache.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

std::shared_ptr<const fv::RemainderCache::Templates> lists_of(std::size_t bytes) {
    auto made = std::make_shared<fv::RemainderCache::Templates>();
    made->bytes = bytes;
    return made;
}

// Kept up to its budget, the least recently used first out, but never the
// last one kept; a list let go lives on with whoever still holds it; the
// second keep of one key returns the first's lists.
TEST(RemainderCache, KeepsTheRecentlyUsedWithinItsBudget) {
    fv::RemainderCache cache(100);
    const fv::TemplateKey a{0, 0}, b{0, 1}, c{1, 0};
    const auto kept_a = cache.keep(a, lists_of(40));
    cache.keep(b, lists_of(40));
    EXPECT_EQ(cache.bytes(), 80u);
    EXPECT_EQ(cache.keep(a, lists_of(10)), kept_a);  // another thread was first
    EXPECT_EQ(cache.bytes(), 80u);
    EXPECT_EQ(cache.find(a), kept_a);  // a used last: b goes first
    cache.keep(c, lists_of(40));
    EXPECT_EQ(cache.bytes(), 80u);
    EXPECT_EQ(cache.find(b), nullptr);
    EXPECT_EQ(cache.find(a), kept_a);
    EXPECT_NE(cache.find(c), nullptr);
    // Larger than the budget alone: kept, and everything else goes.
    const auto huge = cache.keep(b, lists_of(500));
    EXPECT_EQ(cache.bytes(), 500u);
    EXPECT_EQ(cache.find(a), nullptr);
    EXPECT_EQ(cache.find(b), huge);
    EXPECT_EQ(kept_a->bytes, 40u);  // still alive for its holder
}

// Lists made by many threads at once: every entry is filled exactly once, by
// one of them, and all get the same lists, kept with the bytes of their
// entries; a thread that does not wait fills its share and gets the lists
// only when they are done by then; an error of one fill reaches every thread that waits, nothing is
// kept, and the next ask makes the lists again.
TEST(RemainderCache, ThreadsMakeNewListsTogether) {
    fv::RemainderCache cache;
    const fv::TemplateKey key{2, 1};
    constexpr std::size_t ENTRIES = 200;
    std::vector<std::atomic<int>> fills(ENTRIES);
    const auto fill = [&](std::size_t i, fv::RemainderCache::Entry& entry) {
        ++fills[i];
        entry.layer = static_cast<int>(i);
        entry.remainder_keys.assign(i % 7, 0);
        entry.remainder_keys.shrink_to_fit();
    };
    constexpr int THREADS = 15;
    std::vector<std::shared_ptr<const fv::RemainderCache::Templates>> got(THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&, t] { got[static_cast<std::size_t>(t)] = cache.make(key, ENTRIES, fill, t != 0); });
    for (auto& thread : threads) thread.join();
    EXPECT_TRUE(got[0] == nullptr || got[0] == got[1]);
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < ENTRIES; ++i) {
        EXPECT_EQ(fills[i], 1) << i;
        ASSERT_EQ(got[1]->entries[i].layer, static_cast<int>(i));
        bytes += fv::RemainderCache::entry_bytes(got[1]->entries[i]);
    }
    for (int t = 2; t < THREADS; ++t) EXPECT_EQ(got[static_cast<std::size_t>(t)], got[1]);
    EXPECT_EQ(got[1]->bytes, bytes);
    EXPECT_EQ(cache.bytes(), bytes);
    EXPECT_EQ(cache.find(key), got[1]);
    EXPECT_EQ(cache.make(key, ENTRIES, fill), got[1]);  // kept: nothing filled again
    EXPECT_EQ(fills[0], 1);

    const fv::TemplateKey bad{3, 0};
    std::atomic<int> raised{0};
    const auto failing = [&](std::size_t i, fv::RemainderCache::Entry& entry) {
        if (i == 37) throw std::runtime_error("z-pole bound failed");
        fill(i % ENTRIES, entry);
    };
    threads.clear();
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&] {
            try {
                cache.make(bad, 100, failing);
            } catch (const std::runtime_error&) {
                ++raised;
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(raised, THREADS);
    EXPECT_EQ(cache.find(bad), nullptr);
    EXPECT_EQ(cache.bytes(), bytes);
    EXPECT_THROW(cache.make(bad, 100, failing), std::runtime_error);
    const auto empty = cache.make(bad, 0, failing);
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->entries.empty());
}

}  // namespace
