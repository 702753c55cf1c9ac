// Row numbering of the fast engine: an order-preserving slot per row key,
// with no gaps. Keys that share their bits above u (layer, tag, e1, z) form
// one run over u; each run keeps a table from u to slot over its u range.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "matrix/row_key.hpp"

namespace fv {

// A table from key prefixes (row_key_prefix, below 2^40) to T, open addressing
// with linear probing over a power-of-two number of cells kept at most half
// full: one multiply and usually one cell per lookup, where a node-based map
// divides and follows a pointer. Looked up once per run of every column, in
// both passes.
template <class T>
class PrefixTable {
public:
    // The value of prefix, made (value-initialised) when absent.
    T& operator[](std::uint64_t prefix) {
        if (2 * (size_ + 1) > prefixes_.size()) grow();
        std::size_t i = cell(prefix);
        while (prefixes_[i] != prefix) {
            if (prefixes_[i] == EMPTY) {
                prefixes_[i] = prefix;
                ++size_;
                break;
            }
            i = (i + 1) & mask_;
        }
        return values_[i];
    }
    // The value of prefix; std::out_of_range when absent.
    const T& at(std::uint64_t prefix) const {
        if (!prefixes_.empty())
            for (std::size_t i = cell(prefix); prefixes_[i] != EMPTY; i = (i + 1) & mask_)
                if (prefixes_[i] == prefix) return values_[i];
        throw std::out_of_range("key prefix not in the table");
    }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // Room for count prefixes without growing.
    void reserve(std::size_t count) {
        while (2 * count > prefixes_.size()) grow();
    }
    void clear() {
        prefixes_.clear();
        values_.clear();
        prefixes_.shrink_to_fit();
        values_.shrink_to_fit();
        size_ = 0;
        mask_ = 0;
        shift_ = 64;
    }
    // Calls visit(prefix, value) for every prefix present, in no set order.
    template <class Visit>
    void for_each(Visit&& visit) const {
        for (std::size_t i = 0; i < prefixes_.size(); ++i)
            if (prefixes_[i] != EMPTY) visit(prefixes_[i], values_[i]);
    }

private:
    static constexpr std::uint64_t EMPTY = ~std::uint64_t{0};

    std::size_t cell(std::uint64_t prefix) const {
        return static_cast<std::size_t>((prefix * 0x9e3779b97f4a7c15u) >> shift_);
    }
    void grow() {
        std::vector<std::uint64_t> old_prefixes(prefixes_.empty() ? 16 : 2 * prefixes_.size(), EMPTY);
        std::vector<T> old_values(old_prefixes.size());
        old_prefixes.swap(prefixes_);
        old_values.swap(values_);
        mask_ = prefixes_.size() - 1;
        shift_ = 64;
        for (std::size_t n = prefixes_.size(); n > 1; n /= 2) --shift_;
        for (std::size_t j = 0; j < old_prefixes.size(); ++j) {
            if (old_prefixes[j] == EMPTY) continue;
            std::size_t i = cell(old_prefixes[j]);
            while (prefixes_[i] != EMPTY) i = (i + 1) & mask_;
            prefixes_[i] = old_prefixes[j];
            values_[i] = std::move(old_values[j]);
        }
    }

    std::vector<std::uint64_t> prefixes_;
    std::vector<T> values_;
    std::size_t size_ = 0;
    std::size_t mask_ = 0;
    int shift_ = 64;
};

struct RunTable {
    std::uint32_t first = 0;  // index of the run's u = low in RowNumbering::u_slot
    std::uint32_t low = 0;
};

struct RowNumbering {
    PrefixTable<RunTable> runs;           // row_key_prefix -> table
    std::vector<std::uint32_t> u_slot;    // run table entries; NO_SLOT for absent u
    std::vector<std::uint64_t> slot_key;  // slot -> row key

    static constexpr std::uint32_t NO_SLOT = ~std::uint32_t{0};

    std::uint32_t slot(std::uint64_t key) const {
        const RunTable& run = runs.at(row_key_prefix(key));
        return u_slot[run.first + row_key_u(key) - run.low];
    }

    // The slots of ascending keys; the run table is looked up once per run.
    void slots(const std::vector<std::uint64_t>& keys, std::vector<std::uint32_t>& to) const {
        to.resize(keys.size());
        std::uint64_t prefix = ~std::uint64_t{0};
        const std::uint32_t* table = nullptr;
        std::uint32_t low = 0;
        for (std::size_t e = 0; e < keys.size(); ++e) {
            if (row_key_prefix(keys[e]) != prefix) {
                prefix = row_key_prefix(keys[e]);
                const RunTable& run = runs.at(prefix);
                table = u_slot.data() + run.first;
                low = run.low;
            }
            to[e] = table[row_key_u(keys[e]) - low];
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
    // Adds the u exponents (row_key_u) of count keys, count > 0, in ascending order.
    void add_ascending(const std::uint64_t* keys, std::size_t count) {
        const auto first = row_key_u(keys[0]);
        const auto last = row_key_u(keys[count - 1]);
        low = std::min(low, first);
        high = std::max(high, last);
        if (bits.size() <= last / 64) bits.resize(last / 64 + 1, 0);
        std::uint64_t* const words = bits.data();
        for (std::size_t i = 0; i < count; ++i) {
            const auto u = row_key_u(keys[i]);
            words[u / 64] |= std::uint64_t{1} << (u % 64);
        }
    }
    bool has(std::uint32_t u) const { return (bits[u / 64] >> (u % 64)) & 1u; }
};

// Numbers the rows met, run by run in ascending key order; error "too many
// rows for one block" when the slots would not fit 32 bits.
RowNumbering number_rows(const PrefixTable<URun>& met);

}  // namespace fv
