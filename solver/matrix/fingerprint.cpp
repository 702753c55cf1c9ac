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
                    const std::int64_t digit =
                        low >= 0x8000u ? static_cast<std::int64_t>(low) - 0x10000 : static_cast<std::int64_t>(low);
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
inline __attribute__((always_inline, target("avx2"))) void flip_bits(std::uint16_t* to, std::uint32_t l, unsigned bit) {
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
    const __m256i order = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0, 1, 8, 9, 2, 3, 10,
                                           11, 4, 5, 12, 13, 6, 7, 14, 15);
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
    __m256i acc[4] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256()};
    for (std::size_t v = 0; v < padded; v += 16) {
        __m256i x = _mm256_load_si256(reinterpret_cast<const __m256i*>(first + v));
        __m256i y = _mm256_xor_si256(x, _mm256_load_si256(reinterpret_cast<const __m256i*>(bytes[0] + v)));
        for (std::size_t j = 0; j < S; ++j) {
            if (j > 0) x = _mm256_xor_si256(y, _mm256_load_si256(reinterpret_cast<const __m256i*>(bytes[j] + v)));
            const __m256i d = _mm256_sub_epi16(x, y);
            for (std::size_t k = 0; k < 4; ++k)
                acc[k] =
                    _mm256_add_epi32(acc[k], _mm256_madd_epi16(d, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(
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
// the segment's C = sum_e c_e Q^(n-1-e) follows from the d of hash_batch,
// with the pairs kept whole added one by one: a pair takes s to s * Q + c
// with c = F(l) - l * Q, F its hash_key_value from the state l.
//
// A segment whose carries are known when it runs, and that no later one
// waits for, takes its rounds and its sum in one pass, chunk by chunk of
// blocks while they are in L1: bit i of the low byte into each block is
// carried from block to block within the pass, a carry per round.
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

// The low 16 bits of the multipliers of a block's steps, for the vectors.
struct ChainMultipliers {
    short m[CHAIN_STEPS] = {};
    constexpr explicit ChainMultipliers(const ChainSteps& s) {
        for (unsigned j = 0; j < s.count; ++j) {
            std::uint64_t r = 1;
            for (unsigned k = 0; k < s.exponent[j]; ++k) r *= FNV_PRIME;
            m[j] = static_cast<short>(r & 0xffffu);
        }
    }
};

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
// The chain's vectors also take the prefix xor of a block's t as a
// carry-less product.
bool chain_vectors() {
    static const bool present = __builtin_cpu_supports("pclmul");
    return present && has_avx2();
}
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
// The t of round `bit` for the 32 lanes of each of K blocks in a row from
// bytes, whose low bytes are y[k], a byte per lane. A byte is multiplied
// by an odd M mod 2^8 as the low byte of a 16-bit product of its 16-bit
// lane (the even bytes) and as the high byte of the product of the lane's
// high byte alone (the odd ones). K blocks at once give the multipliers K
// chains to interleave.
template <const ChainSteps& S, std::size_t K>
inline __attribute__((always_inline, target("avx2"))) void blocks_t(const std::uint8_t* bytes, __m256i* y, unsigned bit,
                                                                    std::uint32_t* t) {
    constexpr ChainMultipliers M(S);
    if (bit == 0) {
        // Odd multipliers keep bit 0: t is the parity of the bytes' bits 0
        // and the low byte's.
#pragma GCC unroll 8
        for (unsigned j = 0; j < S.count; ++j)
#pragma GCC unroll 8
            for (std::size_t k = 0; k < K; ++k)
                y[k] = _mm256_xor_si256(y[k], _mm256_loadu_si256(reinterpret_cast<const __m256i*>(
                                                  bytes + k * CHAIN_BLOCK_BYTES + S.slot[j] * CHAIN_LANES)));
#pragma GCC unroll 8
        for (std::size_t k = 0; k < K; ++k)
            t[k] = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_slli_epi16(y[k], 7)));
        return;
    }
    const __m256i odd = _mm256_set1_epi16(static_cast<short>(0xff00));
#pragma GCC unroll 8
    for (unsigned j = 0; j < S.count; ++j) {
        const __m256i multiplier = _mm256_set1_epi16(static_cast<short>(M.m[j] & 0xff));
#pragma GCC unroll 8
        for (std::size_t k = 0; k < K; ++k) {
            const __m256i x = _mm256_xor_si256(y[k], _mm256_loadu_si256(reinterpret_cast<const __m256i*>(
                                                         bytes + k * CHAIN_BLOCK_BYTES + S.slot[j] * CHAIN_LANES)));
            const __m256i even = _mm256_mullo_epi16(x, multiplier);
            const __m256i high = _mm256_mullo_epi16(_mm256_and_si256(x, odd), multiplier);
            y[k] = _mm256_blendv_epi8(even, high, odd);
        }
    }
    // Bit `bit` of every byte to its top bit: a 16-bit shift moves the low
    // byte's bits within it, and the high byte's within it.
    const __m128i shift = _mm_cvtsi32_si128(static_cast<int>(7 - bit));
#pragma GCC unroll 8
    for (std::size_t k = 0; k < K; ++k)
        t[k] = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_sll_epi16(y[k], shift)));
}

// The bytes whose bit of m is set hold set_bit, the others 0.
inline __attribute__((always_inline, target("avx2"))) __m256i spread_bits(std::uint32_t m, __m256i set_bit) {
    const __m256i spread = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 3,
                                            3, 3, 3, 3, 3, 3, 3);
    const __m256i lane_bit = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201ULL));
    const __m256i bits =
        _mm256_and_si256(_mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(m)), spread), lane_bit);
    return _mm256_and_si256(_mm256_cmpeq_epi8(bits, lane_bit), set_bit);
}

// Blocks of a chunk: the steps of a pass go over a chunk at a time.
constexpr std::size_t CHAIN_CHUNK = 8;

// The weights of the sum for one kind of block. A chunk of blocks gives
// sum_e c_e Q^(n-1-e) over its n = 32 * CHAIN_CHUNK lanes, c_e = sum_j d_ej
// R_j (R_j the product of the multipliers from step j on), so it is
// sum_(e,j) d_ej W_ej with W_ej = R_j Q^(n-1-e), the same for every chunk; a
// shorter chunk of B blocks takes the weights of the last B. Each W is kept
// as four signed 16-bit digits (W = sum_k w_k 2^(16k) mod 2^64, w_k in
// [-2^15, 2^15)), for 16-bit multiply-adds with the signed d.
struct ChainWeights {
    // [block][step][half of the block][digit][lane of the half]
    alignas(32) short w[CHAIN_CHUNK][CHAIN_STEPS][2][4][16] = {};
    constexpr explicit ChainWeights(const ChainSteps& s) {
        std::uint64_t r[CHAIN_STEPS] = {};
        std::uint64_t product = 1;
        for (unsigned j = s.count; j-- > 0;) {
            for (unsigned k = 0; k < s.exponent[j]; ++k) product *= FNV_PRIME;
            r[j] = product;
        }
        std::uint64_t q = 1;  // Q^(n-1-e)
        for (std::size_t e = CHAIN_CHUNK * CHAIN_LANES; e-- > 0; q *= CHAIN_Q)
            for (unsigned j = 0; j < s.count; ++j) {
                std::uint64_t rest = r[j] * q;
                for (unsigned k = 0; k < 4; ++k) {
                    const std::uint64_t digit = rest & 0xffffu;
                    const bool negative = digit >= 0x8000u;
                    w[e / CHAIN_LANES][j][e % CHAIN_LANES / 16][k][e % 16] =
                        static_cast<short>(static_cast<int>(digit) - (negative ? 0x10000 : 0));
                    rest = (rest >> 16) + (negative ? 1u : 0u);
                }
            }
    }
};
constexpr ChainWeights CHAIN_NARROW_WEIGHTS(CHAIN_NARROW);
constexpr ChainWeights CHAIN_WIDE_WEIGHTS(CHAIN_WIDE);

// Adds a block's d_ej W_ej, digit by digit, to the accumulators: acc[k]
// takes the 16-bit multiply-adds with digit k, eight 32-bit lanes. d in
// [-255, 255] times a digit of at most 2^15 is at most 2^23 - 2^15, a
// multiply-add of two such at most 2^24 - 2^16, and a chunk adds at most
// CHAIN_CHUNK * 8 * 2 = 128 of them per lane: below 2^31, exact.
template <const ChainSteps& S>
inline __attribute__((always_inline, target("avx2"))) void block_sum(__m256i* acc, const std::uint8_t* bytes,
                                                                     const std::uint8_t* low,
                                                                     const short (*weights)[2][4][16]) {
    constexpr ChainMultipliers M(S);
    const __m256i byte_mask = _mm256_set1_epi16(0xff);
    for (std::size_t v = 0; v < 2; ++v) {
        __m256i y = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low + 16 * v)));
#pragma GCC unroll 8
        for (unsigned j = 0; j < S.count; ++j) {
            const __m256i b = _mm256_cvtepu8_epi16(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + S.slot[j] * CHAIN_LANES + 16 * v)));
            const __m256i x = _mm256_xor_si256(y, b);
            const __m256i d = _mm256_sub_epi16(_mm256_and_si256(x, byte_mask), _mm256_and_si256(y, byte_mask));
#pragma GCC unroll 4
            for (unsigned k = 0; k < 4; ++k)
                acc[k] = _mm256_add_epi32(
                    acc[k],
                    _mm256_madd_epi16(d, _mm256_load_si256(reinterpret_cast<const __m256i*>(weights[j][v][k]))));
            y = _mm256_mullo_epi16(x, _mm256_set1_epi16(M.m[j]));
        }
    }
}

// The sum the accumulators of a chunk stand for: sum_k (sum of acc[k]'s
// lanes) 2^(16k) mod 2^64.
inline __attribute__((always_inline, target("avx2"))) std::uint64_t chunk_sum(const __m256i* acc) {
    __m256i total = _mm256_setzero_si256();
    for (unsigned k = 0; k < 4; ++k) {
        const __m256i wide = _mm256_add_epi64(_mm256_cvtepi32_epi64(_mm256_castsi256_si128(acc[k])),
                                              _mm256_cvtepi32_epi64(_mm256_extracti128_si256(acc[k], 1)));
        total = _mm256_add_epi64(total, _mm256_slli_epi64(wide, static_cast<int>(16 * k)));
    }
    alignas(32) std::uint64_t a[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(a), total);
    return a[0] + a[1] + a[2] + a[3];
}

#endif

}  // namespace

void ChainSegment::grow(std::size_t more) {
    const std::size_t blocks = (size_ + more + CHAIN_LANES - 1) / CHAIN_LANES;
    if (blocks <= blocks_.size()) return;
    if (blocks > bytes_room_) {
        // Not cleared: every block's bytes are written whole before they are read.
        const std::size_t room = std::max(blocks, 2 * bytes_room_);
        auto more_bytes = std::make_unique_for_overwrite<std::uint8_t[]>(room * CHAIN_BLOCK_BYTES);
        if (!blocks_.empty()) std::memcpy(more_bytes.get(), bytes_.get(), blocks_.size() * CHAIN_BLOCK_BYTES);
        bytes_ = std::move(more_bytes);
        bytes_room_ = room;
    }
    blocks_.resize(blocks);
    low_.resize(blocks * CHAIN_LANES, 0);
}

namespace {

// Pairs given as two arrays.
struct PairArrays {
    const std::uint64_t* keys;
    const std::uint32_t* values;
    std::uint64_t key(std::size_t k) const { return keys[k]; }
    std::uint32_t value(std::size_t k) const { return values[k]; }
    PairArrays from(std::size_t k) const { return {keys + k, values + k}; }
#ifdef FV_FINGERPRINT_AVX2
    __attribute__((target("avx2"))) __m256i keys4(std::size_t k) const {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(keys + k));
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
    std::uint8_t* to = bytes_.get() + place / CHAIN_LANES * CHAIN_BLOCK_BYTES;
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
    // The lanes not written here, past the pairs and of the pairs kept
    // whole, step with zero bytes.
    if (first == 0) std::memset(to, 0, CHAIN_BLOCK_BYTES);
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
    low_.clear();
    misfits_.clear();
    size_ = 0;
    held_ = 0;
}

template <class Pairs>
void ChainSegment::add_pairs(const Pairs& pairs, std::size_t n) {
    grow(n);
    for (std::size_t done = 0; done < n;) {
        if (held_ == 0 && n - done >= CHAIN_LANES) {
            fill_block(size_, pairs.from(done), CHAIN_LANES);
            size_ += CHAIN_LANES;
            done += CHAIN_LANES;
            continue;
        }
        const std::size_t count = std::min(CHAIN_LANES - held_, n - done);
        for (std::size_t k = 0; k < count; ++k) {
            held_keys_[held_ + k] = pairs.key(done + k);
            held_values_[held_ + k] = pairs.value(done + k);
        }
        held_ += count;
        size_ += count;
        done += count;
        if (held_ == CHAIN_LANES) seal();
    }
}

void ChainSegment::seal() {
    if (held_ == 0) return;
    fill_block(size_ - held_, PairArrays{held_keys_, held_values_}, held_);
    held_ = 0;
}

void ChainSegment::add(std::uint64_t key, std::uint32_t value) { add_pairs(PairArrays{&key, &value}, 1); }

void ChainSegment::add_entries(const std::uint64_t* keys, const std::uint32_t* values, std::size_t n) {
    add_pairs(PairArrays{keys, values}, n);
}

namespace {

// The keys and values of the nonzero values among values[0 .. length - 1],
// keys[i] the key of values[i]; their count. Whole vectors are written past
// the count: 16 places of room.
std::size_t gather_nonzero_one_by_one(const std::uint64_t* keys, const std::uint8_t* values, std::size_t length,
                                      std::uint64_t* gathered_keys, std::uint32_t* gathered) {
    std::size_t found = 0;
    std::size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, values + i, 8);
        constexpr std::uint64_t LOW7 = 0x7f7f7f7f7f7f7f7fULL;
        std::uint64_t nonzero = (((w & LOW7) + LOW7) | w) & ~LOW7;
        while (nonzero != 0) {
            const std::size_t t = i + static_cast<std::size_t>(__builtin_ctzll(nonzero) >> 3);
            gathered_keys[found] = keys[t];
            gathered[found++] = values[t];
            nonzero &= nonzero - 1;
        }
    }
    for (; i < length; ++i)
        if (values[i] != 0) {
            gathered_keys[found] = keys[i];
            gathered[found++] = values[i];
        }
    return found;
}

#ifdef FV_FINGERPRINT_AVX2
// For each mask of four 64-bit lanes, the 32-bit lanes that move the lanes
// set to the front, in order.
struct PackKeys {
    std::uint32_t lanes[16][8] = {};
    constexpr PackKeys() {
        for (unsigned m = 0; m < 16; ++m) {
            unsigned k = 0;
            for (unsigned b = 0; b < 4; ++b)
                if ((m >> b) & 1u) {
                    lanes[m][k++] = 2 * b;
                    lanes[m][k++] = 2 * b + 1;
                }
        }
    }
};
constexpr PackKeys PACK_KEYS;

// The same, sixteen values at a time: the values of the nonzero ones by a
// shuffle from a table by the mask of each half, as in NonzeroHasher, their
// keys four at a time by a permutation from a table by the mask of the four.
__attribute__((target("avx2,popcnt"))) std::size_t gather_nonzero(const std::uint64_t* keys, const std::uint8_t* values,
                                                                  std::size_t length, std::uint64_t* gathered_keys,
                                                                  std::uint32_t* gathered) {
    std::size_t found = 0;
    std::size_t i = 0;
    const __m128i zero = _mm_setzero_si128();
    const __m128i eight = _mm_set1_epi8(8);
    for (; i + 16 <= length; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + i));
        const unsigned mask = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero))) & 0xffffu;
        std::size_t at = found;
        for (unsigned q = 0; q < 4; ++q) {
            const unsigned four = (mask >> (4 * q)) & 0xfu;
            const __m256i k = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(keys + i + 4 * q));
            const __m256i order = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(PACK_KEYS.lanes[four]));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(gathered_keys + at), _mm256_permutevar8x32_epi32(k, order));
            at += static_cast<std::size_t>(__builtin_popcount(four));
        }
        const unsigned halves[2] = {mask & 0xffu, mask >> 8};
        for (unsigned h = 0; h < 2; ++h) {
            __m128i places = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(SET_BITS.places + halves[h]));
            if (h == 1) places = _mm_add_epi8(places, eight);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(gathered + found),
                                _mm256_cvtepu8_epi32(_mm_shuffle_epi8(v, places)));
            found += static_cast<std::size_t>(__builtin_popcount(halves[h]));
        }
    }
    return found + gather_nonzero_one_by_one(keys + i, values + i, length - i, gathered_keys + found, gathered + found);
}
#endif

}  // namespace

void ChainSegment::add_nonzero(const std::uint64_t* keys, const std::uint8_t* values, std::size_t length) {
    // The nonzero values a stretch at a time.
    constexpr std::size_t STRETCH = 256;
    std::uint64_t gathered_keys[STRETCH + 16];
    std::uint32_t gathered[STRETCH + 16];
    for (std::size_t from = 0; from < length; from += STRETCH) {
        const std::size_t n = std::min(STRETCH, length - from);
#ifdef FV_FINGERPRINT_AVX2
        const std::size_t found =
            chain_vectors() ? gather_nonzero(keys + from, values + from, n, gathered_keys, gathered)
                            : gather_nonzero_one_by_one(keys + from, values + from, n, gathered_keys, gathered);
#else
        const std::size_t found = gather_nonzero_one_by_one(keys + from, values + from, n, gathered_keys, gathered);
#endif
        add_pairs(PairArrays{gathered_keys, gathered}, found);
    }
}

std::size_t ChainSegment::bytes() const {
    return blocks_.capacity() * sizeof(Block) + bytes_room_ * CHAIN_BLOCK_BYTES + low_.capacity() +
           misfits_.capacity() * sizeof(Misfit);
}

std::uint32_t ChainSegment::lanes(std::size_t block) const {
    const std::size_t tail = size_ % CHAIN_LANES;
    return block + 1 < blocks_.size() || tail == 0 ? ~0u : (1u << tail) - 1;
}

std::uint8_t ChainSegment::steps(unsigned from, unsigned to, std::uint8_t carry, std::uint64_t& sum) {
#ifdef FV_FINGERPRINT_AVX2
    if (chain_vectors()) return steps_vectors(from, to, carry, sum);
#endif
    std::uint8_t parity = 0;
    for (unsigned phase = from; phase < to; ++phase) {
        const bool bit = phase > 0 && ((carry >> (phase - 1)) & 1u) != 0;
        if (round(phase, bit)) parity = static_cast<std::uint8_t>(parity | (1u << phase));
    }
    if (to > CHAIN_STEPS) {
        const std::uint64_t q32 = power(CHAIN_Q, CHAIN_LANES);
        std::uint64_t kept = 0;
        for (std::size_t b = 0; b < blocks_.size(); ++b)
            kept =
                kept * q32 + block_sum_one_by_one(bytes_.get() + b * CHAIN_BLOCK_BYTES, low_.data() + b * CHAIN_LANES);
        sum = finish_sum(kept);
    }
    return parity;
}

bool ChainSegment::round(unsigned phase, bool carry_in) {
    std::uint32_t carry = carry_in ? ~0u : 0u;
    std::uint32_t parity = 0;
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
        block.t = block_t_one_by_one(bytes_.get() + b * CHAIN_BLOCK_BYTES, low, phase) & lanes(b) & ~block.misfit;
        parity ^= block.t;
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
template <std::size_t K, class Vector>
__attribute__((always_inline, target("avx2,pclmul"))) inline void ChainSegment::round_group(
    std::size_t first, unsigned phase, std::uint32_t& carry, Vector set_bit, std::uint32_t tail,
    std::uint32_t& parity) {
    __m256i y[K];
    bool narrow = true;
#pragma GCC unroll 8
    for (std::size_t k = 0; k < K; ++k) {
        const Block& block = blocks_[first + k];
        std::uint8_t* low = low_.data() + (first + k) * CHAIN_LANES;
        y[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(low));
        narrow = narrow && block.narrow;
        if (phase == 0) continue;
        // Bit phase - 1 of each low byte: the incoming one's xor the t before it.
        // The inclusive prefix xor of t: bit i of t times 2^32 - 1 without carries.
        const std::uint32_t inclusive = static_cast<std::uint32_t>(_mm_cvtsi128_si32(
            _mm_clmulepi64_si128(_mm_cvtsi32_si128(static_cast<int>(block.t)), _mm_cvtsi32_si128(-1), 0)));
        const std::uint32_t l = (inclusive ^ block.t) ^ carry;
        carry ^= (inclusive >> 31) != 0 ? ~0u : 0u;
        y[k] = _mm256_or_si256(y[k], spread_bits(l, set_bit));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(low), y[k]);
    }
    if (phase == CHAIN_STEPS) return;
    std::uint32_t t[K];
    const std::uint8_t* bytes = bytes_.get() + first * CHAIN_BLOCK_BYTES;
    // A wide block's steps are right for narrow ones too: the bytes they
    // add are zero, and steps z -> (z ^ 0) * M merge.
    if (narrow)
        blocks_t<CHAIN_NARROW, K>(bytes, y, phase, t);
    else
        blocks_t<CHAIN_WIDE, K>(bytes, y, phase, t);
#pragma GCC unroll 8
    for (std::size_t k = 0; k < K; ++k) {
        Block& block = blocks_[first + k];
        block.t = t[k] & (first + k + 1 == blocks_.size() ? tail : ~0u) & ~block.misfit;
        parity ^= block.t;
    }
}

__attribute__((target("avx2,pclmul"))) std::uint8_t ChainSegment::steps_vectors(unsigned from, unsigned to,
                                                                                std::uint8_t carry_bits,
                                                                                std::uint64_t& sum) {
    // The blocks of a chunk (8 x 288 bytes) stay in L1 while every step of
    // the pass goes over them; a step takes GROUP blocks at once.
    constexpr std::size_t CHUNK = CHAIN_CHUNK;
    constexpr std::size_t GROUP = 4;
    // carry[i]: bit i - 1 of the low byte before the next block, for step i.
    std::uint32_t carry[CHAIN_STEPS + 1] = {};
    for (unsigned phase = std::max(from, 1u); phase < to; ++phase)
        carry[phase] = ((carry_bits >> (phase - 1)) & 1u) != 0 ? ~0u : 0u;
    std::uint32_t parity[CHAIN_STEPS] = {};
    std::uint64_t kept = 0;  // C of the blocks so far, the pairs kept whole left out
    const std::uint64_t q_chunk = power(CHAIN_Q, CHAIN_LANES * CHAIN_CHUNK);
    const std::size_t blocks = blocks_.size();
    const std::uint32_t tail = blocks == 0 ? 0 : lanes(blocks - 1);
    std::size_t misfit = 0;  // the first in the chunk
    for (std::size_t first = 0; first < blocks; first += CHUNK) {
        const std::size_t end = std::min(blocks, first + CHUNK);
        std::size_t misfit_end = misfit;
        while (misfit_end < misfits_.size() && misfits_[misfit_end].place < end * CHAIN_LANES) ++misfit_end;
        for (unsigned phase = from; phase < to; ++phase) {
            const __m256i set_bit = _mm256_set1_epi8(static_cast<char>(phase > 0 ? 1u << (phase - 1) : 0u));
            std::uint32_t round_parity = 0;
            for (std::size_t b = first; b < end;) {
                if (end - b >= GROUP)
                    round_group<GROUP>(b, phase, carry[phase], set_bit, tail, round_parity);
                else
                    round_group<1>(b, phase, carry[phase], set_bit, tail, round_parity);
                b += end - b >= GROUP ? GROUP : 1;
            }
            if (phase == CHAIN_STEPS) continue;
            for (std::size_t k = misfit; k < misfit_end; ++k) {
                const Misfit& m = misfits_[k];
                const std::uint32_t t =
                    static_cast<std::uint32_t>((pair_from(low_[m.place], m.key, m.value) >> phase) & 1u)
                    << (m.place % CHAIN_LANES);
                blocks_[m.place / CHAIN_LANES].t |= t;
                round_parity ^= t;
            }
            parity[phase] ^= round_parity;
        }
        if (to > CHAIN_STEPS) {
            __m256i acc[4] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(),
                              _mm256_setzero_si256()};
            for (std::size_t b = first; b < end; ++b) {
                const std::uint8_t* bytes = bytes_.get() + b * CHAIN_BLOCK_BYTES;
                const std::uint8_t* low = low_.data() + b * CHAIN_LANES;
                const std::size_t at = CHAIN_CHUNK - (end - b);  // its weights: the chunk's last blocks'
                if (blocks_[b].narrow)
                    block_sum<CHAIN_NARROW>(acc, bytes, low, CHAIN_NARROW_WEIGHTS.w[at]);
                else
                    block_sum<CHAIN_WIDE>(acc, bytes, low, CHAIN_WIDE_WEIGHTS.w[at]);
            }
            kept = kept * (end - first == CHAIN_CHUNK ? q_chunk : power(CHAIN_Q, CHAIN_LANES * (end - first))) +
                   chunk_sum(acc);
        }
        misfit = misfit_end;
    }
    if (to > CHAIN_STEPS) sum = finish_sum(kept);
    std::uint8_t bits = 0;
    for (unsigned phase = from; phase < std::min(to, CHAIN_STEPS); ++phase)
        if ((__builtin_popcount(parity[phase]) & 1) != 0) bits = static_cast<std::uint8_t>(bits | (1u << phase));
    return bits;
}
#endif

std::uint64_t ChainSegment::finish_sum(std::uint64_t kept) const {
    std::uint64_t sum = kept;  // over every lane, the pairs kept whole left out
    const std::size_t lanes = blocks_.size() * CHAIN_LANES;
    for (const Misfit& m : misfits_) {
        const std::uint64_t l = low_[m.place];
        sum += (pair_from(l, m.key, m.value) - l * CHAIN_Q) * power(CHAIN_Q, lanes - 1 - m.place);
    }
    // The lanes past the last pair added nothing but a factor Q each.
    return sum * power(CHAIN_Q_INVERSE, lanes - size_);
}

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
    segment.seal();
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
        const Entry& next = entries_[place];
        const unsigned from = next.phase;
        unsigned to = from + 1;
        // Every step it can take, in one pass, unless a later segment waits
        // for the parity of its next round: that one is given it first.
        const bool waited_for =
            place + 1 < entries_.size() && (entries_[place + 1].segment || entries_[place + 1].phase != 0);
        if (!waited_for)
            while (to <= CHAIN_STEPS && ((next.known >> (to - 1)) & 1u) != 0) ++to;
        const std::uint8_t carry = next.carry;
        hold.unlock();
        std::uint64_t sum = 0;
        const std::uint8_t parity = segment->steps(from, to, carry, sum);
        hold.lock();
        Entry& entry = entries_[place];
        entry.phase = to;
        entry.parity = static_cast<std::uint8_t>(entry.parity | parity);
        for (unsigned bit = from; bit < std::min(to, CHAIN_STEPS); ++bit) advance_carries(bit);
        if (to > CHAIN_STEPS) {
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
