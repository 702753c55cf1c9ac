// The pivot rows of a certified block as row keys, and the sign that relates
// the certificate's det_mod_p to the determinant of the square they cut out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fvcross {

// The row key of a pivot-row label "(tag,k',e1,u,z)" of a case with
// k_max = m / 3, or none when the fields name no row key of that case (a
// layer above k_max, an exponent too large). Error "malformed pivot row
// label: " + label when the text is not five decimal numbers in parentheses.
std::optional<std::uint64_t> pivot_row_key(const std::string& label, int k_max);

// Column i's pivot row is keys[i]. The square's rows are the keys in
// ascending order, and the pivot column of column i (column i plus multiples
// of earlier columns) is zero above its own pivot row and v_i there. Sorting
// the columns by their pivot rows makes that triangular, so
// det = sign(s) * (product of the v_i), s the sorting permutation. Returns
// sign(s), +1 or -1; the keys must be distinct.
int sorting_sign(const std::vector<std::uint64_t>& keys);

// The first key that occurs twice, if any.
std::optional<std::uint64_t> first_repeated(const std::vector<std::uint64_t>& keys);

}  // namespace fvcross
