// Fast column assembly: the same columns as build_column (same keys, same
// values), computed from cached per-entry remainders instead of one product
// and one full remainder per atom and template entry.
//
// For one template entry the cleared product P0 = N * (A B)^(n - n_own) *
// omega_u^(n - q) does not depend on the atom's x and y. The atom's image is
// u^y z^s P0 reduced in z, and the remainder commutes with the factor u^y, so
// only the remainders of z^s P0 are needed; the one for s + 1 follows from the
// one for s by a single reduction step. They are cached per (layer, j0 power,
// entry) for every s a column can ask for, in flat sorted arrays, and a
// column is the key-ordered merge of a few shifted and scaled cached lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "basis/atom.hpp"
#include "model/context.hpp"

namespace fv {

// The remainder lists of the templates of one flavour, per (weight-3 power,
// j0 power), kept up to a budget of bytes (least recently used first out).
// Several assemblers, on several threads, may share one: a list is made by
// the first that needs it and read by all; one in use stays alive until its
// user is done with it, even when the cache has let it go.
class RemainderCache {
public:
    // The cached data of one template entry that the atom's layer keeps.
    struct Entry {
        int layer = 0;
        int e1 = 0;
        int s_low = 0;           // remainders are cached for s = s_low .. s_low + s_count - 1
        int s_count = 0;
        bool fields_fit = true;  // the key fields of its rows fit ("row exponent out of range")
        bool separate = false;   // line pairs: tags 1 to 3 instead of tag 0
        int low_z_bound = 0;     // tag 1: z exponent below t + n
        int low_u_bound = 0;     // tag 2: u exponent below n
        int max_u = 0;           // largest u exponent in the product and every remainder
        int max_z = 0;           // z-degree of the product
        std::uint16_t group_remainder = 0;  // key bits 48-63 of the remainder rows
        std::uint16_t group_low_z = 0;
        std::uint16_t group_low_u = 0;
        std::vector<std::uint32_t> product_keys, product_values;      // P0 (line pairs only)
        std::vector<std::uint32_t> remainder_keys, remainder_values;  // all cached s, back to back
        std::vector<std::size_t> remainder_offsets;                   // s_count + 1 offsets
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
    // Bytes of the lists kept.
    std::size_t bytes() const;

private:
    struct Kept {
        std::shared_ptr<const Templates> templates;
        std::list<TemplateKey>::iterator lru;
    };

    std::size_t budget_;
    mutable std::mutex lock_;
    std::size_t bytes_ = 0;
    std::map<TemplateKey, Kept> kept_;
    std::list<TemplateKey> lru_;  // most recently used first
};

class ColumnAssembler {
public:
    // Reads the templates of the flavour from ctx; ctx must outlive this.
    // cache_budget bounds the bytes of cached remainders kept between columns.
    ColumnAssembler(const Context& ctx, Flavour flavour, std::size_t cache_budget = std::size_t{96} << 20);
    // The same with a cache shared with other assemblers of ctx and flavour;
    // cache must outlive this.
    ColumnAssembler(const Context& ctx, Flavour flavour, RemainderCache& cache);

    // Replaces keys and values with the column of vector in ascending key
    // order: exactly the entries of build_column(ctx, vector, flavour), with the
    // same errors ("template not precomputed", "jet weight invariant failed",
    // "denominator bound n_k failed", "z-pole bound failed", "row exponent out
    // of range", and those of the polynomial operations).
    void assemble(const BasisVector& vector, std::vector<std::uint64_t>& keys, std::vector<std::uint32_t>& values);

    // Bytes currently held by the remainder cache.
    std::size_t cache_bytes() const { return cache_->bytes(); }

private:
    // One stored polynomial: sorted packed (u, z) keys and their coefficients.
    struct TermList {
        const std::uint32_t* keys = nullptr;
        const std::uint32_t* values = nullptr;
        std::size_t count = 0;
    };

    // A cached list to add to the column: terms with u + u_shift below u_limit
    // and, when z_limit >= 0, z + z_shift below z_limit, scaled by multiplier.
    struct Segment {
        std::uint16_t group = 0;
        std::uint32_t order = 0;  // position among the column's segments, for the sort by group
        TermList terms;
        std::uint32_t u_shift = 0;
        std::uint32_t z_shift = 0;
        std::int64_t u_limit = 0;
        std::uint32_t multiplier = 0;
    };

    using Entry = RemainderCache::Entry;

    const RemainderCache::Templates& cache_for(int k, int a);
    void fill_entry(Entry& entry, int k, const JExp& e, const RationalDelta& value);
    void add_atom_segments(const Atom& atom);
    void add_fallback(const Atom& atom);
    void emit_segment(const Segment& segment, std::vector<std::uint64_t>& keys, std::vector<std::uint32_t>& values);
    // Appends the merge of the ascending sum with the terms of segment, as
    // emit_segment would list them, adding equal keys.
    void merge_segment(const std::vector<std::uint64_t>& sum_keys, const std::vector<std::uint32_t>& sum_values,
                       const Segment& segment, std::vector<std::uint64_t>& keys, std::vector<std::uint32_t>& values);

    const Context& ctx_;
    Flavour flavour_;
    std::unique_ptr<RemainderCache> own_cache_;  // when not shared
    RemainderCache* cache_;
    std::vector<std::shared_ptr<const RemainderCache::Templates>> in_use_;  // the lists of the current column

    std::vector<Segment> segments_;
    std::vector<std::vector<std::uint32_t>> fallback_keys_, fallback_values_;  // atoms outside the cache
    std::size_t fallback_used_ = 0;
    std::vector<std::uint64_t> merge_keys_[3];  // merge buffers: the sum so far, the next sum, a filtered list
    std::vector<std::uint32_t> merge_values_[3];
    std::vector<std::uint64_t> scratch_;  // reduction step: one dense row over u
};

}  // namespace fv
