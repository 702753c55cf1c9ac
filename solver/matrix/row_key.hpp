// Packed 64-bit row keys: target layer, condition tag, e1, z and u exponents.
//
// Bits 56-63: k_max - layer; 53-55: condition tag; 48-52: e1; 24-47: z; 0-23: u.
// Ascending key order is: highest target layer first, then tag, e1, z, u.
// (An edition without condition tags uses bits 48-55 for e1; for tag 0 and
// e1 <= 31 both layouts give the same number.)
#pragma once

#include <cstdint>
#include <string>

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

// The text form "(tag,k',e1,u,z)" of a key, k' = k_max minus the top byte
// (untagged edition: "(k',e1,u,z)").
std::string decode_row(std::uint64_t key, int k_max);

}  // namespace fv
