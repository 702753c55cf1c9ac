// Packed 64-bit row keys: target layer, condition tag, e1, z and u exponents.
//
// Bits 56-63: k_max - layer; 53-55: condition tag; 48-52: e1; 24-47: z; 0-23: u.
// Ascending key order is: highest target layer first, then tag, e1, z, u.
// (An edition without condition tags uses bits 48-55 for e1; for tag 0 and
// e1 <= 31 both layouts give the same number.)
#pragma once

#include <cstdint>
#include <string>

#include "arith/poly.hpp"

namespace fv {

// Condition tags of the row keys.
inline constexpr int TAG_PRODUCT_REMAINDER = 0;  // remainder modulo divisors[k']
inline constexpr int TAG_LOW_Z = 1;              // z exponent below t + n (line pairs)
inline constexpr int TAG_LOW_U = 2;              // u exponent below n (line pairs)
inline constexpr int TAG_B_REMAINDER = 3;        // remainder modulo B^n (line pairs)

// Packs one row key; error "row exponent out of range" unless z, u <= 1048575,
// k_max - layer <= 255, e1 <= 31, 0 <= tag <= 7 and e1 + 32*tag <= 255
// (untagged edition: e1 <= 255 and tag 0). Negative fields are out of range.
std::uint64_t row_key(int k_max, int layer, int e1, int u, int z, int tag = 0);

// True when the layer drop, e1 and tag fit the key of this edition (the check
// of row_key without the u and z limits).
bool row_fields_fit(int k_max, int layer, int e1, int tag);

// Packs fields already known to fit (row_fields_fit, u and z in range); no check.
std::uint64_t pack_row_key(int k_max, int layer, int e1, int u, int z, int tag);

// The key group of a row key: its bits above z (layer, tag and e1), which
// the fast assembly keeps apart from the polynomial's (u, z).
inline constexpr std::uint16_t row_key_group(std::uint64_t key) { return static_cast<std::uint16_t>(key >> 48); }
// The u and z fields of a row key.
inline constexpr std::uint32_t row_key_u(std::uint64_t key) { return static_cast<std::uint32_t>(key & 0xffffffu); }
inline constexpr std::uint32_t row_key_z(std::uint64_t key) {
    return static_cast<std::uint32_t>((key >> 24) & 0xffffffu);
}
// The row key's bits above u (group and z): the keys of one run over u share them.
inline constexpr std::uint64_t row_key_prefix(std::uint64_t key) { return key >> 24; }
// The row key of a group with u and z, both below 2^24; no check.
inline constexpr std::uint64_t group_row_key(std::uint16_t group, std::uint64_t u, std::uint64_t z) {
    return (static_cast<std::uint64_t>(group) << 48) | (z << 24) | u;
}
// What raising the u and z fields of a row key by u and z adds to it, as long
// as neither field passes 2^24.
inline constexpr std::uint64_t row_key_step(std::uint64_t u, std::uint64_t z) { return (z << 24) + u; }
// The polynomial key (poly_key) of a row key's u and z, both below 2^16.
inline constexpr std::uint32_t poly_key_of_row(std::uint64_t key) {
    return poly_key(static_cast<int>(row_key_u(key)), static_cast<int>(row_key_z(key)));
}
// The row key of a group with the exponents of a polynomial key.
inline constexpr std::uint64_t row_key_of_poly(std::uint16_t group, std::uint32_t key) {
    return group_row_key(group, static_cast<std::uint64_t>(key_u(key)), static_cast<std::uint64_t>(key_z(key)));
}

// The fields of a key; layer = k_max minus the top byte. Untagged edition: tag 0
// and e1 the whole byte below the layer.
struct RowFields {
    int tag = 0;
    long long layer = 0;
    int e1 = 0;
    int u = 0;
    int z = 0;
};
RowFields row_fields(std::uint64_t key, int k_max);

// The text form "(tag,k',e1,u,z)" of a key, k' = k_max minus the top byte
// (untagged edition: "(k',e1,u,z)").
std::string decode_row(std::uint64_t key, int k_max);

}  // namespace fv
