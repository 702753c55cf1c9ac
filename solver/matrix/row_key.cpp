/*
 * Packs the fields of a matrix row into one integer, checks that they fit, and unpacks or prints
 * them again. The edition decides whether the byte below the layer is shared by tag and e1 or
 * belongs to e1 alone, so checking and decoding both consult it, while packing uses one formula
 * for both layouts.
 */
#include "matrix/row_key.hpp"

#include <stdexcept>

#include "editions/edition.hpp"

namespace fv {

namespace {

constexpr int EXPONENT_LIMIT = 1048575;  // 20 bits, below the 24-bit fields

[[noreturn]] void out_of_range() { throw std::runtime_error("row exponent out of range"); }

}  // namespace

bool row_fields_fit(int k_max, int layer, int e1, int tag) {
    const int drop = k_max - layer;
    if (drop < 0 || drop > 255 || e1 < 0) return false;
    if (!edition().tagged_row_keys) return tag == 0 && e1 <= 255;
    // The tag shares the byte below the layer with e1: 3 bits above 5.
    if (tag < 0 || tag > 7 || e1 > 31) return false;
    return e1 + 32 * tag <= 255;
}

// For k_max 4, layer 3, e1 2 and tag 1, the top byte is 1 and the next is 2 + 32 = 34. A negative
// or oversized field would spill into its neighbours, so the fields must be checked beforehand.
std::uint64_t pack_row_key(int k_max, int layer, int e1, int u, int z, int tag) {
    // With tag 0 both layouts give e1 + 32*tag in bits 48-55.
    const auto middle = static_cast<std::uint64_t>(e1 + 32 * tag);
    return (static_cast<std::uint64_t>(k_max - layer) << 56) | (middle << 48) | (static_cast<std::uint64_t>(z) << 24) |
           static_cast<std::uint64_t>(u);
}

std::uint64_t row_key(int k_max, int layer, int e1, int u, int z, int tag) {
    if (u < 0 || z < 0 || u > EXPONENT_LIMIT || z > EXPONENT_LIMIT) out_of_range();
    if (!row_fields_fit(k_max, layer, e1, tag)) out_of_range();
    return pack_row_key(k_max, layer, e1, u, z, tag);
}

// Inverts the packing, given the same k_max and edition: a middle byte of 34 splits into tag 34 >>
// 5 = 1 and e1 34 & 31 = 2.
RowFields row_fields(std::uint64_t key, int k_max) {
    RowFields f;
    f.layer = k_max - static_cast<long long>(key >> 56);
    const auto middle = static_cast<int>((key >> 48) & 0xffu);
    f.tag = edition().tagged_row_keys ? middle >> 5 : 0;
    f.e1 = edition().tagged_row_keys ? middle & 31 : middle;
    f.z = static_cast<int>(row_key_z(key));
    f.u = static_cast<int>(row_key_u(key));
    return f;
}

std::string decode_row(std::uint64_t key, int k_max) {
    const RowFields f = row_fields(key, k_max);
    std::string text = "(";
    if (edition().tagged_row_keys) {
        text += std::to_string(f.tag);
        text += ',';
    }
    text += std::to_string(f.layer);
    // The text puts u before z, although z sits above u in the key and so sorts first.
    for (int v : {f.e1, f.u, f.z}) {
        text += ',';
        text += std::to_string(v);
    }
    text += ')';
    return text;
}

}  // namespace fv
