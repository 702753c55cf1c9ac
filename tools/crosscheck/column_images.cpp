/*
 * Builds the sparse columns of a block's matrix from work shared between its atoms. The
 * constructor collects which templates and which sums x + y occur, then computes on several
 * threads the cleared numerator of each template entry and its remainders for those sums. build()
 * looks these up for one vector, shifts and signs their terms into pieces, and adds the pieces
 * that fall into the same row group. It writes only to the caller's out and scratch, so the tables
 * stay as the constructor left them.
 */
#include "column_images.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "arith/field.hpp"
#include "arith/poly.hpp"
#include "matrix/atom_image.hpp"
#include "matrix/row_key.hpp"

namespace fvcross {

namespace {

[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

// Keeps the order of poly.terms. The merges in build() walk two lists side by side and depend on
// ascending keys.
std::vector<PolyTerm> flat_terms(const fv::Poly& poly) {
    std::vector<PolyTerm> terms;
    terms.reserve(poly.terms.size());
    for (const auto& [key, c] : poly.terms) terms.push_back({key, static_cast<std::uint32_t>(c)});
    return terms;
}

// c * sign mod p for c in 1 .. p-1; the two signs an atom has (+1, -1) without
// a division.
std::uint32_t scaled(std::uint32_t c, std::uint32_t sign) {
    const auto p = static_cast<std::uint32_t>(fv::MODULUS);
    if (sign == 1) return c;
    // Multiplying by p - 1 is negation: with p = 7, 3 * 6 = 18 leaves 4, which is 7 - 3. A c of 0
    // would come out as p here, outside the allowed range.
    if (sign == p - 1) return p - c;
    return static_cast<std::uint32_t>(fv::mulm(static_cast<int>(c), static_cast<int>(sign)));
}

// a, b: columns with ascending keys and values in 1 .. p-1; out = a + b, the
// entries that sum to 0 dropped.
void merge_into(const std::uint64_t* ak, const std::uint32_t* av, std::size_t an, const std::uint64_t* bk,
                const std::uint32_t* bv, std::size_t bn, FlatColumn& out) {
    const auto p = static_cast<std::uint64_t>(fv::MODULUS);
    // out is emptied before the inputs are read, so it must not be the column that a or b points
    // into.
    out.clear();
    std::size_t i = 0, j = 0;
    while (i < an && j < bn) {
        if (ak[i] < bk[j]) {
            out.keys.push_back(ak[i]);
            out.values.push_back(av[i++]);
        } else if (bk[j] < ak[i]) {
            out.keys.push_back(bk[j]);
            out.values.push_back(bv[j++]);
        } else {
            // Both below p < 2^31: the sum is below 2p and fits 64 bits.
            std::uint64_t sum = static_cast<std::uint64_t>(av[i]) + bv[j];
            // One subtraction is enough below 2p. With p = 7, 5 + 4 = 9 is stored as 2, while 3 +
            // 4 = 7 becomes 0 and leaves no entry.
            if (sum >= p) sum -= p;
            if (sum != 0) {
                out.keys.push_back(ak[i]);
                out.values.push_back(static_cast<std::uint32_t>(sum));
            }
            ++i;
            ++j;
        }
    }
    // The loop ends when one input is used up, so at most one of the two tails below still holds
    // entries.
    out.keys.insert(out.keys.end(), ak + i, ak + an);
    out.values.insert(out.values.end(), av + i, av + an);
    out.keys.insert(out.keys.end(), bk + j, bk + bn);
    out.values.insert(out.values.end(), bv + j, bv + bn);
}

}  // namespace

ColumnImages::ColumnImages(const fv::Context& ctx, const std::vector<fv::BasisVector>& vectors, int threads)
    : ctx_(ctx), separate_rows_(fv::separate_line_rows(ctx)) {
    // The sums x + y that the atoms of each template have in this block.
    std::map<std::pair<int, int>, std::vector<bool>> sums;
    for (const fv::BasisVector& v : vectors)
        for (const fv::Atom& atom : v.atoms) {
            // Keyed by (k, a), with a flag for each sum that occurs. Atoms that split the same sum
            // differently share one remainder, because build() applies the atom's own y to the u
            // exponent afterwards.
            std::vector<bool>& used = sums[{atom.k, atom.a}];
            const auto sum = static_cast<std::size_t>(atom.x + atom.y);
            if (used.size() <= sum) used.resize(sum + 1, false);
            used[sum] = true;
        }

    // One template entry to compute. The pointers lead into the context's template, the sums map
    // and the entry to be filled, so these must stay in place until the threads have finished.
    struct Task {
        int k = 0;
        const fv::JExp* e = nullptr;
        const fv::RationalDelta* value = nullptr;
        const std::vector<bool>* used = nullptr;
        Entry* entry = nullptr;
    };
    std::vector<Task> tasks;
    for (const auto& [key, used] : sums) {
        const fv::JetPoly& image = ctx.column_template(fv::Flavour::full, fv::TemplateKey{key.first, key.second});
        Template& t = templates_[key];
        // Sized in full before the addresses of its elements go into the tasks; growing the vector
        // later would leave those pointers dangling.
        t.entries.resize(image.size());
        std::size_t i = 0;
        for (const auto& [e, value] : image) tasks.push_back({key.first, &e, &value, &used, &t.entries[i++]});
    }

    // Packs the part of a row key that the terms of a group share, with z and u left at 0. Fields
    // that do not fit are only noted, and the error is raised in add_piece once a term really
    // needs the group.
    const auto group = [&](int layer, int e1, int tag) {
        Group g;
        g.fits = fv::row_fields_fit(ctx.k_max, layer, e1, tag);
        if (g.fits) g.base = fv::pack_row_key(ctx.k_max, layer, e1, 0, 0, tag);
        return g;
    };
    // Writes to nothing but the task's own entry, so threads can run it on different tasks without
    // a lock.
    const auto fill = [&](const Task& task) {
        Entry& entry = *task.entry;
        const int n_own = ctx.m - 2 * task.k;
        entry.n = fv::target_bound(ctx, *task.e, *task.value, n_own);
        entry.layer = task.e->e2;
        const fv::Poly cleared = fv::cleared_numerator(ctx, *task.value, entry.n, n_own);
        entry.numerator = flat_terms(cleared);
        for (const PolyTerm& term : entry.numerator) {
            // The maxima must be taken before the numerator may be cleared below, since build()
            // still checks them against the exponent limit in both modes.
            entry.numerator_max_u = std::max(entry.numerator_max_u, fv::key_u(term.key));
            entry.numerator_max_z = std::max(entry.numerator_max_z, fv::key_z(term.key));
        }
        if (separate_rows_) {
            entry.low_z = group(entry.layer, task.e->e1, fv::TAG_LOW_Z);
            entry.low_u = group(entry.layer, task.e->e1, fv::TAG_LOW_U);
            entry.product = group(entry.layer, task.e->e1, fv::TAG_B_REMAINDER);
        } else {
            entry.product = group(entry.layer, task.e->e1, fv::TAG_PRODUCT_REMAINDER);
            entry.numerator.clear();  // only the line pairs read it
        }
        const fv::Poly& divisor = separate_rows_ ? ctx.b_powers[entry.n] : ctx.divisors[entry.layer];
        entry.remainders.resize(task.used->size());
        for (std::size_t sum = 0; sum < task.used->size(); ++sum) {
            // Sums that no atom has keep an empty list, which saves a division and leaves the
            // index equal to the sum.
            if (!(*task.used)[sum]) continue;
            // The whole sum is passed as x with y left at 0, so the remainder is computed without
            // a shift in u.
            const int s = fv::z_shift(ctx, fv::Atom{.k = task.k, .x = static_cast<int>(sum)}, entry.n);
            // These fail when a column is built, where the reference fails.
            if (s < 0 || entry.numerator_max_z + s > fv::MAX_POLY_EXPONENT) continue;
            entry.remainders[sum] = flat_terms(fv::remainder_z(cleared.shifted(0, s), divisor));
        }
    };

    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::exception_ptr error;
    const auto work = [&] {
        try {
            // fetch_add hands each index to one thread only, whatever the order in which they
            // finish.
            for (std::size_t i = next.fetch_add(1); i < tasks.size(); i = next.fetch_add(1)) fill(tasks[i]);
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex);
            if (!error) error = std::current_exception();
            // Moving the counter to the end stops the other threads from taking new tasks; those
            // already running are completed. Only the first exception is kept.
            next = tasks.size();
        }
    };
    {
        // The calling thread works too, so threads - 1 helpers are started. std::jthread joins
        // when this scope closes, which makes it possible to read error afterwards without the
        // mutex.
        std::vector<std::jthread> helpers;
        for (int h = 1; h < threads; ++h) helpers.emplace_back(work);
        work();
    }
    if (error) std::rethrow_exception(error);
}

void ColumnImages::add_piece(ColumnScratch& scratch, const Group& group, const std::vector<PolyTerm>& terms, int du,
                             int dz, std::uint32_t sign, int filter_z_below, int filter_u_below) const {
    const std::size_t begin = scratch.keys.size();
    for (const PolyTerm& term : terms) {
        const int u = fv::key_u(term.key) + du;
        const int z = fv::key_z(term.key) + dz;
        // Both limits are exclusive and apply to the shifted exponents. With t = 3 and n = 2, the
        // low_z call keeps z up to 4 and the low_u call keeps u up to 1.
        if (z >= filter_z_below || u >= filter_u_below) continue;
        if (!group.fits) fail("row exponent out of range");
        // The base has zeros in both exponent fields, so OR acts as addition: z = 2 and u = 5 add
        // 2 * 2^24 + 5 = 33554437. A u of 2^24 or more would run into z.
        scratch.keys.push_back(group.base | (static_cast<std::uint64_t>(z) << 24) | static_cast<std::uint64_t>(u));
        scratch.values.push_back(scaled(term.value, sign));
    }
    // A piece is recorded only if some term passed the filters, so groups without terms never
    // reach the sorting.
    if (scratch.keys.size() > begin)
        scratch.pieces.push_back({fv::row_key_group(group.base), begin, scratch.keys.size()});
}

void ColumnImages::build(const fv::BasisVector& vector, FlatColumn& out, ColumnScratch& scratch) const {
    constexpr int NO_FILTER = 1 << 30;
    scratch.pieces.clear();
    scratch.keys.clear();
    scratch.values.clear();
    for (const fv::Atom& atom : vector.atoms) {
        const auto found = templates_.find({atom.k, atom.a});
        if (found == templates_.end()) fail("template not precomputed");
        const auto sign = static_cast<std::uint32_t>(fv::atom_sign(atom));
        const auto sum = static_cast<std::size_t>(atom.x + atom.y);
        for (const Entry& entry : found->second.entries) {
            const int shift_z = fv::z_shift(ctx_, atom, entry.n);
            if (shift_z < 0) fail("z-pole bound failed");
            if (entry.numerator_max_u + atom.y > fv::MAX_POLY_EXPONENT ||
                entry.numerator_max_z + shift_z > fv::MAX_POLY_EXPONENT)
                fail("polynomial exponent out of range");
            // Placed after the range checks, so an atom with sign 0 still raises their errors. It
            // then adds no terms, as stored values must not be 0.
            if (sign == 0) continue;
            // The table reaches only to the largest sum the constructor saw for this template, so
            // vector must come from the same block.
            if (sum >= entry.remainders.size()) throw std::logic_error("a column of another block");
            if (separate_rows_) {
                add_piece(scratch, entry.low_z, entry.numerator, atom.y, shift_z, sign, ctx_.t + entry.n, NO_FILTER);
                add_piece(scratch, entry.low_u, entry.numerator, atom.y, shift_z, sign, NO_FILTER, entry.n);
            }
            add_piece(scratch, entry.product, entry.remainders[sum], atom.y, 0, sign, NO_FILTER, NO_FILTER);
        }
    }

    // Brings the pieces of one group next to each other, so the loop below can treat them as a run
    // [i, j).
    std::stable_sort(scratch.pieces.begin(), scratch.pieces.end(),
                     [](const ColumnScratch::Piece& a, const ColumnScratch::Piece& b) { return a.group < b.group; });
    out.clear();
    for (std::size_t i = 0; i < scratch.pieces.size();) {
        std::size_t j = i + 1;
        while (j < scratch.pieces.size() && scratch.pieces[j].group == scratch.pieces[i].group) ++j;
        const ColumnScratch::Piece& first = scratch.pieces[i];
        if (j == i + 1) {
            out.keys.insert(out.keys.end(), scratch.keys.begin() + first.begin, scratch.keys.begin() + first.end);
            out.values.insert(out.values.end(), scratch.values.begin() + first.begin,
                              scratch.values.begin() + first.end);
        } else {
            // A group that several atoms reach: their terms summed.
            scratch.merged.keys.assign(scratch.keys.begin() + first.begin, scratch.keys.begin() + first.end);
            scratch.merged.values.assign(scratch.values.begin() + first.begin, scratch.values.begin() + first.end);
            // Adds the pieces one at a time to the running sum. If everything cancels, merged ends
            // empty and the group leaves no entry in the column.
            for (std::size_t k = i + 1; k < j; ++k) {
                const ColumnScratch::Piece& next = scratch.pieces[k];
                merge_into(scratch.merged.keys.data(), scratch.merged.values.data(), scratch.merged.size(),
                           scratch.keys.data() + next.begin, scratch.values.data() + next.begin,
                           next.end - next.begin, scratch.other);
                // The sum was written to other because merge_into cannot work in place. Swapping
                // makes it the next input and reuses both buffers.
                std::swap(scratch.merged, scratch.other);
            }
            out.keys.insert(out.keys.end(), scratch.merged.keys.begin(), scratch.merged.keys.end());
            out.values.insert(out.values.end(), scratch.merged.values.begin(), scratch.merged.values.end());
        }
        i = j;
    }
}

}  // namespace fvcross
