// The three deterministic fingerprints that certificates record: FNV-1a over
// the bytes of 64-bit words, least significant byte first, from one seed.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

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

// A stretch of one fingerprint chain: pairs to go through hash_key_value in
// the order added, kept in the form ChainFold works on (eight step bytes and
// the low byte of the state per pair, about ten bytes a pair), so that
// stretches of one chain are folded on several threads at once.
class ChainSegment {
public:
    void add(std::uint64_t key, std::uint32_t value);
    void add_entries(const std::uint64_t* keys, const std::uint32_t* values, std::size_t n);
    // The pairs (keys[i], values[i]) with values[i] != 0, in increasing i.
    void add_nonzero(const std::uint64_t* keys, const std::uint8_t* values, std::size_t length);
    std::size_t size() const { return size_; }
    // Empties it, keeping its room for the next pairs.
    void clear();
    // Bytes it holds.
    std::size_t bytes() const;

private:
    friend class ChainFold;
    // 32 pairs: their step bytes in bytes_, their low bytes in low_.
    struct Block {
        std::uint32_t misfit = 0;  // pairs with a byte outside the eight steps, hashed apart
        std::uint32_t t = 0;       // the bits of the round being folded
        bool narrow = true;        // every other pair has the fewer steps of small keys and values
    };
    struct Misfit {
        std::size_t place;
        std::uint64_t key;
        std::uint32_t value;
    };
    // Room for `more` pairs past size_.
    void grow(std::size_t more);
    // Pairs 0 .. n-1 of pairs: whole blocks at once where they start one,
    // the others held until their block is full or the segment is sealed.
    template <class Pairs>
    void add_pairs(const Pairs& pairs, std::size_t n);
    // Writes the pairs held into their block: before the first step of the
    // fold, after the last pair added.
    void seal();
    // Pairs from place on, as many as go into its block, at most n; their count.
    template <class Pairs>
    std::size_t fill_block(std::size_t place, const Pairs& pairs, std::size_t n);
    // The lanes of a block that hold pairs.
    std::uint32_t lanes(std::size_t block) const;
    // Steps from .. to - 1 (0 <= from < to <= 9) of the fold in one pass
    // over the pairs. Step i < 8 sets bit i - 1 of every low byte from that
    // bit of the incoming one (for i > 0), then runs round i; step 8 sets
    // bit 7 and gives C in sum. carry: the bits of the incoming low byte,
    // of which the steps i > 0 of the range read bit i - 1. The parities of
    // the rounds run, bit i for round i.
    std::uint8_t steps(unsigned from, unsigned to, std::uint8_t carry, std::uint64_t& sum);
    // The same with vectors, chunk by chunk of blocks, every step of a
    // chunk while it is in L1.
    std::uint8_t steps_vectors(unsigned from, unsigned to, std::uint8_t carry, std::uint64_t& sum);
    // Step `phase` (< 9) of the K blocks from `first` on: carry, bit phase - 1
    // of the low byte before them, moved on past them; set_bit: that bit in
    // every byte; parity takes the xor of their t. tail: the lanes of
    // the last block that hold pairs.
    template <std::size_t K, class Vector>
    void round_group(std::size_t first, unsigned phase, std::uint32_t& carry, Vector set_bit, std::uint32_t tail,
                     std::uint32_t& parity);
    // One step over the whole segment, pair by pair: round `phase` and its
    // parity, or (phase 8) bit 7 only.
    bool round(unsigned phase, bool carry);
    // The part of C that the pairs kept whole give, and the lanes past the
    // last pair taken off: C from the blocks' part.
    std::uint64_t finish_sum(std::uint64_t kept) const;

    std::size_t size_ = 0;
    std::vector<Block> blocks_;
    std::unique_ptr<std::uint8_t[]> bytes_;  // per block, step by step, 32 each
    std::size_t bytes_room_ = 0;             // the blocks bytes_ has room for
    std::vector<std::uint8_t> low_;          // per pair, the bits of its state's low byte known so far
    std::vector<Misfit> misfits_;            // in increasing place
    // The pairs of the last block not yet written into it, held_ of them,
    // places size_ - held_ .. size_ - 1 (the block starts at the first).
    std::size_t held_ = 0;
    std::uint64_t held_keys_[32] = {};
    std::uint32_t held_values_[32] = {};
};

// One fingerprint chain folded from its segments by any number of threads
// at once: the state after every pair of every segment in the order of the
// segments, the same as hash_key_value of each pair in turn. The low byte
// of the state is a chain of its own that is bit-triangular (the argument
// in fingerprint.cpp), so each segment computes bit i of its pairs' low
// bytes once it knows bit i of its incoming one, which is bit i of the
// starting state xor the parities of the earlier segments' bits: eight
// rounds with a short serial step between them instead of one chain through
// the pairs. A segment then gives s -> s * Q^n + C with Q = P^16, and the
// segments combine in order.
class ChainFold {
public:
    explicit ChainFold(std::uint64_t state);
    ChainFold(const ChainFold&) = delete;
    ChainFold& operator=(const ChainFold&) = delete;

    // Gives the next place in the chain to a segment still to come.
    std::size_t open();
    // The segment of a place from open(); from then on, threads in work()
    // fold it. Each place is given one segment.
    void submit(std::size_t place, ChainSegment segment);
    // submit(), then the segment's steps on this thread as far as they can
    // go: its bytes are in this thread's caches.
    void submit_and_work(std::size_t place, ChainSegment segment);
    // open() and submit() in one.
    std::size_t append(ChainSegment segment);
    // An empty segment, with the room of one already folded where there is
    // one: fresh memory costs a page fault per page.
    ChainSegment spare();
    // Runs the earliest segment that can go on and that no other thread
    // runs, as far as it can go; whether there was one. Safe on any number
    // of threads at once.
    bool work();
    // Starts the chain over from state, as a new one; only once every place
    // opened is folded (error otherwise). Keeps the spare segments.
    void restart(std::uint64_t state);
    // Whether every place opened is folded.
    bool idle() const;
    // Whether a submitted segment may wait to be folded; without the lock,
    // for threads that look often.
    bool has_work() const { return pending_.load(std::memory_order_relaxed) != 0; }
    // Bytes of the segments it holds (submitted and not yet folded, and spare).
    std::size_t held_bytes() const;
    // Places opened and places whose segments are folded into state().
    std::size_t opened() const;
    std::size_t folded() const;
    // The state after the segments of places 0 .. folded() - 1.
    std::uint64_t state() const;

private:
    struct Entry {
        std::unique_ptr<ChainSegment> segment;  // null until submitted and once folded
        unsigned phase = 0;                     // the next of its nine steps: eight rounds, then the sum
        bool claimed = false;                   // a thread is running it
        std::uint8_t parity = 0;                // bit i: parity of round i, once phase > i
        std::uint8_t carry = 0;                 // bit i: bit i of its incoming low byte, once known
        std::uint8_t known = 0;                 // the carry bits known
        std::uint64_t sum = 0;                  // C once the sum is done
        std::size_t size = 0;
    };
    bool runnable(const Entry& entry) const;
    // Runs the steps of a runnable place as far as they go; the lock held
    // at the start and, unless the segment is done, at the end.
    void run(std::unique_lock<std::mutex>& hold, std::size_t place);
    void advance_carries(unsigned bit);
    void advance_state();

    mutable std::mutex lock_;
    std::uint64_t state_;  // after the places before folded_
    std::size_t folded_ = 0;
    std::vector<Entry> entries_;                         // by place
    std::vector<std::unique_ptr<ChainSegment>> spares_;  // folded, emptied
    std::size_t held_ = 0;                               // bytes of the segments held
    std::atomic<std::size_t> pending_{0};                // segments submitted and not folded
    // Per bit: the first place whose carry of that bit is known but whose
    // parity is not yet taken into the next one's.
    std::size_t carried_[8] = {};
    std::uint8_t running_;  // bit i: the carry of bit i of place carried_[i]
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
