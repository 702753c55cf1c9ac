// The two flavours of jet templates. A full template carries the whole image
// of an atom's jet under the coordinate change, so its entries land in every
// layer at or below the atom's; a diagonal one keeps only the part that stays
// in the atom's own layer, which makes one matrix per layer (the
// diagonal-triangular test).
#pragma once

namespace fv {

enum class Flavour { diagonal, full };

}  // namespace fv
