// The columns of one block, each equal to fv::build_column(ctx, vector,
// Flavour::full), assembled with the block's shared parts computed once.
//
// The image of an atom (k, a, b, x, y) through one entry of its template
// (k, a) is, by the reference assembly, the remainder modulo the entry's
// divisor D (in z over F_p[u]) of sign * u^y * z^s * N, where N is the
// entry's cleared numerator (it depends on the template entry and k only)
// and s = z_shift(atom, n) depends on x + y only. D's leading z-coefficient
// is a nonzero constant, so the division by D is F_p[u]-linear:
//     rem(sign * u^y * z^s * N) = sign * u^y * rem(z^s * N).
// So rem(z^s * N) is computed once per (template entry, x + y) of the block,
// with the reference fv::remainder_z, and each atom adds it shifted by y in u
// and scaled by its sign. Line pairs split the image the same way: their low
// z and low u terms are read off z^s * N (the low-u bound taking y into
// account) and their B remainder is cached like D's.
//
// Within one key group (layer, tag, e1) the terms of a polynomial, shifted or
// not, run in row key order, so a column is the contributions sorted by
// group, those of a shared group merged with their values summed mod p.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "basis/atom.hpp"
#include "model/context.hpp"

namespace fvcross {

// A column: row keys ascending, values in 1 .. p-1 (no zero stored).
struct FlatColumn {
    std::vector<std::uint64_t> keys;
    std::vector<std::uint32_t> values;

    std::size_t size() const { return keys.size(); }
    void clear() {
        keys.clear();
        values.clear();
    }
};

// A polynomial's terms in its key order (z, then u): poly key and value.
struct PolyTerm {
    std::uint32_t key = 0;
    std::uint32_t value = 0;
};

// Buffers a thread reuses from column to column.
struct ColumnScratch {
    struct Piece {
        std::uint16_t group = 0;
        std::size_t begin = 0;  // in keys / values
        std::size_t end = 0;
    };
    std::vector<Piece> pieces;
    std::vector<std::uint64_t> keys;
    std::vector<std::uint32_t> values;
    FlatColumn merged;
    FlatColumn other;
};

class ColumnImages {
public:
    // Computes the cleared numerators and remainders that the atoms of
    // `vectors` use, on `threads` threads. The Context must hold the full
    // templates (error "template not precomputed"); errors of the reference
    // assembly ("jet weight invariant failed", "denominator bound n_k failed",
    // exponent ranges) propagate.
    ColumnImages(const fv::Context& ctx, const std::vector<fv::BasisVector>& vectors, int threads);

    // The column of one vector of the block into `out` (cleared first): the
    // same entries as fv::build_column(ctx, vector, Flavour::full), with its
    // errors ("z-pole bound failed", "row exponent out of range",
    // "polynomial exponent out of range").
    void build(const fv::BasisVector& vector, FlatColumn& out, ColumnScratch& scratch) const;

private:
    // One tagged part of an entry's image: its key group and whether the
    // group's fields fit a row key.
    struct Group {
        std::uint64_t base = 0;  // the row key with u = z = 0
        bool fits = false;
    };
    struct Entry {
        int layer = 0;
        int n = 0;  // the target layer's denominator bound
        std::vector<PolyTerm> numerator;  // cleared, for the low terms of line pairs
        int numerator_max_u = 0;
        int numerator_max_z = 0;
        Group product;   // the one group (no separate line rows), or the B remainder's
        Group low_z;
        Group low_u;
        // remainders[x + y]: rem(z^s * N) modulo the entry's divisor; empty
        // for the sums that no atom of the block has or whose s is negative.
        std::vector<std::vector<PolyTerm>> remainders;
    };
    struct Template {
        std::vector<Entry> entries;
    };

    void add_piece(ColumnScratch& scratch, const Group& group, const std::vector<PolyTerm>& terms, int du, int dz,
                   std::uint32_t sign, int filter_z_below, int filter_u_below) const;

    const fv::Context& ctx_;
    bool separate_rows_ = false;
    std::map<std::pair<int, int>, Template> templates_;  // by (k, a)
};

}  // namespace fvcross
