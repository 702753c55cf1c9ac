// Open-addressing tables of row keys: the square's row of a key, looked up for
// every entry of every column, and the set of the matrix's distinct keys.
// Plain linear probing over a power-of-two table. ~0 marks an empty slot: no
// row key is ~0, since its u field holds at most 2^20 - 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fvcross {

inline constexpr std::uint64_t NO_KEY = ~std::uint64_t{0};

// Spreads the bits of a key: the keys of one matrix differ mostly in their
// low bits (u, z) and in the top byte.
inline std::uint64_t mix_key(std::uint64_t key) {
    key ^= key >> 33;
    key *= 0xff51afd7ed558ccdULL;
    key ^= key >> 33;
    return key;
}

// The row number of each of a fixed list of keys.
class RowIndex {
public:
    // rows[i] is row i; the keys must be distinct.
    explicit RowIndex(const std::vector<std::uint64_t>& rows);
    // The row of key, or -1 when it is none of the rows.
    long long find(std::uint64_t key) const {
        for (std::size_t slot = mix_key(key) & mask_;; slot = (slot + 1) & mask_) {
            if (keys_[slot] == key) return static_cast<long long>(rows_[slot]);
            if (keys_[slot] == NO_KEY) return -1;
        }
    }

private:
    std::size_t mask_ = 0;
    std::vector<std::uint64_t> keys_;
    std::vector<std::uint32_t> rows_;
};

// A growing set of keys.
class KeySet {
public:
    KeySet() : keys_(1024, NO_KEY), mask_(1023) {}
    void insert(std::uint64_t key) {
        std::size_t slot = mix_key(key) & mask_;
        for (; keys_[slot] != NO_KEY; slot = (slot + 1) & mask_)
            if (keys_[slot] == key) return;
        keys_[slot] = key;
        // Kept at most half full, so that probes stay short.
        if (++size_ * 2 > keys_.size()) grow();
    }
    bool contains(std::uint64_t key) const {
        for (std::size_t slot = mix_key(key) & mask_;; slot = (slot + 1) & mask_) {
            if (keys_[slot] == key) return true;
            if (keys_[slot] == NO_KEY) return false;
        }
    }
    void insert_all(const KeySet& other) {
        for (std::uint64_t key : other.keys_)
            if (key != NO_KEY) insert(key);
    }
    std::size_t size() const { return size_; }

private:
    void grow();

    std::vector<std::uint64_t> keys_;
    std::size_t mask_;
    std::size_t size_ = 0;
};

}  // namespace fvcross
