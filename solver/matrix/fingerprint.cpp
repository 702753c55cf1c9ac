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
// the t from bit i of the incoming state. Eight such rounds give every l_e
// (the first without multiplications: odd multipliers keep bit 0, so t_e is
// the parity of the bytes' bits 0); then the d and the sum above, which is
// sum_(e,j) d_ej R_j Q^(n-1-e): products of the small d with weights fixed
// in advance, taken in 16-bit limbs, and no chain at all.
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
#include <stdexcept>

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
    return byte < 8 ? static_cast<std::uint16_t>(key >> (8 * byte))
                    : static_cast<std::uint16_t>(value >> (8 * (byte - 8)));
}

// Pairs given as two arrays.
struct Arrays {
    const std::uint64_t* keys;
    const std::uint32_t* values;
    std::uint64_t key(std::size_t e) const { return keys[e]; }
    std::uint32_t value(std::size_t e) const { return values[e]; }
    Arrays from(std::size_t e) const { return {keys + e, values + e}; }
    // The keys e .. e+3 and the values e .. e+7.
    __attribute__((always_inline, target("avx2"))) __m256i keys4(std::size_t e) const {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(keys + e));
    }
    __attribute__((always_inline, target("avx2"))) __m256i values8(std::size_t e) const {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + e));
    }
};

// Pairs given as places in one array of keys, and their values.
struct Indexed {
    const std::uint64_t* keys;
    const std::uint32_t* index;
    const std::uint32_t* values;
    std::uint64_t key(std::size_t e) const { return keys[index[e]]; }
    std::uint32_t value(std::size_t e) const { return values[e]; }
    Indexed from(std::size_t e) const { return {keys, index + e, values + e}; }
    __attribute__((always_inline, target("avx2"))) __m256i keys4(std::size_t e) const {
        return _mm256_set_epi64x(static_cast<long long>(keys[index[e + 3]]), static_cast<long long>(keys[index[e + 2]]),
                                 static_cast<long long>(keys[index[e + 1]]), static_cast<long long>(keys[index[e]]));
    }
    __attribute__((always_inline, target("avx2"))) __m256i values8(std::size_t e) const {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + e));
    }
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

// sum_k (the lanes of acc[k] added) 2^(16k) mod 2^64.
inline __attribute__((always_inline, target("avx2"))) std::uint64_t limb_total(const __m256i* acc) {
    std::uint64_t sum = 0;
    for (std::size_t k = 0; k < 4; ++k) {
        const __m256i wide = _mm256_add_epi64(_mm256_cvtepi32_epi64(_mm256_castsi256_si128(acc[k])),
                                              _mm256_cvtepi32_epi64(_mm256_extracti128_si256(acc[k], 1)));
        alignas(32) std::int64_t a[4];
        _mm256_store_si256(reinterpret_cast<__m256i*>(a), wide);
        sum += static_cast<std::uint64_t>(a[0] + a[1] + a[2] + a[3]) << (16 * k);
    }
    return sum;
}

// The weights of the sum for one pattern: W_j[x] = R_j Q^(BATCH-1-x) for x
// below BATCH (0 from there on), R_j the product of the multipliers from
// step j on, as four signed 16-bit limbs: W_j[x] = sum_k limb[j][k][x]
// 2^(16k) mod 2^64, each limb in -2^15 .. 2^15 - 1. Pair e of a batch of n
// is weighed at place BATCH - n + e, that is by R_j Q^(n-1-e).
template <const Pattern& P>
struct SumWeights {
    static constexpr std::size_t PLACES = BATCH + 32;
    alignas(32) std::int16_t limb[P.steps][4][PLACES] = {};
    constexpr SumWeights() {
        std::uint64_t r = 1;
        for (std::size_t j = P.steps; j-- > 0;) {
            r *= prime_power(P.exponent[j]);
            std::uint64_t w = r;  // R_j Q^x
            for (std::size_t x = 0; x < BATCH; ++x, w *= Q) {
                std::uint64_t rest = w;
                for (std::size_t k = 0; k < 4; ++k) {
                    const std::uint64_t low = rest & 0xffffu;
                    const std::int64_t digit = low >= 0x8000u ? static_cast<std::int64_t>(low) - 0x10000
                                                              : static_cast<std::int64_t>(low);
                    limb[j][k][BATCH - 1 - x] = static_cast<std::int16_t>(digit);
                    rest = (rest - static_cast<std::uint64_t>(digit)) >> 16;
                }
            }
        }
    }
};
template <const Pattern& P>
constexpr SumWeights<P> SUM_WEIGHTS;

// The multipliers of the set bits of a round: lane k of the vector for bit
// i is 2^(8 + i - k mod 8), which takes bit k mod 8 of a lane's high byte
// to bit i (mulhi).
struct SetBitMultipliers {
    alignas(32) std::uint16_t m[8][16] = {};
    constexpr SetBitMultipliers() {
        for (unsigned bit = 0; bit < 8; ++bit)
            for (unsigned k = 0; k < 16; ++k) m[bit][k] = static_cast<std::uint16_t>(1u << (8 + bit - k % 8));
    }
};
constexpr SetBitMultipliers SET_BIT_MULTIPLIERS;

// Bit `bit` of the 32 lanes at to flipped where bit e of l is set, lane e
// for pair e: the byte of l that holds a lane's bit put in its high byte,
// moved to bit `bit` by a multiplication.
inline __attribute__((always_inline, target("avx2"))) void flip_bits(std::uint16_t* to, std::uint32_t l,
                                                                     unsigned bit) {
    const __m256i spread0 = _mm256_setr_epi8(-1, 0, -1, 0, -1, 0, -1, 0, -1, 0, -1, 0, -1, 0, -1, 0, -1, 1, -1, 1, -1,
                                             1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1);
    const __m256i spread1 = _mm256_setr_epi8(-1, 2, -1, 2, -1, 2, -1, 2, -1, 2, -1, 2, -1, 2, -1, 2, -1, 3, -1, 3, -1,
                                             3, -1, 3, -1, 3, -1, 3, -1, 3, -1, 3);
    const __m256i multiplier = _mm256_load_si256(reinterpret_cast<const __m256i*>(SET_BIT_MULTIPLIERS.m[bit]));
    const __m256i only = _mm256_set1_epi16(static_cast<short>(1u << bit));
    const __m256i m = _mm256_set1_epi32(static_cast<int>(l));
    const __m256i f0 = _mm256_and_si256(_mm256_mulhi_epu16(_mm256_shuffle_epi8(m, spread0), multiplier), only);
    const __m256i f1 = _mm256_and_si256(_mm256_mulhi_epu16(_mm256_shuffle_epi8(m, spread1), multiplier), only);
    __m256i* at = reinterpret_cast<__m256i*>(to);
    _mm256_store_si256(at, _mm256_xor_si256(_mm256_load_si256(at), f0));
    _mm256_store_si256(at + 1, _mm256_xor_si256(_mm256_load_si256(at + 1), f1));
}

// Bit `bit` of 32 lanes of 16 bits, lane e as bit e.
inline __attribute__((always_inline, target("avx2"))) std::uint32_t lane_bits(__m256i y0, __m256i y1, unsigned bit) {
    // The bit moved to the top of each lane: signed saturation to bytes
    // keeps it as the top bit of the byte.
    const __m128i shift = _mm_cvtsi32_si128(static_cast<int>(15 - bit));
    const __m256i packed = _mm256_packs_epi16(_mm256_sll_epi16(y0, shift), _mm256_sll_epi16(y1, shift));
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_permute4x64_epi64(packed, 0xd8)));
}

// The key steps of a pattern: its first steps, those of key bytes.
constexpr std::size_t key_steps(const Pattern& p) {
    std::size_t k = 0;
    while (k < p.steps && p.byte[k] < 8) ++k;
    return k;
}

// The bytes of the key steps of the two keys of a 128-bit half side by
// side: 16-bit unit j of the half is (byte of step j of its first key, of
// its second key).
template <const Pattern& P>
struct KeyStepShuffle {
    alignas(32) std::int8_t control[32] = {};
    constexpr KeyStepShuffle() {
        for (std::size_t half = 0; half < 2; ++half)
            for (std::size_t j = 0; j < 8; ++j) {
                const bool step = j < key_steps(P);
                control[16 * half + 2 * j] = step ? static_cast<std::int8_t>(P.byte[j]) : -1;
                control[16 * half + 2 * j + 1] = step ? static_cast<std::int8_t>(8 + P.byte[j]) : -1;
            }
    }
};
template <const Pattern& P>
constexpr KeyStepShuffle<P> KEY_STEP_SHUFFLE;

// The step bytes of the pairs e .. e+15 into bytes[j][e ..] and first[e ..],
// each in a 16-bit lane; the bits that rule the pairs out of P or-ed into
// bad. The keys' step bytes are picked side by side in units of two keys,
// the units of one step of the 16 keys gathered by a transpose.
template <const Pattern& P, class Pairs>
inline __attribute__((always_inline, target("avx2"))) void extract16(const Pairs& pairs, std::size_t e,
                                                                     std::uint16_t (*bytes)[BATCH],
                                                                     std::uint16_t* first, __m256i& bad) {
    constexpr std::size_t KS = key_steps(P);
    static_assert(KS >= 2 && KS % 2 == 0 && KS <= 6 && P.steps - KS <= 2);
    const __m256i control = _mm256_load_si256(reinterpret_cast<const __m256i*>(KEY_STEP_SHUFFLE<P>.control));
    const __m256i zero_key = _mm256_set1_epi64x(static_cast<long long>(P.zero_key_bytes));
    __m256i k[4];
    for (std::size_t m = 0; m < 4; ++m) {
        k[m] = pairs.keys4(e + 4 * m);
        bad = _mm256_or_si256(bad, _mm256_and_si256(k[m], zero_key));
        k[m] = _mm256_shuffle_epi8(k[m], control);
    }
    // Units of two keys in key order: within a half, (key set m = 0..3) of
    // the first half's pair then of the second half's.
    const __m256i order =
        _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
    // v holds units j (low 64 bits of each half) and j + 1 (high) of the four key sets.
    const auto two_steps = [&](__m256i v, std::size_t j) __attribute__((always_inline, target("avx2"))) {
        v = _mm256_shuffle_epi8(_mm256_permute4x64_epi64(v, 0xd8), order);
        const __m256i low = _mm256_cvtepu8_epi16(_mm256_castsi256_si128(v));
        _mm256_store_si256(reinterpret_cast<__m256i*>(bytes[j] + e), low);
        if (j == 0) _mm256_store_si256(reinterpret_cast<__m256i*>(first + e), low);
        _mm256_store_si256(reinterpret_cast<__m256i*>(bytes[j + 1] + e),
                           _mm256_cvtepu8_epi16(_mm256_extracti128_si256(v, 1)));
    };
    const __m256i low01 = _mm256_unpacklo_epi16(k[0], k[1]);
    const __m256i low23 = _mm256_unpacklo_epi16(k[2], k[3]);
    two_steps(_mm256_unpacklo_epi32(low01, low23), 0);
    if constexpr (KS > 2) two_steps(_mm256_unpackhi_epi32(low01, low23), 2);
    if constexpr (KS > 4)
        two_steps(_mm256_unpacklo_epi32(_mm256_unpackhi_epi16(k[0], k[1]), _mm256_unpackhi_epi16(k[2], k[3])), 4);
    if constexpr (P.steps > KS) {
        const __m256i v0 = pairs.values8(e);
        const __m256i v1 = pairs.values8(e + 8);
        const __m128i bits = _mm_cvtsi32_si128(static_cast<int>(P.value_bits));
        bad = _mm256_or_si256(bad, _mm256_or_si256(_mm256_srl_epi32(v0, bits), _mm256_srl_epi32(v1, bits)));
        // Below 2^16 where the pairs fit: the saturation changes none of those.
        const __m256i v = _mm256_permute4x64_epi64(_mm256_packus_epi32(v0, v1), 0xd8);
        _mm256_store_si256(reinterpret_cast<__m256i*>(bytes[KS] + e), _mm256_and_si256(v, _mm256_set1_epi16(0xff)));
        if constexpr (P.steps > KS + 1)
            _mm256_store_si256(reinterpret_cast<__m256i*>(bytes[KS + 1] + e), _mm256_srli_epi16(v, 8));
    }
}

// Moves state on over the pairs 0 .. n-1 (1 <= n <= BATCH) if they all fit
// P; otherwise leaves it and returns false.
template <const Pattern& P, class Pairs>
__attribute__((target("avx2"))) bool hash_batch(std::uint64_t& state, const Pairs& pairs, std::size_t n) {
    constexpr std::size_t S = P.steps;
    const std::size_t padded = (n + 31) / 32 * 32;
    // One 16-bit lane per pair: the byte of each step (below 2^8), and in
    // first the byte of the first step xor the bits of the low byte of the
    // state before the pair found so far. The low byte of a 16-bit product
    // depends on the low bytes of its factors only.
    alignas(32) std::uint16_t bytes[S][BATCH];
    alignas(32) std::uint16_t first[BATCH];
    __m256i bad = _mm256_setzero_si256();
    std::size_t e = 0;
    for (; e + 16 <= n; e += 16) extract16<P>(pairs, e, bytes, first, bad);
    std::uint64_t misfit = static_cast<std::uint64_t>(!_mm256_testz_si256(bad, bad));
    for (; e < n; ++e) {
        const std::uint64_t key = pairs.key(e);
        const std::uint32_t value = pairs.value(e);
        misfit |= (key & P.zero_key_bytes) | (value >> P.value_bits);
        for (std::size_t j = 0; j < S; ++j) bytes[j][e] = pattern_byte(key, value, P.byte[j]) & 0xffu;
        first[e] = bytes[0][e];
    }
    if (misfit != 0) return false;
    for (; e < padded; ++e) {
        for (std::size_t j = 0; j < S; ++j) bytes[j][e] = 0;
        first[e] = 0;
    }

    __m256i multiplier[S];
    for (std::size_t j = 0; j < S; ++j)
        multiplier[j] = _mm256_set1_epi16(static_cast<short>(prime_power(P.exponent[j]) & 0xffffu));

    for (unsigned bit = 0; bit < 8; ++bit) {
        std::uint32_t carry = (state >> bit) & 1u ? ~0u : 0u;
        for (std::size_t w = 0; w < padded; w += 32) {
            __m256i y0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(first + w));
            __m256i y1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(first + w + 16));
            if (bit == 0) {
                // Odd multipliers keep bit 0: t is the parity of the bytes' bits 0.
                for (std::size_t j = 1; j < S; ++j) {
                    y0 = _mm256_xor_si256(y0, _mm256_load_si256(reinterpret_cast<const __m256i*>(bytes[j] + w)));
                    y1 = _mm256_xor_si256(y1, _mm256_load_si256(reinterpret_cast<const __m256i*>(bytes[j] + w + 16)));
                }
            } else {
                y0 = _mm256_mullo_epi16(y0, multiplier[0]);
                y1 = _mm256_mullo_epi16(y1, multiplier[0]);
                for (std::size_t j = 1; j < S; ++j) {
                    const __m256i b0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(bytes[j] + w));
                    const __m256i b1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(bytes[j] + w + 16));
                    y0 = _mm256_mullo_epi16(_mm256_xor_si256(y0, b0), multiplier[j]);
                    y1 = _mm256_mullo_epi16(_mm256_xor_si256(y1, b1), multiplier[j]);
                }
            }
            const std::uint32_t t = lane_bits(y0, y1, bit);
            const std::uint32_t inclusive = prefix_xor(t);
            const std::uint32_t l = (inclusive ^ t) ^ carry;  // bit `bit` of l_e, e in the word
            carry ^= (inclusive >> 31) != 0 ? ~0u : 0u;
            flip_bits(first + w, l, bit);
        }
    }

    // c_e = sum_j d_ej R_j with d = (y ^ b) - y from the low bytes y now
    // known, and C = sum_e c_e Q^(n-1-e) = sum_(e,j) d_ej W_j[BATCH - n + e]
    // as 16-bit products of d with the limbs of W, added in pairs (madd).
    // Bound: |d| <= 255 and |limb| <= 2^15, so a madd lane is below
    // 2 * 255 * 2^15 < 2^24 in size; a 32-bit lane adds at most BATCH/16 *
    // S <= 16 * 8 = 128 of them: below 128 * 16711680 < 2^31, exact.
    const SumWeights<P>& weights = SUM_WEIGHTS<P>;
    const std::size_t offset = BATCH - n;
    const __m256i byte_mask = _mm256_set1_epi16(0xff);
    __m256i acc[4] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(),
                      _mm256_setzero_si256()};
    for (std::size_t v = 0; v < padded; v += 16) {
        __m256i x = _mm256_load_si256(reinterpret_cast<const __m256i*>(first + v));
        __m256i y = _mm256_xor_si256(x, _mm256_load_si256(reinterpret_cast<const __m256i*>(bytes[0] + v)));
        for (std::size_t j = 0; j < S; ++j) {
            if (j > 0) x = _mm256_xor_si256(y, _mm256_load_si256(reinterpret_cast<const __m256i*>(bytes[j] + v)));
            const __m256i d = _mm256_sub_epi16(x, y);
            for (std::size_t k = 0; k < 4; ++k)
                acc[k] = _mm256_add_epi32(
                    acc[k], _mm256_madd_epi16(d, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(
                                                     weights.limb[j][k] + offset + v))));
            if (j + 1 < S) y = _mm256_and_si256(_mm256_mullo_epi16(x, multiplier[j]), byte_mask);
        }
    }
    state = state * Q_POWERS.q[n] + limb_total(acc);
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
    // many as there are. The count is kept in a local: the vector stores
    // could otherwise alias the member, a reload after every store.
    std::size_t count = count_;
    std::size_t i = 0;
    const __m128i zero = _mm_setzero_si128();
    const __m128i eight = _mm_set1_epi8(8);
    for (; i + 16 <= length; i += 16) {
        if (count + 16 > CAPACITY) {
            count_ = count;
            flush();
            count = 0;
        }
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + i));
        const unsigned mask = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero))) & 0xffffu;
        const unsigned halves[2] = {mask & 0xffu, mask >> 8};
        for (unsigned h = 0; h < 2; ++h) {
            __m128i places = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(SET_BITS.places + halves[h]));
            if (h == 1) places = _mm_add_epi8(places, eight);
            const __m256i index =
                _mm256_add_epi32(_mm256_cvtepu8_epi32(places), _mm256_set1_epi32(static_cast<int>(first + i)));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(index_ + count), index);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(values_ + count),
                                _mm256_cvtepu8_epi32(_mm_shuffle_epi8(v, places)));
            count += static_cast<std::size_t>(__builtin_popcount(halves[h]));
        }
    }
    for (; i < length; ++i) {
        if (values[i] == 0) continue;
        if (count == CAPACITY) {
            count_ = count;
            flush();
            count = 0;
        }
        index_[count] = static_cast<std::uint32_t>(first + i);
        values_[count] = values[i];
        ++count;
    }
    count_ = count;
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

// ChainFold. A segment's pairs sit in blocks of 32, one bit of a word each.
// Every pair that fits (key bytes 2 and 5 zero, value below 2^16) keeps the
// eight bytes it can have nonzero, step by step, and the low byte of the
// state before it, bit by bit as the rounds find them; the few others
// (column heads with large labels or counts, wide keys) are kept whole and
// computed one by one, their bytes left zero in the block, which makes
// their steps there xor in nothing.
//
// Round i of a segment, with bits 0 .. i-1 of every low byte l_e known:
// t_e = bit i of F_e(l_e mod 2^i) for every pair, and their parity. Once
// bit i of the segment's incoming low byte c is known (bit i of the chain's
// start xor the parities of round i of the segments before), bit i of l_e is
// c xor the xor of t_k over k < e. After eight rounds every l_e is known, and
// the segment's C = sum_e c_e Q^(n-1-e) follows as in hash_batch, with the
// pairs kept whole added one by one: a pair takes s to s * Q + c with c =
// F(l) - l * Q, F its hash_key_value from the state l.
namespace {

constexpr unsigned CHAIN_STEPS = 8;
constexpr std::size_t CHAIN_LANES = 32;
constexpr std::size_t CHAIN_BLOCK_BYTES = CHAIN_STEPS * CHAIN_LANES;
constexpr std::uint64_t CHAIN_Q = detail::FNV_PRIME_8 * detail::FNV_PRIME_8;

// The bytes of a pair that fits, in the order of its steps: key bytes 0, 1,
// 3, 4, 6, 7 and value bytes 0, 1.
constexpr unsigned CHAIN_BYTE[CHAIN_STEPS] = {0, 1, 3, 4, 6, 7, 8, 9};
constexpr std::uint64_t CHAIN_WIDE_ZERO = 0x0000ff0000ff0000ULL;
// Pairs with key bytes 1, 2, 4, 5 zero and a value below 2^8 need five of
// the eight steps.
constexpr std::uint64_t CHAIN_NARROW_ZERO = 0x0000ffff00ffff00ULL;

// Steps of a block: which of the eight kept bytes each xors in, and the
// power of the prime that follows.
struct ChainSteps {
    unsigned count;
    unsigned slot[CHAIN_STEPS];
    unsigned exponent[CHAIN_STEPS];
};
constexpr ChainSteps CHAIN_NARROW{5, {0, 2, 4, 5, 6}, {3, 3, 1, 1, 8}};
constexpr ChainSteps CHAIN_WIDE{8, {0, 1, 2, 3, 4, 5, 6, 7}, {1, 2, 1, 2, 1, 1, 1, 7}};

constexpr std::uint64_t power(std::uint64_t base, std::uint64_t exponent) {
    std::uint64_t r = 1;
    for (; exponent != 0; exponent >>= 1, base *= base)
        if (exponent & 1u) r *= base;
    return r;
}

// Q^-1 mod 2^64 (Q is odd): Newton's iteration doubles the bits right.
constexpr std::uint64_t inverse(std::uint64_t q) {
    std::uint64_t x = q;  // right mod 2^3
    for (int k = 0; k < 5; ++k) x *= 2 - q * x;
    return x;
}
constexpr std::uint64_t CHAIN_Q_INVERSE = inverse(CHAIN_Q);
static_assert(CHAIN_Q * CHAIN_Q_INVERSE == 1);

// The state a pair takes the state `low` to.
std::uint64_t pair_from(std::uint64_t low, std::uint64_t key, std::uint32_t value) {
    hash_key_value(low, key, value);
    return low;
}

inline std::uint32_t chain_prefix_xor(std::uint32_t x) {
    x ^= x << 1;
    x ^= x << 2;
    x ^= x << 4;
    x ^= x << 8;
    x ^= x << 16;
    return x;
}

#ifdef FV_FINGERPRINT_AVX2
bool chain_vectors() { return has_avx2(); }
#endif

// The pair that fits in lane `lane` of a block, from its kept bytes.
void kept_pair(const std::uint8_t* bytes, std::size_t lane, std::uint64_t& key, std::uint32_t& value) {
    key = 0;
    value = 0;
    for (unsigned j = 0; j < CHAIN_STEPS; ++j) {
        const std::uint64_t b = bytes[j * CHAIN_LANES + lane];
        if (CHAIN_BYTE[j] < 8)
            key |= b << (8 * CHAIN_BYTE[j]);
        else
            value |= static_cast<std::uint32_t>(b << (8 * (CHAIN_BYTE[j] - 8)));
    }
}

// The t of round `bit` for the 32 lanes of a block, one by one.
std::uint32_t block_t_one_by_one(const std::uint8_t* bytes, const std::uint8_t* low, unsigned bit) {
    std::uint32_t t = 0;
    for (std::size_t lane = 0; lane < CHAIN_LANES; ++lane) {
        std::uint64_t key;
        std::uint32_t value;
        kept_pair(bytes, lane, key, value);
        t |= static_cast<std::uint32_t>((pair_from(low[lane], key, value) >> bit) & 1u) << lane;
    }
    return t;
}

void set_bits_one_by_one(std::uint8_t* low, std::uint32_t l, unsigned bit) {
    for (std::size_t lane = 0; lane < CHAIN_LANES; ++lane)
        low[lane] = static_cast<std::uint8_t>(low[lane] | (((l >> lane) & 1u) << bit));
}

// sum over the lanes of c_e Q^(31-e) for a block, one by one.
std::uint64_t block_sum_one_by_one(const std::uint8_t* bytes, const std::uint8_t* low) {
    std::uint64_t sum = 0;
    for (std::size_t lane = 0; lane < CHAIN_LANES; ++lane) {
        std::uint64_t key;
        std::uint32_t value;
        kept_pair(bytes, lane, key, value);
        sum = sum * CHAIN_Q + (pair_from(low[lane], key, value) - low[lane] * CHAIN_Q);
    }
    return sum;
}

#ifdef FV_FINGERPRINT_AVX2
template <const ChainSteps& S>
inline __attribute__((always_inline, target("avx2"))) std::uint32_t block_t(const std::uint8_t* bytes,
                                                                            const std::uint8_t* low, unsigned bit) {
    if (bit == 0) {
        // Odd multipliers keep bit 0: t is the parity of the bytes' bits 0.
        __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + S.slot[0] * CHAIN_LANES));
        for (unsigned j = 1; j < S.count; ++j)
            x = _mm256_xor_si256(x, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + S.slot[j] * CHAIN_LANES)));
        return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_slli_epi16(x, 7)));
    }
    // One byte per lane, two lanes to a 16-bit unit: the low byte of a unit's
    // product is that of its low lane's, and the high byte of the product
    // of the unit with its low byte cleared is that of its high lane's.
    const __m256i high_bytes = _mm256_set1_epi16(static_cast<short>(0xff00));
    __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(low));
    for (unsigned j = 0; j < S.count; ++j) {
        const __m256i multiplier = _mm256_set1_epi16(static_cast<short>(prime_power(S.exponent[j]) & 0xffu));
        const __m256i x =
            _mm256_xor_si256(y, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + S.slot[j] * CHAIN_LANES)));
        y = _mm256_blendv_epi8(_mm256_mullo_epi16(x, multiplier),
                               _mm256_mullo_epi16(_mm256_and_si256(x, high_bytes), multiplier), high_bytes);
    }
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_sll_epi16(y, _mm_cvtsi32_si128(static_cast<int>(7 - bit)))));
}

// Bit `bit` of low[lane] set where bit `lane` of l is.
inline __attribute__((always_inline, target("avx2"))) void set_bits(std::uint8_t* low, std::uint32_t l, unsigned bit) {
    const __m256i spread = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 3,
                                            3, 3, 3, 3, 3, 3, 3);
    const __m256i lane_bit = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201ULL));
    __m256i m = _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(l)), spread);
    m = _mm256_cmpeq_epi8(_mm256_and_si256(m, lane_bit), lane_bit);
    m = _mm256_and_si256(m, _mm256_set1_epi8(static_cast<char>(1u << bit)));
    __m256i* to = reinterpret_cast<__m256i*>(low);
    _mm256_storeu_si256(to, _mm256_or_si256(_mm256_loadu_si256(to), m));
}

// Blocks whose sums are taken together: their pairs weighed by place in
// the group, one 64-bit sum per group.
constexpr std::size_t CHAIN_GROUP = 8;
constexpr std::size_t CHAIN_GROUP_LANES = CHAIN_GROUP * CHAIN_LANES;

// hash_batch's weights for a group of blocks of one kind: W_j[p] = R_j
// Q^(CHAIN_GROUP_LANES-1-p) for the places p of the group, R_j the product
// of the multipliers from step j on, as four signed 16-bit limbs.
template <const ChainSteps& S>
struct ChainWeights {
    alignas(32) std::int16_t limb[CHAIN_STEPS][4][CHAIN_GROUP_LANES] = {};
    constexpr ChainWeights() {
        std::uint64_t r = 1;
        for (unsigned j = S.count; j-- > 0;) {
            r *= prime_power(S.exponent[j]);
            std::uint64_t w = r;  // R_j Q^x
            for (std::size_t x = 0; x < CHAIN_GROUP_LANES; ++x, w *= CHAIN_Q) {
                std::uint64_t rest = w;
                for (std::size_t k = 0; k < 4; ++k) {
                    const std::uint64_t low = rest & 0xffffu;
                    const std::int64_t digit = low >= 0x8000u ? static_cast<std::int64_t>(low) - 0x10000
                                                              : static_cast<std::int64_t>(low);
                    limb[j][k][CHAIN_GROUP_LANES - 1 - x] = static_cast<std::int16_t>(digit);
                    rest = (rest - static_cast<std::uint64_t>(digit)) >> 16;
                }
            }
        }
    }
};
template <const ChainSteps& S>
constexpr ChainWeights<S> CHAIN_WEIGHTS;

// Adds the 32 lanes of a block at place `place` of its group into the
// limb sums: d_lj times the limbs of W_j[place + l], in pairs (madd). The
// bounds are hash_batch's: a madd lane is below 2^24 in size, and a 32-bit
// lane of acc takes at most CHAIN_GROUP * 2 * 8 = 128 of them per group.
template <const ChainSteps& S>
inline __attribute__((always_inline, target("avx2"))) void block_sum(__m256i* acc, const std::uint8_t* bytes,
                                                                     const std::uint8_t* low, std::size_t place) {
    const ChainWeights<S>& weights = CHAIN_WEIGHTS<S>;
    const __m256i byte_mask = _mm256_set1_epi16(0xff);
    for (std::size_t v = 0; v < CHAIN_LANES; v += 16) {
        __m256i y = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low + v)));
        for (unsigned j = 0; j < S.count; ++j) {
            const __m256i b = _mm256_cvtepu8_epi16(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + S.slot[j] * CHAIN_LANES + v)));
            const __m256i x = _mm256_xor_si256(y, b);
            const __m256i d = _mm256_sub_epi16(x, y);
            for (std::size_t k = 0; k < 4; ++k)
                acc[k] = _mm256_add_epi32(acc[k], _mm256_madd_epi16(d, _mm256_load_si256(reinterpret_cast<const __m256i*>(
                                                                          weights.limb[j][k] + place + v))));
            if (j + 1 < S.count)
                y = _mm256_and_si256(
                    _mm256_mullo_epi16(x, _mm256_set1_epi16(static_cast<short>(prime_power(S.exponent[j]) & 0xffffu))),
                    byte_mask);
        }
    }
}


#endif

}  // namespace

void ChainSegment::grow(std::size_t more) {
    const std::size_t blocks = (size_ + more + CHAIN_LANES - 1) / CHAIN_LANES;
    if (blocks <= blocks_.size()) return;
    blocks_.resize(blocks);
    bytes_.resize(blocks * CHAIN_BLOCK_BYTES, 0);
    low_.resize(blocks * CHAIN_LANES, 0);
}

namespace {

// Pairs given as two arrays, and as places in an array of keys with their
// values gathered.
struct PairArrays {
    const std::uint64_t* keys;
    const std::uint32_t* values;
    std::uint64_t key(std::size_t k) const { return keys[k]; }
    std::uint32_t value(std::size_t k) const { return values[k]; }
#ifdef FV_FINGERPRINT_AVX2
    __attribute__((target("avx2"))) __m256i keys4(std::size_t k) const {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(keys + k));
    }
    __attribute__((target("avx2"))) __m256i values4(std::size_t k) const {
        return _mm256_cvtepu32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(values + k)));
    }
#endif
};
struct PairPlaces {
    const std::uint64_t* keys;
    const std::uint32_t* index;
    const std::uint32_t* values;
    std::uint64_t key(std::size_t k) const { return keys[index[k]]; }
    std::uint32_t value(std::size_t k) const { return values[k]; }
#ifdef FV_FINGERPRINT_AVX2
    __attribute__((target("avx2"))) __m256i keys4(std::size_t k) const {
        return _mm256_i32gather_epi64(reinterpret_cast<const long long*>(keys),
                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(index + k)), 8);
    }
    __attribute__((target("avx2"))) __m256i values4(std::size_t k) const {
        return _mm256_cvtepu32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(values + k)));
    }
#endif
};

#ifdef FV_FINGERPRINT_AVX2
// The step bytes of 32 pairs written step by step (to[j * 32 + lane]): each
// pair's eight bytes packed into one word, then the 32 x 8 bytes turned
// into 8 x 32, two pairs' bytes at a time. The pairs that do not fit get
// zero bytes; the mask of them is returned, and the bits that rule out the
// narrow steps are or-ed into wide.
template <class Pairs>
__attribute__((target("avx2"))) std::uint32_t transpose_block(const Pairs& pairs, std::uint8_t* to,
                                                              std::uint64_t& wide) {
    const __m256i wide_zero = _mm256_set1_epi64x(static_cast<long long>(CHAIN_WIDE_ZERO));
    const __m256i narrow_zero = _mm256_set1_epi64x(static_cast<long long>(CHAIN_NARROW_ZERO));
    const __m256i bytes01 = _mm256_set1_epi64x(0xffff);
    const __m256i bytes23 = _mm256_set1_epi64x(0xffff0000LL);
    const __m256i bytes45 = _mm256_set1_epi64x(0xffff00000000LL);
    const __m256i zero = _mm256_setzero_si256();
    // Two pairs per 128-bit half: their byte j side by side as the 16-bit unit j.
    const __m256i couple = _mm256_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15, 0, 8, 1, 9, 2, 10, 3,
                                            11, 4, 12, 5, 13, 6, 14, 7, 15);
    __m256i v[8];
    __m256i not_narrow = zero;
    std::uint32_t misfit = 0;
    for (std::size_t m = 0; m < 8; ++m) {
        const __m256i key = pairs.keys4(4 * m);
        const __m256i value = pairs.values4(4 * m);
        const __m256i fits =
            _mm256_cmpeq_epi64(_mm256_or_si256(_mm256_and_si256(key, wide_zero), _mm256_srli_epi64(value, 16)), zero);
        misfit |= static_cast<std::uint32_t>(~_mm256_movemask_pd(_mm256_castsi256_pd(fits)) & 0xf) << (4 * m);
        not_narrow = _mm256_or_si256(
            not_narrow,
            _mm256_and_si256(fits, _mm256_or_si256(_mm256_and_si256(key, narrow_zero), _mm256_srli_epi64(value, 8))));
        __m256i packed = _mm256_or_si256(
            _mm256_or_si256(_mm256_and_si256(key, bytes01), _mm256_and_si256(_mm256_srli_epi64(key, 8), bytes23)),
            _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi64(key, 16), bytes45), _mm256_slli_epi64(value, 48)));
        v[m] = _mm256_shuffle_epi8(_mm256_and_si256(packed, fits), couple);
    }
    // An 8 x 8 transpose of 16-bit units in each half: row m of half h is
    // the couple of pairs 4m + 2h, 4m + 2h + 1; row j of the result holds
    // unit j of every couple of that half.
    __m256i t[8], u[8], r[8];
    for (std::size_t k = 0; k < 4; ++k) {
        t[2 * k] = _mm256_unpacklo_epi16(v[2 * k], v[2 * k + 1]);
        t[2 * k + 1] = _mm256_unpackhi_epi16(v[2 * k], v[2 * k + 1]);
    }
    for (std::size_t k = 0; k < 2; ++k) {
        u[4 * k] = _mm256_unpacklo_epi32(t[4 * k], t[4 * k + 2]);
        u[4 * k + 1] = _mm256_unpackhi_epi32(t[4 * k], t[4 * k + 2]);
        u[4 * k + 2] = _mm256_unpacklo_epi32(t[4 * k + 1], t[4 * k + 3]);
        u[4 * k + 3] = _mm256_unpackhi_epi32(t[4 * k + 1], t[4 * k + 3]);
    }
    for (std::size_t k = 0; k < 4; ++k) {
        r[2 * k] = _mm256_unpacklo_epi64(u[k], u[k + 4]);
        r[2 * k + 1] = _mm256_unpackhi_epi64(u[k], u[k + 4]);
    }
    // The couples of the two halves in turn: pairs 0 .. 31 in order.
    const __m256i interleave = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0, 1, 8, 9, 2, 3,
                                                10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
    for (std::size_t j = 0; j < CHAIN_STEPS; ++j)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + j * CHAIN_LANES),
                            _mm256_shuffle_epi8(_mm256_permute4x64_epi64(r[j], 0xd8), interleave));
    alignas(32) std::uint64_t w[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(w), not_narrow);
    wide |= w[0] | w[1] | w[2] | w[3];
    return misfit;
}
#endif

}  // namespace

// Writes the pairs of one block from place on, the block's flags kept in
// locals: the byte stores could otherwise alias the members.
template <class Pairs>
std::size_t ChainSegment::fill_block(std::size_t place, const Pairs& pairs, std::size_t n) {
    const std::size_t first = place % CHAIN_LANES;
    const std::size_t count = std::min(n, CHAIN_LANES - first);
    std::uint8_t* to = bytes_.data() + place / CHAIN_LANES * CHAIN_BLOCK_BYTES;
    std::uint32_t misfit = 0;
    std::uint64_t wide = 0;
#ifdef FV_FINGERPRINT_AVX2
    if (first == 0 && count == CHAIN_LANES && chain_vectors()) {
        misfit = transpose_block(pairs, to, wide);
        for (std::uint32_t rest = misfit; rest != 0; rest &= rest - 1) {
            const std::size_t k = static_cast<std::size_t>(__builtin_ctz(rest));
            misfits_.push_back({place + k, pairs.key(k), pairs.value(k)});
        }
        Block& block = blocks_[place / CHAIN_LANES];
        block.misfit = misfit;
        block.narrow = wide == 0;
        return count;
    }
#endif
    static_assert(CHAIN_BYTE[0] == 0 && CHAIN_BYTE[1] == 1 && CHAIN_BYTE[2] == 3 && CHAIN_BYTE[3] == 4 &&
                  CHAIN_BYTE[4] == 6 && CHAIN_BYTE[5] == 7 && CHAIN_BYTE[6] == 8 && CHAIN_BYTE[7] == 9);
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t lane = first + k;
        const std::uint64_t key = pairs.key(k);
        const std::uint32_t value = pairs.value(k);
        if (((key & CHAIN_WIDE_ZERO) | (value >> 16)) != 0) {
            misfit |= 1u << lane;
            misfits_.push_back({place + k, key, value});
            continue;
        }
        wide |= (key & CHAIN_NARROW_ZERO) | (value >> 8);
        to[0 * CHAIN_LANES + lane] = static_cast<std::uint8_t>(key);
        to[1 * CHAIN_LANES + lane] = static_cast<std::uint8_t>(key >> 8);
        to[2 * CHAIN_LANES + lane] = static_cast<std::uint8_t>(key >> 24);
        to[3 * CHAIN_LANES + lane] = static_cast<std::uint8_t>(key >> 32);
        to[4 * CHAIN_LANES + lane] = static_cast<std::uint8_t>(key >> 48);
        to[5 * CHAIN_LANES + lane] = static_cast<std::uint8_t>(key >> 56);
        to[6 * CHAIN_LANES + lane] = static_cast<std::uint8_t>(value);
        to[7 * CHAIN_LANES + lane] = static_cast<std::uint8_t>(value >> 8);
    }
    Block& block = blocks_[place / CHAIN_LANES];
    block.misfit |= misfit;
    block.narrow = block.narrow && wide == 0;
    return count;
}

void ChainSegment::clear() {
    blocks_.clear();
    bytes_.clear();
    low_.clear();
    misfits_.clear();
    size_ = 0;
}

void ChainSegment::add(std::uint64_t key, std::uint32_t value) { add_entries(&key, &value, 1); }

void ChainSegment::add_entries(const std::uint64_t* keys, const std::uint32_t* values, std::size_t n) {
    grow(n);
    for (std::size_t done = 0; done < n;) {
        const std::size_t count = fill_block(size_, PairArrays{keys + done, values + done}, n - done);
        size_ += count;
        done += count;
    }
}

namespace {

// The places (from first on) and values of the nonzero values among
// values[0 .. length - 1], length at most 256; their count. Whole vectors
// are written past the count: 16 places of room.
std::size_t gather_nonzero_one_by_one(std::size_t first, const std::uint8_t* values, std::size_t length,
                                      std::uint32_t* index, std::uint32_t* gathered) {
    std::size_t found = 0;
    std::size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, values + i, 8);
        constexpr std::uint64_t LOW7 = 0x7f7f7f7f7f7f7f7fULL;
        std::uint64_t nonzero = (((w & LOW7) + LOW7) | w) & ~LOW7;
        while (nonzero != 0) {
            const std::size_t t = i + static_cast<std::size_t>(__builtin_ctzll(nonzero) >> 3);
            index[found] = static_cast<std::uint32_t>(first + t);
            gathered[found++] = values[t];
            nonzero &= nonzero - 1;
        }
    }
    for (; i < length; ++i)
        if (values[i] != 0) {
            index[found] = static_cast<std::uint32_t>(first + i);
            gathered[found++] = values[i];
        }
    return found;
}

#ifdef FV_FINGERPRINT_AVX2
// The same, sixteen values at a time as in NonzeroHasher.
__attribute__((target("avx2,popcnt"))) std::size_t gather_nonzero(std::size_t first, const std::uint8_t* values,
                                                                  std::size_t length, std::uint32_t* index,
                                                                  std::uint32_t* gathered) {
    std::size_t found = 0;
    std::size_t i = 0;
    const __m128i zero = _mm_setzero_si128();
    const __m128i eight = _mm_set1_epi8(8);
    for (; i + 16 <= length; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + i));
        const unsigned mask = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero))) & 0xffffu;
        const unsigned halves[2] = {mask & 0xffu, mask >> 8};
        for (unsigned h = 0; h < 2; ++h) {
            __m128i places = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(SET_BITS.places + halves[h]));
            if (h == 1) places = _mm_add_epi8(places, eight);
            _mm256_storeu_si256(
                reinterpret_cast<__m256i*>(index + found),
                _mm256_add_epi32(_mm256_cvtepu8_epi32(places), _mm256_set1_epi32(static_cast<int>(first + i))));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(gathered + found),
                                _mm256_cvtepu8_epi32(_mm_shuffle_epi8(v, places)));
            found += static_cast<std::size_t>(__builtin_popcount(halves[h]));
        }
    }
    return found + gather_nonzero_one_by_one(first + i, values + i, length - i, index + found, gathered + found);
}
#endif

}  // namespace

void ChainSegment::add_nonzero(const std::uint64_t* keys, const std::uint8_t* values, std::size_t length) {
    // The nonzero values a stretch at a time, added a whole block at a
    // time where the blocks allow: the pairs short of a block wait at the
    // front for the next stretch, so that a long run goes through the
    // block transposes, not pair by pair.
    constexpr std::size_t STRETCH = 256;
    std::uint32_t index[CHAIN_LANES + STRETCH + 16];
    std::uint32_t gathered[CHAIN_LANES + STRETCH + 16];
    std::size_t kept = 0;  // pairs gathered and not yet added, at the front, fewer than a block
    for (std::size_t from = 0; from < length; from += STRETCH) {
        const std::size_t n = std::min(STRETCH, length - from);
#ifdef FV_FINGERPRINT_AVX2
        const std::size_t found =
            kept + (chain_vectors() ? gather_nonzero(from, values + from, n, index + kept, gathered + kept)
                                    : gather_nonzero_one_by_one(from, values + from, n, index + kept, gathered + kept));
#else
        const std::size_t found =
            kept + gather_nonzero_one_by_one(from, values + from, n, index + kept, gathered + kept);
#endif
        const bool last = from + n == length;
        grow(found);
        std::size_t done = 0;
        while (done < found && (last || size_ % CHAIN_LANES != 0 || found - done >= CHAIN_LANES)) {
            const std::size_t count = fill_block(size_, PairPlaces{keys, index + done, gathered + done}, found - done);
            size_ += count;
            done += count;
        }
        kept = found - done;
        std::memmove(index, index + done, kept * sizeof(std::uint32_t));
        std::memmove(gathered, gathered + done, kept * sizeof(std::uint32_t));
    }
}

std::size_t ChainSegment::bytes() const {
    return blocks_.capacity() * sizeof(Block) + bytes_.capacity() + low_.capacity() +
           misfits_.capacity() * sizeof(Misfit);
}

std::uint32_t ChainSegment::lanes(std::size_t block) const {
    const std::size_t tail = size_ % CHAIN_LANES;
    return block + 1 < blocks_.size() || tail == 0 ? ~0u : (1u << tail) - 1;
}

bool ChainSegment::round(unsigned phase, bool carry_in) {
    std::uint32_t carry = carry_in ? ~0u : 0u;
    std::uint32_t parity = 0;
#ifdef FV_FINGERPRINT_AVX2
    if (chain_vectors()) {
        parity = round_vectors(phase, carry);
    } else
#endif
    {
        for (std::size_t b = 0; b < blocks_.size(); ++b) {
            Block& block = blocks_[b];
            std::uint8_t* low = low_.data() + b * CHAIN_LANES;
            if (phase > 0) {
                // Bit phase - 1 of each low byte: the incoming one's xor the t before it.
                const std::uint32_t inclusive = chain_prefix_xor(block.t);
                set_bits_one_by_one(low, (inclusive ^ block.t) ^ carry, phase - 1);
                carry ^= (inclusive >> 31) != 0 ? ~0u : 0u;
            }
            if (phase == CHAIN_STEPS) continue;
            block.t = block_t_one_by_one(bytes_.data() + b * CHAIN_BLOCK_BYTES, low, phase) & lanes(b) & ~block.misfit;
            parity ^= block.t;
        }
    }
    if (phase == CHAIN_STEPS) return false;
    for (const Misfit& m : misfits_) {
        const std::uint32_t t = static_cast<std::uint32_t>((pair_from(low_[m.place], m.key, m.value) >> phase) & 1u)
                                << (m.place % CHAIN_LANES);
        blocks_[m.place / CHAIN_LANES].t |= t;
        parity ^= t;
    }
    return (__builtin_popcount(parity) & 1) != 0;
}

#ifdef FV_FINGERPRINT_AVX2
__attribute__((target("avx2"))) std::uint32_t ChainSegment::round_vectors(unsigned phase, std::uint32_t carry) {
    std::uint32_t parity = 0;
    for (std::size_t b = 0; b < blocks_.size(); ++b) {
        Block& block = blocks_[b];
        std::uint8_t* low = low_.data() + b * CHAIN_LANES;
        const std::uint8_t* bytes = bytes_.data() + b * CHAIN_BLOCK_BYTES;
        if (phase > 0) {
            const std::uint32_t inclusive = chain_prefix_xor(block.t);
            set_bits(low, (inclusive ^ block.t) ^ carry, phase - 1);
            carry ^= (inclusive >> 31) != 0 ? ~0u : 0u;
        }
        if (phase == CHAIN_STEPS) continue;
        const std::uint32_t t =
            block.narrow ? block_t<CHAIN_NARROW>(bytes, low, phase) : block_t<CHAIN_WIDE>(bytes, low, phase);
        block.t = t & lanes(b) & ~block.misfit;
        parity ^= block.t;
    }
    return parity;
}
#endif

std::uint64_t ChainSegment::sum(bool carry) {
    round(CHAIN_STEPS, carry);
    std::uint64_t sum = 0;  // over every lane, the pairs kept whole left out
#ifdef FV_FINGERPRINT_AVX2
    if (chain_vectors()) {
        sum = kept_sum();
    } else
#endif
    {
        const std::uint64_t q32 = power(CHAIN_Q, CHAIN_LANES);
        for (std::size_t b = 0; b < blocks_.size(); ++b)
            sum =
                sum * q32 + block_sum_one_by_one(bytes_.data() + b * CHAIN_BLOCK_BYTES, low_.data() + b * CHAIN_LANES);
    }
    const std::size_t lanes = blocks_.size() * CHAIN_LANES;
    for (const Misfit& m : misfits_) {
        const std::uint64_t l = low_[m.place];
        sum += (pair_from(l, m.key, m.value) - l * CHAIN_Q) * power(CHAIN_Q, lanes - 1 - m.place);
    }
    // The lanes past the last pair added nothing but a factor Q each.
    return sum * power(CHAIN_Q_INVERSE, lanes - size_);
}

#ifdef FV_FINGERPRINT_AVX2
__attribute__((target("avx2"))) std::uint64_t ChainSegment::kept_sum() const {
    // The groups of blocks in turn: sum = sum * Q^(lanes of the group) +
    // the group's, a group of fewer blocks taking the last places.
    std::uint64_t sum = 0;
    for (std::size_t g = 0; g < blocks_.size(); g += CHAIN_GROUP) {
        const std::size_t count = std::min(CHAIN_GROUP, blocks_.size() - g);
        std::size_t place = (CHAIN_GROUP - count) * CHAIN_LANES;
        __m256i acc[4] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(),
                          _mm256_setzero_si256()};
        for (std::size_t b = g; b < g + count; ++b, place += CHAIN_LANES) {
            const std::uint8_t* bytes = bytes_.data() + b * CHAIN_BLOCK_BYTES;
            const std::uint8_t* low = low_.data() + b * CHAIN_LANES;
            if (blocks_[b].narrow)
                block_sum<CHAIN_NARROW>(acc, bytes, low, place);
            else
                block_sum<CHAIN_WIDE>(acc, bytes, low, place);
        }
        sum = sum * power(CHAIN_Q, count * CHAIN_LANES) + limb_total(acc);
    }
    return sum;
}
#endif

namespace {
// Folded segments kept for their room, at most.
constexpr std::size_t MAX_SPARES = 64;
}  // namespace

ChainFold::ChainFold(std::uint64_t state) : state_(state), running_(static_cast<std::uint8_t>(state)) {}

std::size_t ChainFold::open() {
    std::lock_guard<std::mutex> hold(lock_);
    const std::size_t place = entries_.size();
    entries_.emplace_back();
    Entry& entry = entries_.back();
    for (unsigned bit = 0; bit < CHAIN_STEPS; ++bit) {
        if (carried_[bit] != place) continue;
        entry.known = static_cast<std::uint8_t>(entry.known | (1u << bit));
        entry.carry = static_cast<std::uint8_t>(entry.carry | (running_ & (1u << bit)));
    }
    return place;
}

void ChainFold::submit(std::size_t place, ChainSegment segment) {
    auto owned = std::make_unique<ChainSegment>(std::move(segment));
    std::lock_guard<std::mutex> hold(lock_);
    Entry& entry = entries_.at(place);
    if (entry.segment || entry.phase != 0) throw std::logic_error("a place of the chain given twice");
    entry.size = owned->size();
    held_ += owned->bytes();
    entry.segment = std::move(owned);
    pending_.fetch_add(1, std::memory_order_relaxed);
}

ChainSegment ChainFold::spare() {
    std::unique_ptr<ChainSegment> kept;
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (spares_.empty()) return ChainSegment{};
        kept = std::move(spares_.back());
        spares_.pop_back();
        held_ -= kept->bytes();
    }
    return std::move(*kept);
}

std::size_t ChainFold::append(ChainSegment segment) {
    const std::size_t place = open();
    submit(place, std::move(segment));
    return place;
}

bool ChainFold::runnable(const Entry& entry) const {
    return entry.segment && !entry.claimed && entry.phase <= CHAIN_STEPS &&
           (entry.phase == 0 || ((entry.known >> (entry.phase - 1)) & 1u) != 0);
}

void ChainFold::advance_carries(unsigned bit) {
    const std::uint8_t mask = static_cast<std::uint8_t>(1u << bit);
    while (carried_[bit] < entries_.size()) {
        const Entry& entry = entries_[carried_[bit]];
        if (entry.phase <= bit) break;  // its parity of this bit is still to come
        running_ = static_cast<std::uint8_t>(running_ ^ (entry.parity & mask));
        if (++carried_[bit] == entries_.size()) break;
        Entry& next = entries_[carried_[bit]];
        next.carry = static_cast<std::uint8_t>((next.carry & ~mask) | (running_ & mask));
        next.known = static_cast<std::uint8_t>(next.known | mask);
    }
}

void ChainFold::advance_state() {
    while (folded_ < entries_.size() && entries_[folded_].phase > CHAIN_STEPS) {
        state_ = state_ * power(CHAIN_Q, entries_[folded_].size) + entries_[folded_].sum;
        ++folded_;
    }
}

bool ChainFold::work() {
    if (!has_work()) return false;
    // Threads with nothing else to do look here often: one at a time, the
    // others go back to their own work.
    std::unique_lock<std::mutex> hold(lock_, std::try_to_lock);
    if (!hold.owns_lock()) return false;
    std::size_t place = folded_;
    while (place < entries_.size() && !runnable(entries_[place])) ++place;
    if (place == entries_.size()) return false;
    run(hold, place);
    return true;
}

void ChainFold::submit_and_work(std::size_t place, ChainSegment segment) {
    submit(place, std::move(segment));
    std::unique_lock<std::mutex> hold(lock_);
    if (runnable(entries_[place])) run(hold, place);
}

void ChainFold::run(std::unique_lock<std::mutex>& hold, std::size_t place) {
    entries_[place].claimed = true;
    ChainSegment* segment = entries_[place].segment.get();
    // Its steps while it can go on: its blocks stay in this thread's caches.
    for (;;) {
        const unsigned phase = entries_[place].phase;
        const bool carry = phase > 0 && ((entries_[place].carry >> (phase - 1)) & 1u) != 0;
        hold.unlock();
        bool parity = false;
        std::uint64_t sum = 0;
        if (phase < CHAIN_STEPS)
            parity = segment->round(phase, carry);
        else
            sum = segment->sum(carry);
        hold.lock();
        Entry& entry = entries_[place];
        entry.phase = phase + 1;
        if (phase < CHAIN_STEPS) {
            entry.parity = static_cast<std::uint8_t>(entry.parity | (parity ? 1u << phase : 0u));
            advance_carries(phase);
        } else {
            entry.sum = sum;
            std::unique_ptr<ChainSegment> done = std::move(entry.segment);
            entry.claimed = false;
            advance_state();
            hold.unlock();
            done->clear();
            hold.lock();
            pending_.fetch_sub(1, std::memory_order_relaxed);
            if (spares_.size() < MAX_SPARES)
                spares_.push_back(std::move(done));
            else
                held_ -= done->bytes();
            hold.unlock();
            return;  // a segment not kept is freed outside the lock
        }
        entry.claimed = false;
        if (!runnable(entry)) return;
        entry.claimed = true;
    }
}

void ChainFold::restart(std::uint64_t state) {
    std::lock_guard<std::mutex> hold(lock_);
    if (folded_ != entries_.size()) throw std::logic_error("a chain restarted before it is folded");
    entries_.clear();
    folded_ = 0;
    for (std::size_t& c : carried_) c = 0;
    state_ = state;
    running_ = static_cast<std::uint8_t>(state);
}

std::size_t ChainFold::held_bytes() const {
    std::lock_guard<std::mutex> hold(lock_);
    return held_;
}

bool ChainFold::idle() const {
    std::lock_guard<std::mutex> hold(lock_);
    return folded_ == entries_.size();
}

std::size_t ChainFold::opened() const {
    std::lock_guard<std::mutex> hold(lock_);
    return entries_.size();
}

std::size_t ChainFold::folded() const {
    std::lock_guard<std::mutex> hold(lock_);
    return folded_;
}

std::uint64_t ChainFold::state() const {
    std::lock_guard<std::mutex> hold(lock_);
    return state_;
}

}  // namespace fv
