// Where the terms of a cached list are, without their values: one run per z
// exponent with a bit per u from its first u on. The first pass of the fast
// engine needs only the row set and each column's first key, so it reads
// these runs, a word per 64 exponents, instead of merging the lists term by
// term, wherever a column's lists share no key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "arith/poly.hpp"

namespace fv {

// The terms of one z exponent of a list: bit i of its words is set when
// u_first + i has a term; u_first and u_last have terms.
struct TermRun {
    std::uint16_t z = 0;
    std::uint16_t u_first = 0;
    std::uint16_t u_last = 0;
    std::uint16_t word_count = 0;  // (u_last - u_first) / 64 + 1, at most 1024
    std::uint32_t word = 0;        // index of its first word
};

// The number of runs of count polynomial keys in ascending (z, u) order;
// adds the number of their words to words.
inline std::size_t count_term_runs(const std::uint32_t* keys, std::size_t count, std::size_t& words) {
    std::size_t runs = 0;
    for (std::size_t i = 0; i < count;) {
        const int z = key_z(keys[i]);
        std::size_t end = i + 1;
        while (end < count && key_z(keys[end]) == z) ++end;
        words += static_cast<std::size_t>(key_u(keys[end - 1]) - key_u(keys[i])) / 64 + 1;
        ++runs;
        i = end;
    }
    return runs;
}

// Writes the runs of count polynomial keys in ascending (z, u) order from
// runs on, their words from words[word] on (zero before; word advances past
// them), as count_term_runs counted them; returns the end of the runs.
inline TermRun* fill_term_runs(const std::uint32_t* keys, std::size_t count, TermRun* runs, std::uint64_t* words,
                               std::size_t& word) {
    for (std::size_t i = 0; i < count;) {
        const int z = key_z(keys[i]);
        const int u_first = key_u(keys[i]);
        std::uint64_t* const bits = words + word;
        // One word is gathered in a register until a key passes it.
        std::size_t end = i;
        unsigned at = 0;
        std::uint64_t gathered = 0;
        for (; end < count && key_z(keys[end]) == z; ++end) {
            const auto bit = static_cast<unsigned>(key_u(keys[end]) - u_first);
            if (bit / 64 != at) {
                bits[at] = gathered;
                gathered = 0;
                at = bit / 64;
            }
            gathered |= std::uint64_t{1} << (bit % 64);
        }
        bits[at] = gathered;
        TermRun& run = *runs++;
        run.z = static_cast<std::uint16_t>(z);
        run.u_first = static_cast<std::uint16_t>(u_first);
        run.u_last = static_cast<std::uint16_t>(key_u(keys[end - 1]));
        run.word_count = static_cast<std::uint16_t>((run.u_last - run.u_first) / 64 + 1);
        run.word = static_cast<std::uint32_t>(word);
        word += run.word_count;
        i = end;
    }
    return runs;
}

// The 64 bits of a run's words from bit offset on (zero past its end).
inline std::uint64_t run_window(const std::uint64_t* words, std::size_t word_count, std::size_t offset) {
    const std::size_t w = offset / 64;
    const unsigned b = offset % 64;
    if (w >= word_count) return 0;
    std::uint64_t bits = words[w] >> b;
    if (b != 0 && w + 1 < word_count) bits |= words[w + 1] << (64 - b);
    return bits;
}

// The low n bits set, n <= 64.
inline std::uint64_t low_bits(std::size_t n) { return n >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1; }

}  // namespace fv
