/*
 * Turns a basis vector into a sparse column by summing the images of its atoms. For each atom, the
 * precomputed template supplies jet terms; each coefficient becomes a polynomial numerator, is
 * shifted and signed, and is then cut down to remainders or low-exponent terms whose coefficients
 * become matrix entries. Those entries meet in vector_add, so contributions from different atoms
 * to one row key add up or cancel. The templates of the flavour must be filled before a column is
 * built.
 */
#include "matrix/reference/column.hpp"

#include <stdexcept>
#include <utility>
#include <vector>

#include "arith/field.hpp"
#include "matrix/row_key.hpp"

namespace fv {

namespace {

[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

// Poly exponents never exceed 65535, so only the layer, e1 and tag fields of
// the key need checking before a polynomial's terms are packed.
void require_fields(int k_max, int layer, int e1, int tag) {
    if (!row_fields_fit(k_max, layer, e1, tag)) fail("row exponent out of range");
}

}  // namespace

void vector_add(Column& column, std::uint64_t key, int value) {
    const int v = mod(value);
    // Returning here keeps a zero from becoming a new entry, since try_emplace would store it.
    if (v == 0) return;
    auto [it, inserted] = column.try_emplace(key, v);
    if (inserted) return;
    const int sum = addm(it->second, v);
    if (sum == 0)
        column.erase(it);
    else
        it->second = sum;
}

void add_poly_to_column(Column& column, const Poly& poly, int k_max, int layer, int e1, int multiplier, int tag) {
    if (poly.terms.empty()) return;
    require_fields(k_max, layer, e1, tag);
    for (const auto& [term, c] : poly.terms)
        vector_add(column, pack_row_key(k_max, layer, e1, key_u(term), key_z(term), tag), mulm(multiplier, c));
}

void add_low_exponent_terms(Column& column, const Poly& poly, int k_max, int layer, int e1, int bound, bool in_z,
                            int tag) {
    // The checked fields are the same for each term, so one check covers the whole loop.
    bool checked = false;
    for (const auto& [term, c] : poly.terms) {
        const int i = key_u(term);
        const int j = key_z(term);
        if ((in_z ? j : i) >= bound) continue;
        if (!checked) {
            require_fields(k_max, layer, e1, tag);
            checked = true;
        }
        vector_add(column, pack_row_key(k_max, layer, e1, i, j, tag), c);
    }
}

void add_atom_image(Column& column, const Context& ctx, const Atom& atom, Flavour flavour) {
    const int sign = atom_sign(atom);

    const JetPoly& image = ctx.column_template(flavour, TemplateKey{atom.k, atom.a});
    if (image.empty()) return;

    const int n_own = ctx.m - 2 * atom.k;
    const bool separate_rows = separate_line_rows(ctx);

    for (const auto& [e, value] : image) {
        const int layer = e.e2;
        const int n = target_bound(ctx, e, value, n_own);
        const int shift_z = z_shift(ctx, atom, n);
        if (shift_z < 0) fail("z-pole bound failed");

        Poly p = cleared_numerator(ctx, value, n, n_own).shifted(atom.y, shift_z).scaled(sign);

        if (!separate_rows) {
            add_poly_to_column(column, remainder_z(std::move(p), ctx.divisors[layer]), ctx.k_max, layer, e.e1, 1,
                               TAG_PRODUCT_REMAINDER);
        } else {
            // Both low-exponent passes read p before the last step moves it away, so that step
            // must stay last. A term low in both z and u is recorded twice, under different tags
            // and so in different rows.
            add_low_exponent_terms(column, p, ctx.k_max, layer, e.e1, ctx.t + n, true, TAG_LOW_Z);
            add_low_exponent_terms(column, p, ctx.k_max, layer, e.e1, n, false, TAG_LOW_U);
            add_poly_to_column(column, remainder_z(std::move(p), ctx.b_powers[n]), ctx.k_max, layer, e.e1, 1,
                               TAG_B_REMAINDER);
        }
    }
}

Column build_column(const Context& ctx, const BasisVector& vector, Flavour flavour) {
    Column column;
    // Atoms can cancel, so a vector with atoms may still give an empty column, which adds nothing
    // to the rank.
    for (const Atom& atom : vector.atoms) add_atom_image(column, ctx, atom, flavour);
    return column;
}

}  // namespace fv
