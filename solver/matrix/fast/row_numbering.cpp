/*
 * Turns the u exponents met under each prefix into consecutive slots, sorting the prefixes first
 * because the table yields them in no set order.
 */
#include "matrix/fast/row_numbering.hpp"

#include <stdexcept>

namespace fv {

RowNumbering number_rows(const PrefixTable<URun>& met) {
    std::vector<std::uint64_t> prefixes;
    prefixes.reserve(met.size());
    met.for_each([&](std::uint64_t prefix, const URun&) { prefixes.push_back(prefix); });
    std::sort(prefixes.begin(), prefixes.end());
    RowNumbering numbering;
    numbering.runs.reserve(prefixes.size());
    for (const std::uint64_t prefix : prefixes) {
        const URun& run = met.at(prefix);
        numbering.runs[prefix] = RunTable{static_cast<std::uint32_t>(numbering.u_slot.size()), run.low};
        for (std::uint32_t u = run.low; u <= run.high; ++u) {
            if (!run.has(u)) {
                // An absent u still takes a cell, because lookups index by u - low: a first run
                // with u = 5, 6 and 8 stores 0, 1, NO_SLOT, 2.
                numbering.u_slot.push_back(RowNumbering::NO_SLOT);
                continue;
            }
            if (numbering.slot_key.size() >= RowNumbering::NO_SLOT - 1)
                throw std::runtime_error("too many rows for one block");
            numbering.u_slot.push_back(static_cast<std::uint32_t>(numbering.slot_key.size()));
            numbering.slot_key.push_back(prefix << 24 | u);
        }
    }
    return numbering;
}

}  // namespace fv
