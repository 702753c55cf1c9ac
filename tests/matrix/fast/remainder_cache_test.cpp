#include "matrix/fast/remainder_cache.hpp"

#include <gtest/gtest.h>

#include <memory>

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

}  // namespace
