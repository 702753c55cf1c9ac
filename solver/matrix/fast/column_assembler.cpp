/*
 * Builds matrix columns, the images of basis vectors, as row keys with values modulo MODULUS,
 * mostly from polynomial lists that a cache keeps per (k, a). fill_entry does the costly algebra
 * once, storing one remainder for each z shift an atom can need, so an atom only picks a list,
 * shifts its keys and applies a sign. collect_segments describes those picks as segments sorted by
 * group. assemble then writes or merges them, while support works out the row count and first key
 * from bit runs and term counts. Segments only point at lists, so in_use_ must hold the cached
 * entries while segments are read.
 */
#include "matrix/fast/column_assembler.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <stdexcept>
#include <utility>

#include "arith/field.hpp"
#include "basis/basis.hpp"
#include "matrix/atom_image.hpp"
#include "matrix/fast/fast_mod.hpp"
#include "matrix/fast/list_merge.hpp"
#include "matrix/fast/reduction_step.hpp"
#include "matrix/reference/column.hpp"
#include "matrix/row_key.hpp"

namespace fv {

namespace {

// Marks a segment without a u filter. It lies far above the exponents, which stay below 2^24 after
// shifting, so share_a_key can take a minimum with it as with a real limit, and u_limit - 1 cannot
// overflow.
constexpr std::int64_t NO_LIMIT = std::int64_t{1} << 40;

[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

// A group is what remains of a row key without its u and z exponents, so both are packed as zero
// here. Rows of one group differ only in (u, z), which lets one cached list serve them by adding a
// shift.
std::uint16_t group_of(int k_max, int layer, int e1, int tag) {
    return row_key_group(pack_row_key(k_max, layer, e1, 0, 0, tag));
}

// Appends the runs of count polynomial keys in ascending (z, u) order to
// runs, their words to words.
void append_term_runs(const std::uint32_t* keys, std::size_t count, std::vector<TermRun>& runs,
                      std::vector<std::uint64_t>& words) {
    std::size_t word_count = 0;
    // Counting first lets both arrays grow once to their final size before anything is written.
    const std::size_t run_count = count_term_runs(keys, count, word_count);
    const std::size_t first_run = runs.size();
    // The first word is given as an index from the start of words, not as a pointer, so the runs
    // stay valid when words grows or is copied into the entry.
    std::size_t word = words.size();
    runs.resize(first_run + run_count);
    words.resize(word + word_count, 0);
    fill_term_runs(keys, count, runs.data() + first_run, words.data(), word);
}

}  // namespace

// Members are initialised in the order of their declaration, so own_cache_ has to be declared
// before cache_, which takes its pointer from it.
ColumnAssembler::ColumnAssembler(const Context& ctx, Flavour flavour, std::size_t cache_budget)
    : ctx_(ctx),
      flavour_(flavour),
      own_cache_(std::make_unique<RemainderCache>(cache_budget)),
      cache_(own_cache_.get()) {}

// Shares a cache owned by the caller, which must outlive this assembler. Templates are looked up
// by (k, a) alone, so assemblers sharing one cache need the same context and flavour, or one would
// read lists made for the other.
ColumnAssembler::ColumnAssembler(const Context& ctx, Flavour flavour, RemainderCache& cache)
    : ctx_(ctx), flavour_(flavour), cache_(&cache) {}

// Makes the lists for one term of the (k, a) template. The entry must come in empty, because the
// product lists and product runs are appended to. The work goes through member buffers, so one
// assembler cannot run this on two threads at once.
void ColumnAssembler::fill_entry(Entry& entry, int k, const JExp& e, const RationalDelta& value) {
    const int n_own = ctx_.m - 2 * k;
    const int layer = e.e2;
    const int n = target_bound(ctx_, e, value, n_own);

    entry.layer = layer;
    entry.e1 = e.e1;
    entry.separate = separate_line_rows(ctx_);
    const int k_max = ctx_.k_max;
    const int remainder_tag = entry.separate ? TAG_B_REMAINDER : TAG_PRODUCT_REMAINDER;
    // A misfit is only recorded here, because an entry that never adds a row must not raise an
    // error. add_atom_segments raises it once a row would really be added.
    entry.fields_fit = row_fields_fit(k_max, layer, e.e1, remainder_tag) &&
                       (!entry.separate || (row_fields_fit(k_max, layer, e.e1, TAG_LOW_Z) &&
                                            row_fields_fit(k_max, layer, e.e1, TAG_LOW_U)));
    entry.group_remainder = group_of(k_max, layer, e.e1, remainder_tag);
    entry.group_low_z = group_of(k_max, layer, e.e1, TAG_LOW_Z);
    entry.group_low_u = group_of(k_max, layer, e.e1, TAG_LOW_U);
    // With separate rows, a product term (z, u) gives a low z row if z + s < t + n and a low u row
    // if u + y < n, where s is the atom's z shift and y its u shift. One term can give both.
    entry.low_z_bound = ctx_.t + n;
    entry.low_u_bound = n;

    const Poly cleared = cleared_numerator(value, n, n_own);
    entry.max_u = 0;
    entry.max_z = z_degree(cleared);
    for (const auto& [key, coeff] : cleared.terms) entry.max_u = std::max(entry.max_u, key_u(key));
    // The product itself is needed only for the low z and low u rows. Otherwise the remainders
    // alone describe the entry.
    if (entry.separate) {
        entry.product_keys.reserve(cleared.terms.size());
        entry.product_values.reserve(cleared.terms.size());
        for (const auto& [key, coeff] : cleared.terms) {
            entry.product_keys.push_back(key);
            entry.product_values.push_back(static_cast<std::uint32_t>(coeff));
        }
    }

    // s = z_shift = (n - n_own) + layer_bound - x - y over every atom of the layer.
    const int s_high = n - n_own + layer_bound(ctx_.m, ctx_.degree_sum, k);
    // Negative shifts are left out, as add_atom_segments rejects them. With n - n_own = 2 and a
    // layer bound of 3, s runs from 2 to 5, giving 4 lists; with n - n_own = -1 it runs from 0 to
    // 2, giving 3.
    entry.s_low = std::max(0, n - n_own);
    entry.s_count = std::max(0, s_high - entry.s_low + 1);
    // The lists and their term runs (when the first pass asks) are made in
    // buffers the assembler keeps, each list's runs while its terms are at
    // hand, then copied at their size into the entry.
    const bool with_runs = want_runs_;
    entry.has_runs = with_runs;
    std::vector<std::uint32_t>& keys = made_keys_;
    std::vector<std::uint32_t>& values = made_values_;
    std::vector<TermRun>& runs = made_runs_;
    std::vector<std::uint64_t>& words = made_words_;
    keys.clear();
    values.clear();
    runs.clear();
    words.clear();
    if (with_runs) {
        // The product runs go in first and share one word array with the remainder runs, so
        // run_words serves both kinds of segment.
        append_term_runs(entry.product_keys.data(), entry.product_keys.size(), entry.product_runs, words);
        entry.remainder_run_offsets.assign(1, 0);
    }
    // List i covers the terms from offset i up to offset i + 1, so there is one more offset than
    // lists. If s_count is 0, only this leading 0 is stored, and no list may be indexed.
    entry.remainder_offsets.assign(1, 0);
    if (entry.s_count > 0) {
        const Poly& divisor = entry.separate ? ctx_.b_powers[n] : ctx_.divisors[layer];
        // Only the smallest shift needs a full division: the numerator times z^s_low, reduced by
        // the divisor. The loop below derives the other lists from this one.
        Poly first = remainder_z(cleared.shifted(0, entry.s_low), divisor);
        for (const auto& [key, coeff] : first.terms) {
            keys.push_back(key);
            values.push_back(static_cast<std::uint32_t>(coeff));
            // A remainder can reach a higher u than the product, so max_u has to cover every list.
            // add_atom_segments checks this one number before it shifts by y.
            entry.max_u = std::max(entry.max_u, key_u(key));
        }
        entry.remainder_offsets.reserve(static_cast<std::size_t>(entry.s_count) + 1);
        entry.remainder_offsets.push_back(keys.size());
        if (with_runs) {
            entry.remainder_run_offsets.reserve(static_cast<std::size_t>(entry.s_count) + 1);
            append_term_runs(keys.data(), keys.size(), runs, words);
            entry.remainder_run_offsets.push_back(static_cast<std::uint32_t>(runs.size()));
        }
        const Divisor prepared = entry.s_count > 1 ? prepare_divisor(divisor) : Divisor{};
        const FastMod fm(static_cast<std::uint32_t>(MODULUS));
        // The remainder for s + 1 is the remainder for s times z, reduced again, so each list
        // follows from the one before it and the order of the loop matters. List i belongs to s =
        // s_low + i.
        for (int i = 1; i < entry.s_count; ++i) {
            const std::size_t from = entry.remainder_offsets[static_cast<std::size_t>(i) - 1];
            const std::size_t to = entry.remainder_offsets[static_cast<std::size_t>(i)];
            // The step writes to separate buffers because its input pointers lead into keys and
            // values. Appending there directly could reallocate them while they are being read.
            step_keys_.clear();
            step_values_.clear();
            reduction_step(prepared, fm, keys.data() + from, values.data() + from, to - from, step_keys_, step_values_,
                           scratch_, entry.max_u);
            keys.insert(keys.end(), step_keys_.begin(), step_keys_.end());
            values.insert(values.end(), step_values_.begin(), step_values_.end());
            entry.remainder_offsets.push_back(keys.size());
            if (!with_runs) continue;
            append_term_runs(step_keys_.data(), step_keys_.size(), runs, words);
            if (runs.size() > ~std::uint32_t{0}) throw std::length_error("too many term runs");
            entry.remainder_run_offsets.push_back(static_cast<std::uint32_t>(runs.size()));
        }
    }
    // The runs give their first word in 32 bits.
    if (words.size() > ~std::uint32_t{0}) throw std::length_error("too many term run words");
    entry.remainder_keys.assign(keys.begin(), keys.end());
    entry.remainder_values.assign(values.begin(), values.end());
    entry.remainder_runs.assign(runs.begin(), runs.end());
    entry.run_words.assign(words.begin(), words.end());
}

// Brings the numerator to the common bound n. With n = 5, n_own = 3 and q = 4, d is 2 and e is 1,
// so it is multiplied by A^2 * B^2 * omega_u. If n exceeds neither n_own nor q, both exponents are
// 0 and the numerator is returned unchanged.
Poly ColumnAssembler::cleared_numerator(const RationalDelta& value, int n, int n_own) {
    // N * A^d * B^d * omega_u^e with d = n - n_own and e = n - q, as the
    // reference clears it: the product is exact, so N times the cofactor of
    // (d, e), kept from one entry to the next, is the same polynomial, and
    // the same exponent error (exponents only grow in a product).
    const int q = value.power;
    if (n <= n_own && n <= q) return value.numerator;
    const int d = std::max(0, n - n_own);
    const int e = std::max(0, n - q);
    auto [found, made] = cofactors_.try_emplace({d, e});
    if (made) {
        try {
            const auto ud = static_cast<std::size_t>(d);
            const Poly& omega = ctx_.omega_u_powers[static_cast<std::size_t>(e)];
            if (d == 0)
                found->second = omega;
            else if (e == 0)
                found->second = ctx_.a_powers[ud] * ctx_.b_powers[ud];
            else
                found->second = ctx_.a_powers[ud] * ctx_.b_powers[ud] * omega;
        } catch (...) {
            // try_emplace has already stored an empty polynomial. Left in place after a failure,
            // it would be found by the next call and used as a finished cofactor, turning the
            // product into zero.
            cofactors_.erase(found);
            throw;
        }
    }
    return value.numerator * found->second;
}

// Returns the template for (k, a), making it if the cache has none. A template found there is
// taken as it was made, so it may lack runs even when want_runs_ is set now; support checks for
// that.
std::shared_ptr<const RemainderCache::Templates> ColumnAssembler::find_or_make(int k, int a, bool wait) {
    const TemplateKey key{k, a};
    std::shared_ptr<const RemainderCache::Templates> found = cache_->find(key);
    if (found) return found;
    // Made entry by entry, by every assembler that needs the lists now.
    image_terms_.clear();
    // Only pointers are kept, so the template must stay in place until make returns. The
    // callback's index i selects the term, which ties entry i to the i-th term of the template.
    for (const auto& term : ctx_.column_template(flavour_, key)) image_terms_.push_back(&term);
    return cache_->make(
        key, image_terms_.size(),
        [&](std::size_t i, Entry& entry) { fill_entry(entry, k, image_terms_[i]->first, image_terms_[i]->second); },
        wait);
}

const RemainderCache::Templates& ColumnAssembler::cache_for(int k, int a) {
    // Holding the shared pointer keeps the lists alive for the segments that point into them,
    // whatever the cache does meanwhile. The result is dereferenced at once, so this call waits,
    // unlike the one in prepare, which drops the result.
    in_use_.push_back(find_or_make(k, a, true));
    return *in_use_.back();
}

// Fills the cache ahead of support or assemble, with runs, since support cannot work without them.
// Atoms outside the cached range are skipped because they take the fallback path and use no
// template.
void ColumnAssembler::prepare(const BasisVector& vector) {
    want_runs_ = true;
    for (const Atom& atom : vector.atoms)
        if (atom.x >= 0 && atom.y >= 0 && atom.x + atom.y <= layer_bound(ctx_.m, ctx_.degree_sum, atom.k))
            find_or_make(atom.k, atom.a, false);
}

void ColumnAssembler::add_fallback(const Atom& atom) {
    // Atoms outside the cached range (never produced by the generators) go
    // through the reference assembly, one segment per key group.
    Column column;
    add_atom_image(column, ctx_, atom, flavour_);
    // Each fallback atom of a column gets its own buffer, as its segments point into it until the
    // column is written. Buffers are reused from one column to the next, once collect_segments
    // sets fallback_used_ back to 0.
    if (fallback_used_ >= fallback_keys_.size()) {
        fallback_keys_.emplace_back();
        fallback_values_.emplace_back();
    }
    auto& keys = fallback_keys_[fallback_used_];
    auto& values = fallback_values_[fallback_used_];
    ++fallback_used_;
    keys.clear();
    values.clear();
    for (const auto& [key, value] : column) {
        keys.push_back(poly_key_of_row(key));
        values.push_back(static_cast<std::uint32_t>(value));
    }
    // Pointers are taken after the buffer is complete; split it by group.
    std::size_t begin = 0;
    auto it = column.begin();
    while (begin < keys.size()) {
        const std::uint16_t group = row_key_group(it->first);
        std::size_t end = begin;
        // The index is tested before the iterator is read, so the iterator is not dereferenced
        // once it has passed the last row.
        while (end < keys.size() && row_key_group(it->first) == group) {
            ++end;
            ++it;
        }
        Segment segment;
        segment.group = group;
        segment.terms = {keys.data() + begin, values.data() + begin, end - begin};
        segment.u_limit = NO_LIMIT;
        segment.multiplier = 1;
        segments_.push_back(segment);
        begin = end;
    }
}

void ColumnAssembler::add_atom_segments(const Atom& atom) {
    // The lists exist only for 0 <= x + y <= layer bound. This test is what keeps the list index
    // further down within range.
    if (atom.x < 0 || atom.y < 0 || atom.x + atom.y > layer_bound(ctx_.m, ctx_.degree_sum, atom.k)) {
        add_fallback(atom);
        return;
    }
    const int sign = atom_sign(atom);
    const RemainderCache::Templates& cache = cache_for(atom.k, atom.a);
    const auto y = static_cast<std::uint32_t>(atom.y);
    for (const Entry& entry : cache.entries) {
        const int s = z_shift(ctx_, atom, ctx_.m - 2 * entry.layer);
        // This check comes before the sign test, so an atom with sign 0 adds nothing but still
        // reports a negative shift.
        if (s < 0) fail("z-pole bound failed");
        if (sign == 0) continue;
        // The exponents are checked once per entry, through their maxima, instead of term by term.
        // For a zero product there is nothing to check.
        if (entry.max_z >= 0 && (entry.max_u + atom.y > MAX_POLY_EXPONENT || entry.max_z + s > MAX_POLY_EXPONENT))
            fail("polynomial exponent out of range");
        const auto index = static_cast<std::size_t>(s - entry.s_low);
        const std::size_t from = entry.remainder_offsets[index];
        const std::size_t to = entry.remainder_offsets[index + 1];
        if (!entry.fields_fit) {
            // The reference raises the range error as soon as a row would be added.
            bool adds = to > from;
            if (entry.separate)
                for (std::size_t i = 0; i < entry.product_keys.size() && !adds; ++i)
                    adds = key_z(entry.product_keys[i]) + s < entry.low_z_bound ||
                           key_u(entry.product_keys[i]) + atom.y < entry.low_u_bound;
            if (adds) fail("row exponent out of range");
            continue;
        }
        if (entry.separate) {
            // The product keys ascend by z first, so the terms with z + s below the bound form a
            // prefix. With low_z_bound = 7 and s = 3, bound is 4, and the terms with z from 0 to 3
            // land on rows 3 to 6.
            const auto bound = static_cast<std::uint32_t>(std::max(0, entry.low_z_bound - s));
            const auto* begin = entry.product_keys.data();
            const auto* prefix =
                std::lower_bound(begin, begin + entry.product_keys.size(), poly_key(0, static_cast<int>(bound)));
            Segment low_z;
            low_z.group = entry.group_low_z;
            low_z.terms = {begin, entry.product_values.data(), static_cast<std::size_t>(prefix - begin)};
            low_z.u_shift = y;
            low_z.z_shift = static_cast<std::uint32_t>(s);
            low_z.u_limit = NO_LIMIT;
            low_z.multiplier = static_cast<std::uint32_t>(sign);
            low_z.has_runs = entry.has_runs;
            low_z.runs = entry.product_runs.data();
            // The same prefix counted in runs. A run covers a single z, so the cut never falls
            // inside one.
            low_z.run_count = static_cast<std::size_t>(
                std::lower_bound(entry.product_runs.begin(), entry.product_runs.end(), bound,
                                 [](const TermRun& run, std::uint32_t z) { return run.z < z; }) -
                entry.product_runs.begin());
            low_z.words = entry.run_words.data();
            if (low_z.terms.count > 0) segments_.push_back(low_z);
            // Low u rows use the same product list and shifts, but small u exponents are spread
            // over all z. So the segment takes the whole list and leaves the filtering to u_limit.
            Segment low_u = low_z;
            low_u.group = entry.group_low_u;
            low_u.terms.count = entry.product_keys.size();
            low_u.run_count = entry.product_runs.size();
            low_u.u_limit = entry.low_u_bound;
            // Every shifted u is at least y, so nothing can pass the limit once y reaches
            // low_u_bound.
            if (low_u.terms.count > 0 && entry.low_u_bound > atom.y) segments_.push_back(low_u);
        }
        if (to > from) {
            // No z shift is set here: the list chosen by s already contains the factor z^s.
            // Multiplying by u^y does not disturb a reduction in z, so y can remain a plain key
            // shift.
            Segment rem;
            rem.group = entry.group_remainder;
            rem.terms = {entry.remainder_keys.data() + from, entry.remainder_values.data() + from, to - from};
            rem.u_shift = y;
            rem.u_limit = NO_LIMIT;
            rem.multiplier = static_cast<std::uint32_t>(sign);
            if (entry.has_runs) {
                rem.has_runs = true;
                rem.runs = entry.remainder_runs.data() + entry.remainder_run_offsets[index];
                rem.run_count = entry.remainder_run_offsets[index + 1] - entry.remainder_run_offsets[index];
                rem.words = entry.run_words.data();
            }
            segments_.push_back(rem);
        }
    }
}

// Appends the rows of one segment after what keys and values already hold. All keys move by the
// same amount, so a sorted list stays sorted.
void ColumnAssembler::emit_segment(const Segment& segment, std::vector<std::uint64_t>& keys,
                                   std::vector<std::uint32_t>& values) {
    const std::uint32_t* in_keys = segment.terms.keys;
    const std::uint32_t* in_values = segment.terms.values;
    const std::size_t count = segment.terms.count;
    const std::size_t base = keys.size();
    if (segment.u_limit != NO_LIMIT) {
        // Tag 2 keeps only the terms with a small u exponent.
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint64_t u = static_cast<std::uint64_t>(key_u(in_keys[i])) + segment.u_shift;
            if (static_cast<std::int64_t>(u) >= segment.u_limit) continue;
            keys.push_back(
                group_row_key(segment.group, u, static_cast<std::uint64_t>(key_z(in_keys[i])) + segment.z_shift));
            values.push_back(in_values[i]);
        }
    } else {
        keys.resize(base + count);
        values.resize(base + count);
        // The u and z fields stay below 2^24 (the exponents below 2^16 plus
        // the shifts), so the shift adds to the key without a carry.
        const std::uint64_t shift = row_key_step(segment.u_shift, segment.z_shift);
        std::uint64_t* out = keys.data() + base;
        for (std::size_t i = 0; i < count; ++i) out[i] = row_key_of_poly(segment.group, in_keys[i]) + shift;
        std::copy(in_values, in_values + count, values.data() + base);
    }
    // The multiplier is a sign in every generated column: 1 or p - 1.
    const std::uint32_t p = static_cast<std::uint32_t>(MODULUS);
    std::uint32_t* out = values.data() + base;
    const std::size_t added = values.size() - base;
    if (segment.multiplier == p - 1) {
        // Negation modulo p, which needs nonzero values: a stored 0 would become p, which is not a
        // reduced value.
        for (std::size_t i = 0; i < added; ++i) out[i] = p - out[i];
    } else if (segment.multiplier != 1) {
        const FastMod fm(p);
        for (std::size_t i = 0; i < added; ++i)
            out[i] = fm.wide(static_cast<std::uint64_t>(out[i]) * segment.multiplier);
    }
}

// Writes the whole column, replacing the contents of keys and values. Groups are handled in
// ascending order and each appends its rows, so the earlier groups must stay untouched while a
// later one is merged.
void ColumnAssembler::assemble(const BasisVector& vector, std::vector<std::uint64_t>& keys,
                               std::vector<std::uint32_t>& values, bool with_runs) {
    keys.clear();
    values.clear();
    want_runs_ = with_runs;
    collect_segments(vector);
    for (std::size_t i = 0; i < segments_.size();) {
        std::size_t j = i + 1;
        while (j < segments_.size() && segments_[j].group == segments_[i].group) ++j;
        if (j == i + 1) {
            emit_segment(segments_[i], keys, values);
            i = j;
            continue;
        }
        // Several atoms meet in one key group: merge their sorted lists, adding
        // equal keys, the first two straight from their lists, then one list
        // at a time into the sum so far; the last merge writes the column
        // itself.
        const bool two = j == i + 2;
        auto& first_keys = two ? keys : merge_keys_[0];
        auto& first_values = two ? values : merge_values_[0];
        if (!two) {
            first_keys.clear();
            first_values.clear();
        }
        // Both lists are read at the same time and either may have to be made first, so each gets
        // its own buffer. Buffers 0 and 1 are left for the running sums.
        with_terms(segments_[i], merge_keys_[2], merge_values_[2],
                   [&](std::size_t count_a, const auto& key_a, const auto& value_a) {
                       with_terms(segments_[i + 1], merge_keys_[3], merge_values_[3],
                                  [&](std::size_t count_b, const auto& key_b, const auto& value_b) {
                                      merge_lists(count_a, key_a, value_a, count_b, key_b, value_b, first_keys,
                                                  first_values);
                                  });
                   });
        // Buffer 0 holds the sum so far. For four lists A, B, C and D: A + B goes to buffer 0,
        // adding C goes to buffer 1, the two are swapped, and adding D goes straight into the
        // column. With only two lists this loop does not run.
        auto* acc_keys = &merge_keys_[0];
        auto* acc_values = &merge_values_[0];
        for (std::size_t s = i + 2; s < j; ++s) {
            const bool last = s + 1 == j;
            auto& out_keys = last ? keys : merge_keys_[1];
            auto& out_values = last ? values : merge_values_[1];
            if (!last) {
                out_keys.clear();
                out_values.clear();
            }
            merge_segment(*acc_keys, *acc_values, segments_[s], out_keys, out_values);
            if (!last) {
                acc_keys->swap(out_keys);
                acc_values->swap(out_values);
            }
        }
        i = j;
    }
    // The lists can be released only now. segments_ still points into them, but assemble and
    // support both refill it before reading it again.
    in_use_.clear();
}

// Rebuilds the segments for one vector. It also drops the entries held for the previous one, which
// ends the life of the pointers an earlier support call handed out.
void ColumnAssembler::collect_segments(const BasisVector& vector) {
    segments_.clear();
    in_use_.clear();
    fallback_used_ = 0;
    for (const Atom& atom : vector.atoms) add_atom_segments(atom);
    // By group, in the order the atoms made them: the index breaks ties, so
    // an unstable sort gives the stable order without a temporary buffer.
    for (std::size_t i = 0; i < segments_.size(); ++i) segments_[i].order = static_cast<std::uint32_t>(i);
    std::sort(segments_.begin(), segments_.end(), [](const Segment& x, const Segment& y) {
        return x.group != y.group ? x.group < y.group : x.order < y.order;
    });
}

// Tells whether two segments of the same group have a row in common. It needs the runs of both,
// and relies on each list having at most one run per z, as both sides move on after a match.
bool ColumnAssembler::share_a_key(const Segment& a, const Segment& b) {
    // The runs of both in ascending z; where both have a z, the u ranges
    // they cover (within their limits) are compared 64 exponents at a time.
    std::size_t i = 0, j = 0;
    while (i < a.run_count && j < b.run_count) {
        const TermRun& x = a.runs[i];
        const TermRun& y = b.runs[j];
        const std::uint64_t zx = std::uint64_t{x.z} + a.z_shift;
        const std::uint64_t zy = std::uint64_t{y.z} + b.z_shift;
        if (zx != zy) {
            zx < zy ? ++i : ++j;
            continue;
        }
        ++i;
        ++j;
        const std::int64_t x_first = std::int64_t{x.u_first} + a.u_shift;
        const std::int64_t y_first = std::int64_t{y.u_first} + b.u_shift;
        const std::int64_t low = std::max(x_first, y_first);
        const std::int64_t high = std::min(
            {std::int64_t{x.u_last} + a.u_shift, std::int64_t{y.u_last} + b.u_shift, a.u_limit - 1, b.u_limit - 1});
        // Bit 0 of a run stands for its u_first, so each side is read at its own offset. If one
        // run covers u from 3 to 10 and the other from 8 to 20, one window is compared, at offsets
        // 5 and 0, with only the 3 bits for 8 to 10 kept.
        for (std::int64_t u = low; u <= high; u += 64) {
            const std::uint64_t common =
                run_window(a.words + x.word, x.word_count, static_cast<std::size_t>(u - x_first)) &
                run_window(b.words + y.word, y.word_count, static_cast<std::size_t>(u - y_first));
            if ((common & low_bits(static_cast<std::size_t>(high - u + 1))) != 0) return true;
        }
    }
    return false;
}

// Describes the rows of a column without computing values. On false, support is left empty and the
// caller has to assemble the column instead. On true, its lists point into cached entries that
// in_use_ still holds, so they are valid only until the next support or assemble call.
bool ColumnAssembler::support(const BasisVector& vector, ColumnSupport& support) {
    support.lists.clear();
    support.first_key = ~std::uint64_t{0};
    support.entries = 0;
    want_runs_ = true;
    collect_segments(vector);
    // Fallback segments are given no runs, and a cached entry may have been made without them.
    for (const Segment& segment : segments_)
        if (!segment.has_runs) return false;
    // Lists of one group whose keys meet are summed term by term; so many
    // lists in one group that comparing every pair would cost more is left
    // to the assembly too. Neither happens in the generated blocks measured
    // (at most two lists per group, none sharing a key).
    constexpr std::size_t MOST_LISTS_COMPARED = 8;
    for (std::size_t i = 0; i < segments_.size();) {
        std::size_t j = i + 1;
        while (j < segments_.size() && segments_[j].group == segments_[i].group) ++j;
        // At 8 lists, a group costs at most 28 comparisons.
        if (j - i > MOST_LISTS_COMPARED) return false;
        for (std::size_t x = i; x < j; ++x)
            for (std::size_t y = x + 1; y < j; ++y)
                if (share_a_key(segments_[x], segments_[y])) return false;
        i = j;
    }
    // entries counts terms, each held in memory: far below 2^64.
    for (const Segment& segment : segments_) {
        SupportList list{segment.group, segment.u_shift,   segment.z_shift, segment.u_limit,
                         segment.runs,  segment.run_count, segment.words};
        if (segment.u_limit == NO_LIMIT) {
            // No two lists share a key, so each term is a row of its own and can simply be
            // counted. The smallest key of a list comes from its first run, which has the lowest z
            // and starts at its lowest u.
            support.entries += segment.terms.count;
            if (segment.run_count > 0)
                support.first_key =
                    std::min(support.first_key,
                             group_row_key(segment.group, std::uint64_t{segment.runs[0].u_first} + segment.u_shift,
                                           std::uint64_t{segment.runs[0].z} + segment.z_shift));
        } else {
            // Tag 2 keeps only the terms with a small u exponent.
            for (std::size_t r = 0; r < segment.run_count; ++r) {
                const TermRun& run = segment.runs[r];
                const std::int64_t first = std::int64_t{run.u_first} + segment.u_shift;
                // The end is exclusive and cut at the limit. With u_first = 5, a shift of 2,
                // u_last = 100 and a limit of 10, first is 7 and end is 10, so only the lowest 3
                // bits of the run are counted.
                const std::int64_t end = std::min(std::int64_t{run.u_last} + segment.u_shift + 1, segment.u_limit);
                if (first >= end) continue;
                support.first_key =
                    std::min(support.first_key, group_row_key(segment.group, static_cast<std::uint64_t>(first),
                                                              std::uint64_t{run.z} + segment.z_shift));
                const std::uint64_t* words = segment.words + run.word;
                const auto bits = static_cast<std::size_t>(end - first);
                for (std::size_t w = 0; w * 64 < bits; ++w)
                    support.entries += static_cast<std::uint64_t>(std::popcount(words[w] & low_bits(bits - w * 64)));
            }
        }
        support.lists.push_back(list);
    }
    return true;
}

// Calls visit with a count and two functions giving the key and value at an index, so a merge can
// read a cached list without copying it. The functions may read made_keys and made_values, so they
// must not be used after visit returns or once those buffers change.
template <class Visit>
void ColumnAssembler::with_terms(const Segment& segment, std::vector<std::uint64_t>& made_keys,
                                 std::vector<std::uint32_t>& made_values, const Visit& visit) {
    const std::uint32_t p = static_cast<std::uint32_t>(MODULUS);
    if (segment.u_limit != NO_LIMIT || (segment.multiplier != 1 && segment.multiplier != p - 1)) {
        // Filtered or scaled lists are made first, as emit_segment makes them.
        made_keys.clear();
        made_values.clear();
        emit_segment(segment, made_keys, made_values);
        const std::uint64_t* const k = made_keys.data();
        const std::uint32_t* const v = made_values.data();
        visit(
            made_keys.size(), [k](std::size_t y) { return k[y]; }, [v](std::size_t y) { return v[y]; });
        return;
    }
    // The others are read straight from the cached list: shifted keys, values
    // kept or negated.
    const std::uint16_t group = segment.group;
    const std::uint64_t shift = row_key_step(segment.u_shift, segment.z_shift);
    const std::uint32_t* const in_keys = segment.terms.keys;
    const std::uint32_t* const in_values = segment.terms.values;
    const auto key_at = [=](std::size_t y) { return row_key_of_poly(group, in_keys[y]) + shift; };
    if (segment.multiplier == 1)
        visit(segment.terms.count, key_at, [in_values](std::size_t y) { return in_values[y]; });
    else
        visit(segment.terms.count, key_at, [in_values, p](std::size_t y) { return p - in_values[y]; });
}

// Adds one segment to a sum. Buffer 2 may be filled on the way, so neither the sum nor the output
// may be that buffer.
void ColumnAssembler::merge_segment(const std::vector<std::uint64_t>& sum_keys,
                                    const std::vector<std::uint32_t>& sum_values, const Segment& segment,
                                    std::vector<std::uint64_t>& keys, std::vector<std::uint32_t>& values) {
    with_terms(segment, merge_keys_[2], merge_values_[2],
               [&](std::size_t count, const auto& key_at, const auto& value_at) {
                   merge_lists(sum_keys, sum_values, count, key_at, value_at, keys, values);
               });
}

}  // namespace fv
