// hash_entries: FNV-1a over many (key, value) pairs without one long chain
// of dependent multiplications.
//
// Why the state comes out the same. hash_key_value of one pair is a chain
// of steps z -> (z ^ b) * M over the nonzero bytes b of the pair, M a power
// of the prime (the zero bytes folded into it), the powers adding up to
// P^16 per pair. Write y = z mod 2^8. Since b < 2^8, z ^ b = z + d with
// d = (y ^ b) - y, so a step is z -> (z + d) * M and a pair takes the state
// s to s * P^16 + sum_j d_j R_j, where R_j is the product of the
// multipliers from step j on. Over n pairs:
//
//     s_n = s_0 * Q^n + sum_e c_e Q^(n-1-e),   Q = P^16, c_e = sum_j d_ej R_j.
//
// The d depend only on the low bytes y, and the low byte of the state
// follows its own chain l -> F_e(l) mod 2^8, F_e the steps of pair e. That
// chain is bit-triangular: xor with b and multiplication by an odd M both
// satisfy G(x + 2^i) = G(x) + 2^i (mod 2^(i+1)), so bit i of F_e(l) is bit
// i of l xor bit i of F_e(l mod 2^i). Hence, once bits 0 .. i-1 of every
// l_e are known, t_e = bit i of F_e(l_e mod 2^i) is computed for all pairs
// at once, and bit i of l_(e+1) = bit i of l_e xor t_e is a prefix xor of
// the t from bit i of the incoming state. Eight such rounds give every l_e;
// then the d and the sum above, which is associative: four Horner chains in
// Q^4 instead of one, and no chain through the low bytes.
//
// The pairs of a batch share one pattern of steps: SHORT for keys whose
// bytes 1, 2, 4, 5 are zero and values below 2^8 (u, z below 2^8, small
// primes), WIDE for keys whose bytes 2 and 5 are zero and values below
// 2^16; a zero byte among the pattern's bytes is a step with d = 0. Other
// pairs, and short stretches, go through hash_key_value itself. The batches
// are compiled for AVX2 and taken when the processor has it (and popcnt);
// otherwise every pair goes through hash_key_value.
#include "matrix/fingerprint.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define FV_FINGERPRINT_AVX2 1
#endif

namespace fv {

namespace {
bool batches_allowed = true;
}  // namespace

void allow_fingerprint_batches(bool allowed) { batches_allowed = allowed; }

void hash_entries_one_by_one(std::uint64_t& state, const std::uint64_t* keys, const std::uint32_t* values,
                             std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) hash_key_value(state, keys[i], values[i]);
}

namespace {

// hash_key_value of the pairs with a nonzero value, eight values at a time;
// the nonzero ones found from a mask, not by a branch per value that the
// processor cannot predict.
void hash_nonzero_one_by_one(std::uint64_t& state, const std::uint64_t* keys, const std::uint8_t* values,
                             std::size_t length) {
    std::size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, values + i, 8);
        constexpr std::uint64_t LOW7 = 0x7f7f7f7f7f7f7f7fULL;
        std::uint64_t nonzero = (((w & LOW7) + LOW7) | w) & ~LOW7;
        while (nonzero != 0) {
            const std::size_t t = i + static_cast<std::size_t>(__builtin_ctzll(nonzero) >> 3);
            hash_key_value(state, keys[t], values[t]);
            nonzero &= nonzero - 1;
        }
    }
    for (; i < length; ++i)
        if (values[i] != 0) hash_key_value(state, keys[i], values[i]);
}

}  // namespace

#ifdef FV_FINGERPRINT_AVX2
namespace {

constexpr std::uint64_t prime_power(unsigned exponent) {
    std::uint64_t r = 1;
    for (unsigned k = 0; k < exponent; ++k) r *= FNV_PRIME;
    return r;
}

// Pairs of one batch: a multiple of 32, the pairs one bit mask holds.
constexpr std::size_t BATCH = 256;
// Fewer pairs than this go one by one: the eight rounds cost as much.
constexpr std::size_t LEAST_BATCH = 24;

constexpr std::uint64_t Q = prime_power(16);

struct QPowers {
    std::uint64_t q[BATCH + 1] = {};
    constexpr QPowers() {
        q[0] = 1;
        for (std::size_t k = 1; k <= BATCH; ++k) q[k] = q[k - 1] * Q;
    }
};
constexpr QPowers Q_POWERS;

// The steps of a pair: which byte of the 16 (key bytes 0-7, value bytes
// 8-15) is xored in, and the power of the prime that follows it.
struct Pattern {
    std::size_t steps;
    std::array<unsigned, 8> byte;
    std::array<unsigned, 8> exponent;
    std::uint64_t zero_key_bytes;  // the pairs that fit: these bits of the key zero,
    unsigned value_bits;           // the value below 2^value_bits
};
constexpr Pattern SHORT{5, {0, 3, 6, 7, 8}, {3, 3, 1, 1, 8}, 0x0000ffff00ffff00ULL, 8};
constexpr Pattern WIDE{8, {0, 1, 3, 4, 6, 7, 8, 9}, {1, 2, 1, 2, 1, 1, 1, 7}, 0x0000ff0000ff0000ULL, 16};

bool fits_wide(std::uint64_t key, std::uint32_t value) {
    return (key & WIDE.zero_key_bytes) == 0 && (value >> WIDE.value_bits) == 0;
}

// The given byte of the pair in the low byte, the next ones above it: only
// the low byte of a lane counts.
std::uint16_t pattern_byte(std::uint64_t key, std::uint32_t value, unsigned byte) {
    return byte < 8 ? static_cast<std::uint16_t>(key >> (8 * byte)) : static_cast<std::uint16_t>(value >> (8 * (byte - 8)));
}

// Pairs given as two arrays.
struct Arrays {
    const std::uint64_t* keys;
    const std::uint32_t* values;
    std::uint64_t key(std::size_t e) const { return keys[e]; }
    std::uint32_t value(std::size_t e) const { return values[e]; }
    Arrays from(std::size_t e) const { return {keys + e, values + e}; }
};

// Pairs given as places in one array of keys, and their values.
struct Indexed {
    const std::uint64_t* keys;
    const std::uint32_t* index;
    const std::uint32_t* values;
    std::uint64_t key(std::size_t e) const { return keys[index[e]]; }
    std::uint32_t value(std::size_t e) const { return values[e]; }
    Indexed from(std::size_t e) const { return {keys, index + e, values + e}; }
};

// Inclusive prefix xor of the bits of x, lowest first.
inline std::uint32_t prefix_xor(std::uint32_t x) {
    x ^= x << 1;
    x ^= x << 2;
    x ^= x << 4;
    x ^= x << 8;
    x ^= x << 16;
    return x;
}

// Moves state on over the pairs 0 .. n-1 (1 <= n <= BATCH) if they all fit
// P; otherwise leaves it and returns false.
template <const Pattern& P, class Pairs>
__attribute__((target("avx2"))) bool hash_batch(std::uint64_t& state, const Pairs& pairs, std::size_t n) {
    constexpr std::size_t S = P.steps;
    const std::size_t padded = (n + 31) / 32 * 32;
    // One 16-bit lane per pair: the byte of each step, and the low byte of
    // the state before the pair, bit by bit. Only the low byte of a lane
    // matters: the low byte of a 16-bit product depends on the low bytes
    // of its factors only.
    alignas(32) std::uint16_t bytes[S][BATCH];
    alignas(32) std::uint16_t low[BATCH];
    std::uint64_t misfit = 0;
    for (std::size_t e = 0; e < n; ++e) {
        const std::uint64_t key = pairs.key(e);
        const std::uint32_t value = pairs.value(e);
        misfit |= (key & P.zero_key_bytes) | (value >> P.value_bits);
        for (std::size_t j = 0; j < S; ++j)
            bytes[j][e] = pattern_byte(key, value, P.byte[j]);
    }
    if (misfit != 0) return false;
    for (std::size_t e = n; e < padded; ++e)
        for (std::size_t j = 0; j < S; ++j) bytes[j][e] = 0;
    for (std::size_t e = 0; e < padded; ++e) low[e] = 0;

    __m256i multiplier[S];
    for (std::size_t j = 0; j < S; ++j)
        multiplier[j] = _mm256_set1_epi16(static_cast<short>(prime_power(P.exponent[j]) & 0xffffu));
    const __m256i lane_bit = _mm256_setr_epi16(1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192,
                                               16384, static_cast<short>(-32768));

    for (unsigned bit = 0; bit < 8; ++bit) {
        std::uint32_t carry = (state >> bit) & 1u ? ~0u : 0u;
        const __m256i set_bit = _mm256_set1_epi16(static_cast<short>(1u << bit));
        for (std::size_t w = 0; w < padded; w += 32) {
            __m256i y0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(low + w));
            __m256i y1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(low + w + 16));
            for (std::size_t j = 0; j < S; ++j) {
                const __m256i b0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(bytes[j] + w));
                const __m256i b1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(bytes[j] + w + 16));
                y0 = _mm256_mullo_epi16(_mm256_xor_si256(y0, b0), multiplier[j]);
                y1 = _mm256_mullo_epi16(_mm256_xor_si256(y1, b1), multiplier[j]);
            }
            // Bit `bit` of each lane as 0 or -1, packed to one byte per pair in order.
            const __m256i t0 = _mm256_srai_epi16(_mm256_slli_epi16(y0, static_cast<int>(15 - bit)), 15);
            const __m256i t1 = _mm256_srai_epi16(_mm256_slli_epi16(y1, static_cast<int>(15 - bit)), 15);
            const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi16(t0, t1), 0xd8);
            const std::uint32_t t = static_cast<std::uint32_t>(_mm256_movemask_epi8(packed));
            const std::uint32_t inclusive = prefix_xor(t);
            const std::uint32_t l = (inclusive ^ t) ^ carry;  // bit `bit` of l_e, e in the word
            carry ^= (inclusive >> 31) != 0 ? ~0u : 0u;
            const __m256i m0 = _mm256_set1_epi16(static_cast<short>(l & 0xffffu));
            const __m256i m1 = _mm256_set1_epi16(static_cast<short>(l >> 16));
            const __m256i s0 = _mm256_and_si256(_mm256_cmpeq_epi16(_mm256_and_si256(m0, lane_bit), lane_bit), set_bit);
            const __m256i s1 = _mm256_and_si256(_mm256_cmpeq_epi16(_mm256_and_si256(m1, lane_bit), lane_bit), set_bit);
            __m256i* to = reinterpret_cast<__m256i*>(low + w);
            _mm256_store_si256(to, _mm256_or_si256(_mm256_load_si256(to), s0));
            _mm256_store_si256(to + 1, _mm256_or_si256(_mm256_load_si256(to + 1), s1));
        }
    }

    // The d of every step, from the low bytes now known, as d + 256 (1 ..
    // 511), stored lead places on: the pairs are taken as if preceded by
    // pairs with every d zero, up to a multiple of eight.
    const std::size_t lead = (8 - n % 8) % 8;
    alignas(32) std::uint16_t d[S][BATCH + 8];
    const __m256i byte_mask = _mm256_set1_epi16(0xff);
    const __m256i bias = _mm256_set1_epi16(256);
    for (std::size_t j = 0; j < S; ++j)
        for (std::size_t k = 0; k < 8; ++k) d[j][k] = 256;
    for (std::size_t v = 0; v < padded; v += 16) {
        __m256i y = _mm256_load_si256(reinterpret_cast<const __m256i*>(low + v));
        for (std::size_t j = 0; j < S; ++j) {
            const __m256i x = _mm256_xor_si256(y, _mm256_load_si256(reinterpret_cast<const __m256i*>(bytes[j] + v)));
            const __m256i dj = _mm256_sub_epi16(_mm256_and_si256(x, byte_mask), _mm256_and_si256(y, byte_mask));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d[j] + v + lead), _mm256_add_epi16(dj, bias));
            y = _mm256_mullo_epi16(x, multiplier[j]);
        }
    }

    // c_e = sum_j d_ej R_j for eight pairs at a time in 32-bit lanes: with
    // R_j = r0 + r1 2^20 + r2 2^40 (r0, r1 below 2^20), the sums of
    // (d + 256) r0 and (d + 256) r1 over at most eight steps stay below 2^32
    // (8 * 511 * 2^20), and of (d + 256) r2 only the low 24 bits count. The
    // 256 R_j are taken off once per pair. Then sum_e c_e Q^(n-1-e) as four
    // Horner chains in Q^4 instead of one.
    __m256i r0[S], r1[S], r2[S];
    std::uint64_t offset = 0;
    {
        std::uint64_t r = 1;
        for (std::size_t j = S; j-- > 0;) {
            r *= prime_power(P.exponent[j]);
            r0[j] = _mm256_set1_epi32(static_cast<int>(r & 0xfffffu));
            r1[j] = _mm256_set1_epi32(static_cast<int>((r >> 20) & 0xfffffu));
            r2[j] = _mm256_set1_epi32(static_cast<int>(r >> 40));
            offset += 256 * r;
        }
    }
    const __m256i minus_offset = _mm256_set1_epi64x(static_cast<long long>(0 - offset));
    const std::uint64_t q4 = Q_POWERS.q[4];
    const __m256i q4_low = _mm256_set1_epi64x(static_cast<long long>(q4));
    const __m256i q4_high = _mm256_set1_epi64x(static_cast<long long>(q4 >> 32));
    __m256i chains = _mm256_setzero_si256();
    for (std::size_t k = 0; k < n + lead; k += 8) {
        __m256i t0 = _mm256_setzero_si256(), t1 = t0, t2 = t0;
        for (std::size_t j = 0; j < S; ++j) {
            const __m256i dj = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(d[j] + k)));
            t0 = _mm256_add_epi32(t0, _mm256_mullo_epi32(dj, r0[j]));
            t1 = _mm256_add_epi32(t1, _mm256_mullo_epi32(dj, r1[j]));
            t2 = _mm256_add_epi32(t2, _mm256_mullo_epi32(dj, r2[j]));
        }
        for (int half = 0; half < 2; ++half) {
            const __m128i h0 = half == 0 ? _mm256_castsi256_si128(t0) : _mm256_extracti128_si256(t0, 1);
            const __m128i h1 = half == 0 ? _mm256_castsi256_si128(t1) : _mm256_extracti128_si256(t1, 1);
            const __m128i h2 = half == 0 ? _mm256_castsi256_si128(t2) : _mm256_extracti128_si256(t2, 1);
            const __m256i c = _mm256_add_epi64(
                _mm256_add_epi64(_mm256_cvtepu32_epi64(h0), minus_offset),
                _mm256_add_epi64(_mm256_slli_epi64(_mm256_cvtepu32_epi64(h1), 20),
                                 _mm256_slli_epi64(_mm256_cvtepu32_epi64(h2), 40)));
            // chains = chains * Q^4 + c, lane by lane.
            const __m256i cross = _mm256_add_epi64(_mm256_mul_epu32(chains, q4_high),
                                                   _mm256_mul_epu32(_mm256_srli_epi64(chains, 32), q4_low));
            chains = _mm256_add_epi64(
                _mm256_add_epi64(_mm256_mul_epu32(chains, q4_low), _mm256_slli_epi64(cross, 32)), c);
        }
    }
    alignas(32) std::uint64_t a[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(a), chains);
    state = state * Q_POWERS.q[n] + a[0] * Q_POWERS.q[3] + a[1] * Q_POWERS.q[2] + a[2] * Q + a[3];
    return true;
}

bool has_avx2() {
    static const bool present = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
    return present && batches_allowed;
}


// Pairs one by one.
template <class Pairs>
void hash_one_by_one(std::uint64_t& state, const Pairs& pairs, std::size_t n) {
    for (std::size_t e = 0; e < n; ++e) hash_key_value(state, pairs.key(e), pairs.value(e));
}

// Every pair in batches where they fit a pattern.
template <class Pairs>
void hash_pairs(std::uint64_t& state, const Pairs& pairs, std::size_t n) {
    std::size_t i = 0;
    while (i < n) {
        const std::size_t span = std::min(BATCH, n - i);
        if (span >= LEAST_BATCH &&
            (hash_batch<SHORT>(state, pairs.from(i), span) || hash_batch<WIDE>(state, pairs.from(i), span))) {
            i += span;
            continue;
        }
        // A short stretch, or one with a pair that fits neither pattern:
        // the pairs before that one.
        std::size_t end = i;
        while (end < i + span && fits_wide(pairs.key(end), pairs.value(end))) ++end;
        if (end - i >= LEAST_BATCH) {
            hash_batch<WIDE>(state, pairs.from(i), end - i);
        } else {
            hash_one_by_one(state, pairs.from(i), end - i);
        }
        // The pair that fits neither, if that is what ended the stretch.
        if (end < i + span) hash_one_by_one(state, pairs.from(end), 1), ++end;
        i = end;
    }
}

// The places of the set bits of each byte value, lowest first.
struct SetBits {
    std::uint64_t places[256] = {};
    constexpr SetBits() {
        for (unsigned m = 0; m < 256; ++m) {
            unsigned k = 0;
            for (unsigned b = 0; b < 8; ++b)
                if ((m >> b) & 1u) places[m] |= static_cast<std::uint64_t>(b) << (8 * k++);
        }
    }
};
constexpr SetBits SET_BITS;

}  // namespace

void hash_entries(std::uint64_t& state, const std::uint64_t* keys, const std::uint32_t* values, std::size_t n) {
    if (!has_avx2()) {
        hash_entries_one_by_one(state, keys, values, n);
        return;
    }
    hash_pairs(state, Arrays{keys, values}, n);
}

void NonzeroHasher::flush() {
    hash_pairs(state_, Indexed{keys_, index_, values_}, count_);
    count_ = 0;
}

void NonzeroHasher::add_run(std::size_t first, const std::uint8_t* values, std::size_t length) {
    if (!has_avx2()) {
        hash_nonzero_one_by_one(state_, keys_ + first, values, length);
        return;
    }
    add_run_gathered(first, values, length);
}

__attribute__((target("avx2,popcnt"))) void NonzeroHasher::add_run_gathered(std::size_t first,
                                                                           const std::uint8_t* values,
                                                                           std::size_t length) {
    // Sixteen values at a time: the places of the nonzero ones from a table
    // by the mask of each half, written whole, the count moved on by as
    // many as there are.
    std::size_t i = 0;
    const __m128i zero = _mm_setzero_si128();
    const __m128i eight = _mm_set1_epi8(8);
    for (; i + 16 <= length; i += 16) {
        if (count_ + 16 > CAPACITY) flush();
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + i));
        const unsigned mask = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero))) & 0xffffu;
        const unsigned halves[2] = {mask & 0xffu, mask >> 8};
        for (unsigned h = 0; h < 2; ++h) {
            __m128i places = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(SET_BITS.places + halves[h]));
            if (h == 1) places = _mm_add_epi8(places, eight);
            const __m256i index = _mm256_add_epi32(_mm256_cvtepu8_epi32(places),
                                                   _mm256_set1_epi32(static_cast<int>(first + i)));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(index_ + count_), index);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(values_ + count_),
                                _mm256_cvtepu8_epi32(_mm_shuffle_epi8(v, places)));
            count_ += static_cast<std::size_t>(__builtin_popcount(halves[h]));
        }
    }
    for (; i < length; ++i) {
        if (values[i] == 0) continue;
        if (count_ == CAPACITY) flush();
        index_[count_] = static_cast<std::uint32_t>(first + i);
        values_[count_] = values[i];
        ++count_;
    }
}

void NonzeroHasher::finish() {
    if (count_ != 0) flush();
}
#else
void hash_entries(std::uint64_t& state, const std::uint64_t* keys, const std::uint32_t* values, std::size_t n) {
    hash_entries_one_by_one(state, keys, values, n);
}

void NonzeroHasher::flush() {}

void NonzeroHasher::add_run(std::size_t first, const std::uint8_t* values, std::size_t length) {
    hash_nonzero_one_by_one(state_, keys_ + first, values, length);
}

void NonzeroHasher::finish() {}
#endif

}  // namespace fv
