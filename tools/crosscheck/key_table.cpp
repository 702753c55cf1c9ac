/*
 * Builds the row lookup table and doubles the key set, placing keys by linear probing.
 */
#include "key_table.hpp"

#include <stdexcept>
#include <utility>

namespace fvcross {

RowIndex::RowIndex(const std::vector<std::uint64_t>& rows) {
    // At most half full, so find always meets an empty slot and stops: 9 rows get 32 slots.
    std::size_t size = 16;
    while (size < 2 * rows.size()) size *= 2;
    keys_.assign(size, NO_KEY);
    rows_.assign(size, 0);
    mask_ = size - 1;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i] == NO_KEY) throw std::runtime_error("row key out of the table's range");
        std::size_t slot = mix_key(rows[i]) & mask_;
        while (keys_[slot] != NO_KEY) slot = (slot + 1) & mask_;
        keys_[slot] = rows[i];
        rows_[slot] = static_cast<std::uint32_t>(i);
    }
}

void KeySet::grow() {
    std::vector<std::uint64_t> old(keys_.size() * 2, NO_KEY);
    std::swap(old, keys_);
    mask_ = keys_.size() - 1;
    // insert counts each key again, so the count restarts at zero.
    size_ = 0;
    for (std::uint64_t key : old)
        if (key != NO_KEY) insert(key);
}

}  // namespace fvcross
