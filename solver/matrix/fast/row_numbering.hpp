// Row numbering of the fast engine: an order-preserving slot per row key,
// with no gaps. Keys that share their bits above u (layer, tag, e1, z) form
// one run over u; each run keeps a table from u to slot over its u range.
#pragma once

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace fv {

struct RunTable {
    std::uint32_t first = 0;  // index of the run's u = low in RowNumbering::u_slot
    std::uint32_t low = 0;
};

struct RowNumbering {
    std::unordered_map<std::uint64_t, RunTable> runs;  // key >> 24 -> table
    std::vector<std::uint32_t> u_slot;                  // run table entries; NO_SLOT for absent u
    std::vector<std::uint64_t> slot_key;                // slot -> row key

    static constexpr std::uint32_t NO_SLOT = ~std::uint32_t{0};

    std::uint32_t slot(std::uint64_t key) const {
        const RunTable& run = runs.at(key >> 24);
        return u_slot[run.first + static_cast<std::uint32_t>(key & 0xffffffu) - run.low];
    }

    // The slots of ascending keys; the run table is looked up once per run.
    void slots(const std::vector<std::uint64_t>& keys, std::vector<std::uint32_t>& to) const {
        to.resize(keys.size());
        std::uint64_t prefix = ~std::uint64_t{0};
        const std::uint32_t* table = nullptr;
        std::uint32_t low = 0;
        for (std::size_t e = 0; e < keys.size(); ++e) {
            if ((keys[e] >> 24) != prefix) {
                prefix = keys[e] >> 24;
                const RunTable& run = runs.at(prefix);
                table = u_slot.data() + run.first;
                low = run.low;
            }
            to[e] = table[static_cast<std::uint32_t>(keys[e] & 0xffffffu) - low];
        }
    }
};

// The u exponents met in one run, as a bit set over u.
struct URun {
    std::uint32_t low = ~std::uint32_t{0};
    std::uint32_t high = 0;
    std::vector<std::uint64_t> bits;

    void add(std::uint32_t u) {
        low = std::min(low, u);
        high = std::max(high, u);
        if (bits.size() <= u / 64) bits.resize(u / 64 + 1, 0);
        bits[u / 64] |= std::uint64_t{1} << (u % 64);
    }
    bool has(std::uint32_t u) const { return (bits[u / 64] >> (u % 64)) & 1u; }
};

// Numbers the rows met, run by run in ascending key order; error "too many
// rows for one block" when the slots would not fit 32 bits.
RowNumbering number_rows(const std::unordered_map<std::uint64_t, URun>& met);

}  // namespace fv
