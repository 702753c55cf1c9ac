// The remainder cache of the fast assembly: the cached remainder lists of
// the templates, shared by the assemblers of one matrix, kept up to a budget
// of bytes.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "matrix/fast/term_runs.hpp"
#include "model/context.hpp"

namespace fv {

// The remainder lists of the templates of one flavour, per (weight-3 power,
// j0 power), kept up to a budget of bytes (least recently used first out).
// Several assemblers, on several threads, may share one: a list is made once
// by the threads that need it, together, and read by all; one in use stays
// alive until its user is done with it, even when the cache has let it go.
class RemainderCache {
public:
    // The cached data of one template entry that the atom's layer keeps.
    struct Entry {
        int layer = 0;
        int e1 = 0;
        int s_low = 0;  // remainders are cached for s = s_low .. s_low + s_count - 1
        int s_count = 0;
        bool fields_fit = true;             // the key fields of its rows fit ("row exponent out of range")
        bool separate = false;              // line pairs: tags 1 to 3 instead of tag 0
        int low_z_bound = 0;                // tag 1: z exponent below t + n
        int low_u_bound = 0;                // tag 2: u exponent below n
        int max_u = 0;                      // largest u exponent in the product and every remainder
        int max_z = 0;                      // z-degree of the product
        std::uint16_t group_remainder = 0;  // key bits 48-63 of the remainder rows
        std::uint16_t group_low_z = 0;
        std::uint16_t group_low_u = 0;
        std::vector<std::uint32_t> product_keys, product_values;      // P0 (line pairs only)
        std::vector<std::uint32_t> remainder_keys, remainder_values;  // all cached s, back to back
        std::vector<std::size_t> remainder_offsets;                   // s_count + 1 offsets
        // The same lists as runs, made where the first pass asks for them:
        // the product's, then every cached s back to back, their words in
        // one array.
        bool has_runs = false;
        std::vector<TermRun> product_runs, remainder_runs;
        std::vector<std::uint32_t> remainder_run_offsets;  // s_count + 1 offsets
        std::vector<std::uint64_t> run_words;
    };

    struct Templates {
        std::vector<Entry> entries;
        std::size_t bytes = 0;
    };

    explicit RemainderCache(std::size_t budget = std::size_t{96} << 20) : budget_(budget) {}

    // The lists of key, or nullptr when they are not cached.
    std::shared_ptr<const Templates> find(const TemplateKey& key);
    // Keeps made as the lists of key, unless another thread kept some for it
    // first: returns those kept.
    std::shared_ptr<const Templates> keep(const TemplateKey& key, std::shared_ptr<const Templates> made);
    // The lists of key, of count entries: those kept, else made and kept.
    // Every thread that asks for lists being made joins their making: it
    // claims entries one at a time and fills entry i with its own fill(i,
    // entry), then waits until the others have filled theirs. The first error
    // of any fill is raised in every thread that asked, and nothing is kept.
    // Without wait, it returns nullptr instead of waiting for the others or
    // raising: the lists are made ahead of need.
    std::shared_ptr<const Templates> make(const TemplateKey& key, std::size_t count,
                                          const std::function<void(std::size_t, Entry&)>& fill, bool wait = true);
    // Bytes one entry holds.
    static std::size_t entry_bytes(const Entry& entry);
    // Bytes of the lists kept.
    std::size_t bytes() const;

private:
    struct Kept {
        std::shared_ptr<const Templates> templates;
        std::list<TemplateKey>::iterator lru;
    };
    // Lists being made: entries below next are claimed; done and finished
    // are read and written under lock_.
    struct Making {
        std::shared_ptr<Templates> templates;
        std::atomic<std::size_t> next{0};
        std::atomic<bool> failed{false};
        std::size_t done = 0;
        bool finished = false;
        std::exception_ptr error;
    };

    std::shared_ptr<const Templates> keep_locked(const TemplateKey& key, std::shared_ptr<const Templates> made);

    std::size_t budget_;
    mutable std::mutex lock_;
    std::size_t bytes_ = 0;
    std::map<TemplateKey, Kept> kept_;
    std::list<TemplateKey> lru_;  // most recently used first
    std::map<TemplateKey, std::shared_ptr<Making>> making_;
    std::condition_variable made_;
};

}  // namespace fv
