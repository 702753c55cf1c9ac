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
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "arith/jet.hpp"
#include "basis/atom.hpp"
#include "matrix/fast/remainder_cache.hpp"
#include "model/context.hpp"

namespace fv {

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
    // of range", and those of the polynomial operations). With with_runs,
    // the lists it makes get their term runs, as support needs them.
    void assemble(const BasisVector& vector, std::vector<std::uint64_t>& keys, std::vector<std::uint32_t>& values,
                  bool with_runs = false);

    // One list of a column for the first pass: its term runs with u raised
    // by u_shift and z by z_shift, in the key group group, as far as u stays
    // below u_limit.
    struct SupportList {
        std::uint16_t group = 0;
        std::uint32_t u_shift = 0;
        std::uint32_t z_shift = 0;
        std::int64_t u_limit = 0;
        const TermRun* runs = nullptr;
        std::size_t run_count = 0;
        const std::uint64_t* words = nullptr;
    };
    // Where the entries of a column are: the union of its lists' terms.
    struct ColumnSupport {
        std::vector<SupportList> lists;
        std::uint64_t first_key = ~std::uint64_t{0};  // ~0 for an empty column
        std::uint64_t entries = 0;
    };

    // The lists of vector's column, its first key and its entry count, when
    // its keys are exactly the union of its lists' terms: true when no two of
    // its lists share a key (where the values could cancel) and every atom
    // has cached lists made with their term runs (lists first made by
    // assemble have none). False otherwise: then the column must be
    // assembled.
    // The same errors as assemble. The lists stay readable until the next
    // call of this assembler.
    bool support(const BasisVector& vector, ColumnSupport& support);

    // Makes the cached lists, with their term runs, that support(vector)
    // needs, as far as they are not kept or being made, and returns without
    // waiting for other threads' share of them: a thread about to survey
    // vector finds them ready. Its errors are those of support, raised when
    // vector is surveyed.
    void prepare(const BasisVector& vector);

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
        bool has_runs = false;  // false for a list outside the cache or made without runs
        const TermRun* runs = nullptr;
        std::size_t run_count = 0;
        const std::uint64_t* words = nullptr;
    };

    using Entry = RemainderCache::Entry;

    const RemainderCache::Templates& cache_for(int k, int a);
    // The lists of (k, a), kept or made (nullptr without wait, while others make them).
    std::shared_ptr<const RemainderCache::Templates> find_or_make(int k, int a, bool wait);
    void fill_entry(Entry& entry, int k, const JExp& e, const RationalDelta& value);
    // The numerator of value brought to the denominator bound n of its
    // target layer for an atom of own bound n_own: cleared_numerator's.
    Poly cleared_numerator(const RationalDelta& value, int n, int n_own);
    void add_atom_segments(const Atom& atom);
    void add_fallback(const Atom& atom);
    // Makes segments_ for vector, sorted by group in the order the atoms made them.
    void collect_segments(const BasisVector& vector);
    // Whether two segments of one group have a key in common.
    static bool share_a_key(const Segment& a, const Segment& b);
    void emit_segment(const Segment& segment, std::vector<std::uint64_t>& keys, std::vector<std::uint32_t>& values);
    // Calls visit(count, key_at, value_at) with the terms of segment as
    // emit_segment would list them, made into made_keys and made_values
    // where they are filtered or scaled.
    template <class Visit>
    void with_terms(const Segment& segment, std::vector<std::uint64_t>& made_keys,
                    std::vector<std::uint32_t>& made_values, const Visit& visit);
    // Appends the merge of the ascending sum with the terms of segment, as
    // emit_segment would list them, adding equal keys.
    void merge_segment(const std::vector<std::uint64_t>& sum_keys, const std::vector<std::uint32_t>& sum_values,
                       const Segment& segment, std::vector<std::uint64_t>& keys, std::vector<std::uint32_t>& values);

    const Context& ctx_;
    Flavour flavour_;
    std::unique_ptr<RemainderCache> own_cache_;  // when not shared
    RemainderCache* cache_;
    std::vector<std::shared_ptr<const RemainderCache::Templates>> in_use_;  // the lists of the current column
    std::vector<const JetPoly::value_type*> image_terms_;                   // the template being made, by entry
    std::map<std::pair<int, int>, Poly> cofactors_;                         // (d, e) -> A^d B^d omega_u^e

    std::vector<Segment> segments_;
    std::vector<std::vector<std::uint32_t>> fallback_keys_, fallback_values_;  // atoms outside the cache
    std::size_t fallback_used_ = 0;
    std::vector<std::uint64_t> merge_keys_[4];  // merge buffers: the sum so far, the next sum, two filtered lists
    std::vector<std::uint32_t> merge_values_[4];
    std::vector<std::uint64_t> scratch_;                  // reduction step: one dense row over u
    std::vector<std::uint32_t> made_keys_, made_values_;  // the lists of the entry being made
    std::vector<TermRun> made_runs_;                      // and their term runs
    bool want_runs_ = false;                              // lists made from now on get their runs
    std::vector<std::uint64_t> made_words_;
    std::vector<std::uint32_t> step_keys_, step_values_;  // the list of one reduction step
};

}  // namespace fv
