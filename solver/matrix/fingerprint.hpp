// The three deterministic fingerprints that certificates record: FNV-1a over
// the bytes of 64-bit words, least significant byte first, from one seed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fv {

// Seed of every fingerprint.
inline constexpr std::uint64_t FINGERPRINT_SEED = 0x14650fb0739d0383ULL;
// The 64-bit FNV prime.
inline constexpr std::uint64_t FNV_PRIME = 0x100000001b3ULL;

// One FNV-1a step per byte of value, least significant byte first.
inline void hash_u64(std::uint64_t& state, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) {
        state ^= (value >> (8 * i)) & 0xffu;
        state *= FNV_PRIME;
    }
}

namespace detail {
inline constexpr std::uint64_t FNV_PRIME_2 = FNV_PRIME * FNV_PRIME;
inline constexpr std::uint64_t FNV_PRIME_3 = FNV_PRIME_2 * FNV_PRIME;
inline constexpr std::uint64_t FNV_PRIME_6 = FNV_PRIME_2 * FNV_PRIME_2 * FNV_PRIME_2;
inline constexpr std::uint64_t FNV_PRIME_7 = FNV_PRIME_6 * FNV_PRIME;
inline constexpr std::uint64_t FNV_PRIME_8 = FNV_PRIME_7 * FNV_PRIME;
}  // namespace detail

// hash_u64 of a row key, then of its value, as one call. FNV-1a turns a zero
// byte into a plain multiplication by the prime, so runs of zero bytes fold
// into one multiplication by a power of it: the same state with fewer steps
// in the chain. Keys from polynomials have u and z below 2^16, so bytes 2 and
// 5 are zero, and values below 2^16 have six zero bytes.
inline void hash_key_value(std::uint64_t& state, std::uint64_t key, std::uint64_t value) {
    if ((key & 0x0000ff0000ff0000ULL) != 0 || value > 0xffffu) {
        hash_u64(state, key);
        hash_u64(state, value);
        return;
    }
    std::uint64_t s = state;
    // The second bytes of u and z are zero for u, z < 256, most keys.
    if ((key & 0x000000ff0000ff00ULL) == 0) {
        s = (s ^ (key & 0xffu)) * detail::FNV_PRIME_3;
        s = (s ^ ((key >> 24) & 0xffu)) * detail::FNV_PRIME_3;
    } else {
        s = (s ^ (key & 0xffu)) * FNV_PRIME;
        s = (s ^ ((key >> 8) & 0xffu)) * detail::FNV_PRIME_2;
        s = (s ^ ((key >> 24) & 0xffu)) * FNV_PRIME;
        s = (s ^ ((key >> 32) & 0xffu)) * detail::FNV_PRIME_2;
    }
    s = (s ^ ((key >> 48) & 0xffu)) * FNV_PRIME;
    s = (s ^ (key >> 56)) * FNV_PRIME;
    if (value <= 0xffu) {
        s = (s ^ value) * detail::FNV_PRIME_8;
    } else {
        s = (s ^ (value & 0xffu)) * FNV_PRIME;
        s = (s ^ (value >> 8)) * detail::FNV_PRIME_7;
    }
    state = s;
}

// hash_key_value of (keys[i], values[i]) for i = 0 .. n-1 in turn, the same
// state, in batches that are not one dependent chain of multiplications.
void hash_entries(std::uint64_t& state, const std::uint64_t* keys, const std::uint32_t* values, std::size_t n);
// Whether hash_entries and NonzeroHasher may use the batches where the
// processor can (the default); for tests of the pair-by-pair path. Not to be
// called while anything is hashed.
void allow_fingerprint_batches(bool allowed);
// The same as a loop of hash_key_value, whatever the processor has; the
// reference the batches are tested against.
void hash_entries_one_by_one(std::uint64_t& state, const std::uint64_t* keys, const std::uint32_t* values,
                             std::size_t n);

// hash_key_value of (keys[i], values[i]) for every i with values[i] != 0, in
// increasing i, over runs of places given in increasing order; gathered and
// hashed in batches like hash_entries. The state is final after finish().
class NonzeroHasher {
public:
    NonzeroHasher(std::uint64_t& state, const std::uint64_t* keys) : state_(state), keys_(keys) {}
    NonzeroHasher(const NonzeroHasher&) = delete;
    NonzeroHasher& operator=(const NonzeroHasher&) = delete;

    // The places first .. first + length - 1, values[0 .. length - 1] theirs.
    void add_run(std::size_t first, const std::uint8_t* values, std::size_t length);
    void finish();

private:
    static constexpr std::size_t CAPACITY = 512;

    void flush();
    void add_run_gathered(std::size_t first, const std::uint8_t* values, std::size_t length);

    std::uint64_t& state_;
    const std::uint64_t* keys_;
    std::size_t count_ = 0;
    // Whole vectors are written past the count: 16 places of room.
    std::uint32_t index_[CAPACITY + 16];
    std::uint32_t values_[CAPACITY + 16];
};

// The pivot fingerprint after one more pivot row: one step over the whole word.
inline std::uint64_t next_pivot_hash(std::uint64_t state, std::uint64_t row) { return (state ^ row) * FNV_PRIME; }

// Fingerprints over a sequence of sparse columns hash each column as its
// label, its entry count, then hash_key_value of each (key, value) in
// ascending key order. The matrix fingerprint labels the columns by their
// index from 0, the echelon fingerprint labels each stored pivot column by
// its pivot row.
inline void hash_column_head(std::uint64_t& state, std::uint64_t label, std::uint64_t entries) {
    hash_u64(state, label);
    hash_u64(state, entries);
}

// A whole column given as a range of (key, value) pairs in ascending key order.
template <class Column>
void hash_column(std::uint64_t& state, std::uint64_t label, const Column& column) {
    hash_column_head(state, label, column.size());
    for (const auto& [key, value] : column) hash_key_value(state, key, static_cast<std::uint64_t>(value));
}

}  // namespace fv
