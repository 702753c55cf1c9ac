#include "matrix/fast/kernels.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <stdexcept>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define FV_X86_UNITS 1
#include <immintrin.h>
#endif

namespace fv {

namespace {

// The loops of the byte-pivot kernels, written once and compiled once per
// vector unit below; the compiler turns the inner loop into whole vectors.
// The sums wrap in Acc: exact because c v <= (p - 1)^2 fits one Acc lane and
// the caller reduces the cells before they could wrap (LazySums::takes and
// lazy_update_limit).
template <class Acc>
inline void add_runs(Acc* __restrict acc, const std::uint8_t* __restrict values, const std::uint32_t* runs,
                     std::size_t run_words, Acc c) {
    for (std::size_t r = 0; r < run_words; r += 2) {
        Acc* to = acc + runs[r];
        const std::size_t n = runs[r + 1];  // a multiple of RUN_QUANTUM
        for (std::size_t i = 0; i < n; i += RUN_QUANTUM)
            for (std::size_t t = 0; t < RUN_QUANTUM; ++t) to[i + t] = static_cast<Acc>(to[i + t] + c * values[i + t]);
        values += n;
    }
}

// The residue kernels one cell at a time, as the vector units do them: the
// table is looked up by the low four bits. cell + product < 2p <= 2 *
// RESIDUE_PRIME_LIMIT fits a byte, and the unsigned minimum of the sum and
// sum - p (which wraps above 255 when the sum is below p) is the residue.
inline std::uint8_t add_residue(std::uint8_t cell, std::uint8_t product, std::uint8_t p) {
    const auto sum = static_cast<std::uint8_t>(cell + product);
    return std::min(sum, static_cast<std::uint8_t>(sum - p));
}

void portable_residues(std::uint8_t* const* accs, const std::uint8_t* const* products, std::size_t lanes,
                       const std::uint8_t* values, const std::uint32_t* runs, std::size_t words, std::uint8_t p) {
    for (std::size_t r = 0; r < words; r += 2) {
        const std::size_t offset = runs[r];
        const std::size_t n = runs[r + 1];
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t l = 0; l < lanes; ++l) {
                std::uint8_t& cell = accs[l][offset + i];
                cell = add_residue(cell, products[l][values[i] & 15], p);
            }
        values += n;
    }
}

void portable_unpack(const std::uint8_t* packed, std::size_t n, std::uint8_t* values) {
    for (std::size_t q = 0; q < n; q += RUN_QUANTUM, packed += 8)
        for (std::size_t k = 0; k < 8; ++k) {
            values[q + k] = static_cast<std::uint8_t>(packed[k] & 15u);
            values[q + 8 + k] = static_cast<std::uint8_t>(packed[k] >> 4);
        }
}

void portable_map(std::uint8_t* cells, std::size_t n, const std::uint8_t* products) {
    for (std::size_t i = 0; i < n; ++i) cells[i] = products[cells[i] & 15];
}

// The batched pass over one lane: for every vector of BATCH_VECTOR cells
// whose bit is set in mask, the values of each of the c buffers added in
// turn (each sum below 2p, reduced at once as in add_residue).
constexpr std::size_t BATCH_VECTOR = 32;

void portable_lane_batch(std::uint8_t* acc, const std::uint8_t* const* buffers, const std::uint8_t* const* products,
                         std::size_t c, std::uint32_t mask, std::uint8_t p) {
    for (; mask != 0; mask &= mask - 1) {
        const std::size_t at = BATCH_VECTOR * static_cast<std::size_t>(__builtin_ctz(mask));
        for (std::size_t i = at; i < at + BATCH_VECTOR; ++i)
            for (std::size_t j = 0; j < c; ++j) acc[i] = add_residue(acc[i], products[j][buffers[j][i] & 15], p);
    }
}

using Kernel16 = void (*)(std::uint16_t*, const std::uint8_t*, const std::uint32_t*, std::size_t, std::uint16_t);
using Kernel32 = void (*)(std::uint32_t*, const std::uint8_t*, const std::uint32_t*, std::size_t, std::uint32_t);

void portable16(std::uint16_t* acc, const std::uint8_t* values, const std::uint32_t* runs, std::size_t words,
                std::uint16_t c) {
    add_runs(acc, values, runs, words, c);
}
void portable32(std::uint32_t* acc, const std::uint8_t* values, const std::uint32_t* runs, std::size_t words,
                std::uint32_t c) {
    add_runs(acc, values, runs, words, c);
}

#ifdef FV_X86_UNITS
__attribute__((target("avx2"))) void avx2_16(std::uint16_t* acc, const std::uint8_t* values, const std::uint32_t* runs,
                                             std::size_t words, std::uint16_t c) {
    add_runs(acc, values, runs, words, c);
}
__attribute__((target("avx2"))) void avx2_32(std::uint32_t* acc, const std::uint8_t* values, const std::uint32_t* runs,
                                             std::size_t words, std::uint32_t c) {
    add_runs(acc, values, runs, words, c);
}
__attribute__((target("avx512f,avx512bw,avx512vl"))) void avx512_16(std::uint16_t* acc, const std::uint8_t* values,
                                                                    const std::uint32_t* runs, std::size_t words,
                                                                    std::uint16_t c) {
    add_runs(acc, values, runs, words, c);
}
__attribute__((target("avx512f,avx512bw,avx512vl"))) void avx512_32(std::uint32_t* acc, const std::uint8_t* values,
                                                                    const std::uint32_t* runs, std::size_t words,
                                                                    std::uint32_t c) {
    add_runs(acc, values, runs, words, c);
}

// The residue kernels: c v mod p by one byte shuffle from the table of the
// products of c, an addition, and one conditional subtraction as an
// unsigned minimum of s and s - p (s - p wraps above s when s < p). Each
// vector of pivot values is read once for all K accumulators.
__attribute__((target("avx2"))) inline void residue_step(std::uint8_t* cell, __m256i v, __m256i table, __m256i p) {
    const __m256i s =
        _mm256_add_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(cell)), _mm256_shuffle_epi8(table, v));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(cell), _mm256_min_epu8(s, _mm256_sub_epi8(s, p)));
}
__attribute__((target("avx2"))) inline void residue_step(std::uint8_t* cell, __m128i v, __m128i table, __m128i p) {
    const __m128i s = _mm_add_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cell)), _mm_shuffle_epi8(table, v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cell), _mm_min_epu8(s, _mm_sub_epi8(s, p)));
}

template <std::size_t K>
struct Avx2Residues {
    __attribute__((target("avx2"))) static void run(std::uint8_t* const* accs, const std::uint8_t* const* products,
                                                    const std::uint8_t* values, const std::uint32_t* runs,
                                                    std::size_t words, std::uint8_t p) {
        __m256i table[K];
        for (std::size_t l = 0; l < K; ++l)
            table[l] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(products[l])));
        const __m256i p32 = _mm256_set1_epi8(static_cast<char>(p));
        for (std::size_t r = 0; r < words; r += 2) {
            // Copied, so that the stores, which may alias anything, do not
            // make the compiler load the pointers again at every vector.
            std::uint8_t* to[K];
            for (std::size_t l = 0; l < K; ++l) to[l] = accs[l] + runs[r];
            const std::size_t n = runs[r + 1];
            std::size_t i = 0;
            for (; i + 64 <= n; i += 64) {
                const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + i));
                const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + i + 32));
                for (std::size_t l = 0; l < K; ++l) {
                    residue_step(to[l] + i, v, table[l], p32);
                    residue_step(to[l] + i + 32, w, table[l], p32);
                }
            }
            for (; i + 32 <= n; i += 32) {
                const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + i));
                for (std::size_t l = 0; l < K; ++l) residue_step(to[l] + i, v, table[l], p32);
            }
            if (i < n) {  // one RUN_QUANTUM of 16 left
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + i));
                for (std::size_t l = 0; l < K; ++l)
                    residue_step(to[l] + i, v, _mm256_castsi256_si128(table[l]), _mm256_castsi256_si128(p32));
            }
            values += n;
        }
    }
};

template <std::size_t K>
struct Avx512Residues {
    __attribute__((target("avx512f,avx512bw,avx512vl"))) static void run(std::uint8_t* const* accs,
                                                                         const std::uint8_t* const* products,
                                                                         const std::uint8_t* values,
                                                                         const std::uint32_t* runs, std::size_t words,
                                                                         std::uint8_t p) {
        __m512i table[K];
        for (std::size_t l = 0; l < K; ++l)
            table[l] =
                _mm512_maskz_broadcast_i32x4(0xffff, _mm_loadu_si128(reinterpret_cast<const __m128i*>(products[l])));
        const __m512i p64 = _mm512_set1_epi8(static_cast<char>(p));
        for (std::size_t r = 0; r < words; r += 2) {
            std::uint8_t* to[K];  // copied, as in Avx2Residues
            for (std::size_t l = 0; l < K; ++l) to[l] = accs[l] + runs[r];
            const std::size_t n = runs[r + 1];
            for (std::size_t i = 0; i < n; i += 64) {
                // The last vector of a run may be partial: its cells past the
                // run are neither read nor written.
                const __mmask64 in_run = n - i >= 64 ? ~__mmask64{0} : (__mmask64{1} << (n - i)) - 1;
                const __m512i v = _mm512_maskz_loadu_epi8(in_run, values + i);
                for (std::size_t l = 0; l < K; ++l) {
                    std::uint8_t* cell = to[l] + i;
                    const __m512i s =
                        _mm512_add_epi8(_mm512_maskz_loadu_epi8(in_run, cell), _mm512_shuffle_epi8(table[l], v));
                    _mm512_mask_storeu_epi8(cell, in_run, _mm512_min_epu8(s, _mm512_sub_epi8(s, p64)));
                }
            }
            values += n;
        }
    }
};

// The conditional subtractions of 2^k p, k = S - 1 .. 0, that bring the sum
// of a cell and c products, at most (c + 1) (p - 1), below p for every p the
// byte residues take (2 .. RESIDUE_PRIME_LIMIT): the least S with
// (c + 1) (p - 1) < 2^S p for all. Four for 16 products.
constexpr unsigned batch_steps(std::size_t c) {
    unsigned most = 0;
    for (std::size_t p = 2; p <= RESIDUE_PRIME_LIMIT; ++p) {
        unsigned s = 0;
        while ((c + 1) * (p - 1) >= (std::size_t{1} << s) * p) ++s;
        most = std::max(most, s);
    }
    return most;
}
static_assert((BATCH_PIVOTS + 1) * (RESIDUE_PRIME_LIMIT - 1) < 256, "a cell and its products fit a byte");
static_assert(batch_steps(BATCH_PIVOTS) == 4);

// The batched pass over one lane (portable_lane_batch), the lane's cells
// loaded and stored once per vector for at most CHUNK_PARTS pivots: up to
// that many, their tables and buffer pointers stay in registers, and each
// product costs one load. More are added in two chunks, the first leaving
// its sums unreduced in the cells (they fit a byte, see below), the second
// reducing them.
constexpr std::size_t CHUNK_PARTS = 8;

template <std::size_t C>
struct Avx2LaneBatch {
    // Parts FIRST .. FIRST + N - 1 added over the vectors of mask; REDUCE:
    // the sums are then reduced mod p.
    template <std::size_t FIRST, std::size_t N, bool REDUCE>
    __attribute__((target("avx2"), always_inline)) static inline void chunk(std::uint8_t* acc,
                                                                            const std::uint8_t* const* buffers,
                                                                            const std::uint8_t* const* products,
                                                                            std::uint32_t mask, std::uint8_t p) {
        static_assert(N <= CHUNK_PARTS);
        __m256i table[N];
        const std::uint8_t* from[N];
        for (std::size_t j = 0; j < N; ++j) {
            table[j] =
                _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(products[FIRST + j])));
            from[j] = buffers[FIRST + j];
        }
        // The cell and its C products sum to at most (C + 1) (p - 1) <= 17 * 15
        // < 2^8 (p <= RESIDUE_PRIME_LIMIT), and so does every partial sum of
        // a chunk; the residue follows by subtracting, where the sum allows,
        // 2^k p for k from STEPS - 1 down to 0 (each an unsigned minimum, as
        // in residue_step). The sum is below 2^STEPS p (batch_steps), and
        // every 2^k p is below 2^8, so that the wrapped difference stays
        // above the sum.
        constexpr unsigned STEPS = batch_steps(C);
        static_assert(STEPS >= 1 && (RESIDUE_PRIME_LIMIT << (STEPS - 1)) < 256, "every 2^k p subtracted fits a byte");
        __m256i multiple[STEPS];
        if constexpr (REDUCE)
            for (unsigned k = 0; k < STEPS; ++k)
                multiple[k] = _mm256_set1_epi8(static_cast<char>(p << (STEPS - 1 - k)));
        for (; mask != 0; mask &= mask - 1) {
            const std::size_t at = BATCH_VECTOR * static_cast<std::size_t>(__builtin_ctz(mask));
            __m256i sum = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(acc + at));
            for (std::size_t j = 0; j < N; ++j) {
                const __m256i v = _mm256_load_si256(reinterpret_cast<const __m256i*>(from[j] + at));
                sum = _mm256_add_epi8(sum, _mm256_shuffle_epi8(table[j], v));
            }
            if constexpr (REDUCE)
                for (unsigned k = 0; k < STEPS; ++k) sum = _mm256_min_epu8(sum, _mm256_sub_epi8(sum, multiple[k]));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(acc + at), sum);
        }
    }

    __attribute__((target("avx2"))) static void run(std::uint8_t* acc, const std::uint8_t* const* buffers,
                                                    const std::uint8_t* const* products, std::uint32_t mask,
                                                    std::uint8_t p) {
        static_assert(C <= 2 * CHUNK_PARTS);
        if constexpr (C <= CHUNK_PARTS) {
            chunk<0, C, true>(acc, buffers, products, mask, p);
        } else {
            chunk<0, C / 2, false>(acc, buffers, products, mask, p);
            chunk<C / 2, C - C / 2, true>(acc, buffers, products, mask, p);
        }
    }
};

__attribute__((target("avx2"))) void avx2_lane_batch(std::uint8_t* acc, const std::uint8_t* const* buffers,
                                                     const std::uint8_t* const* products, std::size_t c,
                                                     std::uint32_t mask, std::uint8_t p) {
    static_assert(BATCH_PIVOTS == 16);
    switch (c) {
        case 1: return Avx2LaneBatch<1>::run(acc, buffers, products, mask, p);
        case 2: return Avx2LaneBatch<2>::run(acc, buffers, products, mask, p);
        case 3: return Avx2LaneBatch<3>::run(acc, buffers, products, mask, p);
        case 4: return Avx2LaneBatch<4>::run(acc, buffers, products, mask, p);
        case 5: return Avx2LaneBatch<5>::run(acc, buffers, products, mask, p);
        case 6: return Avx2LaneBatch<6>::run(acc, buffers, products, mask, p);
        case 7: return Avx2LaneBatch<7>::run(acc, buffers, products, mask, p);
        case 8: return Avx2LaneBatch<8>::run(acc, buffers, products, mask, p);
        case 9: return Avx2LaneBatch<9>::run(acc, buffers, products, mask, p);
        case 10: return Avx2LaneBatch<10>::run(acc, buffers, products, mask, p);
        case 11: return Avx2LaneBatch<11>::run(acc, buffers, products, mask, p);
        case 12: return Avx2LaneBatch<12>::run(acc, buffers, products, mask, p);
        case 13: return Avx2LaneBatch<13>::run(acc, buffers, products, mask, p);
        case 14: return Avx2LaneBatch<14>::run(acc, buffers, products, mask, p);
        case 15: return Avx2LaneBatch<15>::run(acc, buffers, products, mask, p);
        case 16: return Avx2LaneBatch<16>::run(acc, buffers, products, mask, p);
        default: throw std::logic_error("too many pivots for one batched pass");
    }
}

// Lanes whose tables one call of a residue kernel keeps in registers.
constexpr std::size_t REGISTER_LANES = 8;

// Runs Kernel<K>, K the number of lanes (1 .. REGISTER_LANES), so that each
// count keeps its tables in registers.
template <template <std::size_t> class Kernel>
void by_lanes(std::uint8_t* const* accs, const std::uint8_t* const* products, std::size_t lanes,
              const std::uint8_t* values, const std::uint32_t* runs, std::size_t words, std::uint8_t p) {
    static_assert(REGISTER_LANES == 8);
    switch (lanes) {
        case 1: return Kernel<1>::run(accs, products, values, runs, words, p);
        case 2: return Kernel<2>::run(accs, products, values, runs, words, p);
        case 3: return Kernel<3>::run(accs, products, values, runs, words, p);
        case 4: return Kernel<4>::run(accs, products, values, runs, words, p);
        case 5: return Kernel<5>::run(accs, products, values, runs, words, p);
        case 6: return Kernel<6>::run(accs, products, values, runs, words, p);
        case 7: return Kernel<7>::run(accs, products, values, runs, words, p);
        case 8: return Kernel<8>::run(accs, products, values, runs, words, p);
        default: throw std::logic_error("too many lanes for one residue kernel call");
    }
}

// Values of a pivot unpacked at once (add_residue_runs): a multiple of every
// vector width, small enough to stay in the first-level cache.
constexpr std::size_t PIECE = 1024;
static_assert(PIECE % 64 == 0 && PIECE % RUN_QUANTUM == 0);

// Every lane of one call, REGISTER_LANES at a time: the values of a piece
// are read once from memory and again from the first-level cache.
template <template <std::size_t> class Kernel>
void all_lanes(std::uint8_t* const* accs, const std::uint8_t* const* products, std::size_t lanes,
               const std::uint8_t* values, const std::uint32_t* runs, std::size_t words, std::uint8_t p) {
    for (std::size_t l = 0; l < lanes; l += REGISTER_LANES)
        by_lanes<Kernel>(accs + l, products + l, std::min(REGISTER_LANES, lanes - l), values, runs, words, p);
}

void avx2_residues(std::uint8_t* const* accs, const std::uint8_t* const* products, std::size_t lanes,
                   const std::uint8_t* values, const std::uint32_t* runs, std::size_t words, std::uint8_t p) {
    all_lanes<Avx2Residues>(accs, products, lanes, values, runs, words, p);
}
void avx512_residues(std::uint8_t* const* accs, const std::uint8_t* const* products, std::size_t lanes,
                     const std::uint8_t* values, const std::uint32_t* runs, std::size_t words, std::uint8_t p) {
    all_lanes<Avx512Residues>(accs, products, lanes, values, runs, words, p);
}

// Packed residues to bytes, 32 at a time: the two quanta's 8 bytes each go
// to both halves of their 16 (64-bit units 0 0 1 1), the second half shifted
// down by four, then masked to four bits.
__attribute__((target("avx2"))) void avx2_unpack(const std::uint8_t* packed, std::size_t n, std::uint8_t* values) {
    const __m256i mask = _mm256_set1_epi8(15);
    const __m256i shifts = _mm256_setr_epi64x(0, 4, 0, 4);
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i x = _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(packed + i / 2)));
        const __m256i v = _mm256_and_si256(_mm256_srlv_epi64(_mm256_permute4x64_epi64(x, 0x50), shifts), mask);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(values + i), v);
    }
    if (i < n) {  // one quantum of 16 left: its 8 bytes, then the same shifted down by four
        const __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(packed + i / 2));
        const __m128i v = _mm_and_si128(_mm_unpacklo_epi64(x, _mm_srli_epi64(x, 4)), _mm256_castsi256_si128(mask));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(values + i), v);
    }
}

__attribute__((target("avx2"))) inline void map_from(std::uint8_t* cells, std::size_t i, std::size_t n,
                                                     const std::uint8_t* products) {
    const __m256i table = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(products)));
    for (; i + 32 <= n; i += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cells + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(cells + i), _mm256_shuffle_epi8(table, v));
    }
    for (; i < n; ++i) cells[i] = products[cells[i] & 15];
}

__attribute__((target("avx2"))) void avx2_map(std::uint8_t* cells, std::size_t n, const std::uint8_t* products) {
    map_from(cells, 0, n, products);
}

__attribute__((target("avx512f,avx512bw,avx512vl"))) void avx512_map(std::uint8_t* cells, std::size_t n,
                                                                     const std::uint8_t* products) {
    const __m512i table =
        _mm512_maskz_broadcast_i32x4(0xffff, _mm_loadu_si128(reinterpret_cast<const __m128i*>(products)));
    for (std::size_t i = 0; i < n; i += 64) {
        const __mmask64 in_range = n - i >= 64 ? ~__mmask64{0} : (__mmask64{1} << (n - i)) - 1;
        _mm512_mask_storeu_epi8(cells + i, in_range,
                                _mm512_shuffle_epi8(table, _mm512_maskz_loadu_epi8(in_range, cells + i)));
    }
}
#endif

bool present(VectorUnit unit) {
    switch (unit) {
        case VectorUnit::portable: return true;
#ifdef FV_X86_UNITS
        case VectorUnit::avx2: return __builtin_cpu_supports("avx2");
        case VectorUnit::avx512:
            return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                   __builtin_cpu_supports("avx512vl");
#else
        default: return false;
#endif
    }
    return false;
}

using ResidueKernel = void (*)(std::uint8_t* const*, const std::uint8_t* const*, std::size_t, const std::uint8_t*,
                               const std::uint32_t*, std::size_t, std::uint8_t);
using MapKernel = void (*)(std::uint8_t*, std::size_t, const std::uint8_t*);
using UnpackKernel = void (*)(const std::uint8_t*, std::size_t, std::uint8_t*);
using LaneBatchKernel = void (*)(std::uint8_t*, const std::uint8_t* const*, const std::uint8_t* const*, std::size_t,
                                 std::uint32_t, std::uint8_t);

struct Kernels {
    Kernel16 k16;
    Kernel32 k32;
    ResidueKernel residues;
    MapKernel map;
    UnpackKernel unpack;
    LaneBatchKernel lane_batch;
};

Kernels kernels_for(VectorUnit unit) {
#ifdef FV_X86_UNITS
    if (unit == VectorUnit::avx512)
        return {avx512_16, avx512_32, avx512_residues, avx512_map, avx2_unpack, avx2_lane_batch};
    if (unit == VectorUnit::avx2) return {avx2_16, avx2_32, avx2_residues, avx2_map, avx2_unpack, avx2_lane_batch};
#endif
    (void)unit;
    return {portable16, portable32, portable_residues, portable_map, portable_unpack, portable_lane_batch};
}

VectorUnit widest_present() {
    for (VectorUnit unit : {VectorUnit::avx512, VectorUnit::avx2})
        if (present(unit)) return unit;
    return VectorUnit::portable;
}

// Chosen once, before the first kernel runs; changed only by
// use_vector_unit, between runs.
std::atomic<VectorUnit> unit_in_use{widest_present()};
std::atomic<Kernel16> kernel16{kernels_for(unit_in_use.load()).k16};
std::atomic<Kernel32> kernel32{kernels_for(unit_in_use.load()).k32};
std::atomic<ResidueKernel> residue_kernel{kernels_for(unit_in_use.load()).residues};
std::atomic<MapKernel> map_kernel{kernels_for(unit_in_use.load()).map};
std::atomic<UnpackKernel> unpack_kernel{kernels_for(unit_in_use.load()).unpack};
std::atomic<LaneBatchKernel> lane_batch_kernel{kernels_for(unit_in_use.load()).lane_batch};

}  // namespace

std::vector<VectorUnit> present_vector_units() {
    std::vector<VectorUnit> units;
    for (VectorUnit unit : {VectorUnit::avx512, VectorUnit::avx2, VectorUnit::portable})
        if (present(unit)) units.push_back(unit);
    return units;
}

VectorUnit vector_unit() { return unit_in_use.load(); }

void use_vector_unit(VectorUnit unit) {
    if (!present(unit)) throw std::logic_error("vector unit not present");
    const Kernels k = kernels_for(unit);
    kernel16.store(k.k16);
    kernel32.store(k.k32);
    residue_kernel.store(k.residues);
    map_kernel.store(k.map);
    unpack_kernel.store(k.unpack);
    lane_batch_kernel.store(k.lane_batch);
    unit_in_use.store(unit);
}

const char* vector_unit_name(VectorUnit unit) {
    switch (unit) {
        case VectorUnit::avx512: return "avx512";
        case VectorUnit::avx2: return "avx2";
        case VectorUnit::portable: return "portable";
    }
    return "?";
}

void add_pivot_runs(std::uint16_t* __restrict acc, const std::uint8_t* __restrict values, const std::uint32_t* runs,
                    std::size_t run_words, std::uint16_t c) {
    kernel16.load(std::memory_order_relaxed)(acc, values, runs, run_words, c);
}

void add_pivot_runs(std::uint32_t* __restrict acc, const std::uint8_t* __restrict values, const std::uint32_t* runs,
                    std::size_t run_words, std::uint32_t c) {
    kernel32.load(std::memory_order_relaxed)(acc, values, runs, run_words, c);
}

void pack_residues(const std::uint8_t* values, std::size_t n, std::uint8_t* packed) {
    for (std::size_t q = 0; q < n; q += RUN_QUANTUM, packed += 8)
        for (std::size_t k = 0; k < 8; ++k)
            packed[k] = static_cast<std::uint8_t>(values[q + k] | (values[q + 8 + k] << 4));
}

void unpack_residues(const std::uint8_t* packed, std::size_t n, std::uint8_t* values) {
    unpack_kernel.load(std::memory_order_relaxed)(packed, n, values);
}

// The runs are taken a piece at a time, at most PIECE values: short runs
// together, a long one cut in pieces (their lengths stay multiples of
// RUN_QUANTUM). Each piece's values are unpacked into a buffer in the
// first-level cache and added to every lane from there, so that the pivot
// is read from memory once per pass whatever the number of lanes.
void add_residue_runs(std::uint8_t* const* accs, const std::uint8_t* const* products, std::size_t lanes,
                      const std::uint8_t* packed, const std::uint32_t* runs, std::size_t run_words, std::uint8_t p) {
    const ResidueKernel kernel = residue_kernel.load(std::memory_order_relaxed);
    const UnpackKernel unpack = unpack_kernel.load(std::memory_order_relaxed);
    alignas(64) std::uint8_t piece[PIECE];
    const auto each_lane = [&](const std::uint32_t* piece_runs, std::size_t piece_words, const std::uint8_t* next) {
        // The next two pieces' values on their way from memory while this
        // one is added (a prefetch past the end of the values is harmless).
        for (std::size_t b = 0; b < 2 * PIECE / RESIDUES_PER_BYTE; b += 64) __builtin_prefetch(next + b);
        kernel(accs, products, lanes, piece, piece_runs, piece_words, p);  // any number of lanes
    };
    std::size_t r = 0;
    while (r < run_words) {
        // The runs from r whose values fill one piece together.
        std::size_t end = r;
        std::size_t length = 0;
        while (end < run_words && length + runs[end + 1] <= PIECE) {
            length += runs[end + 1];
            end += 2;
        }
        if (end > r) {
            unpack(packed, length, piece);
            each_lane(runs + r, end - r, packed + length / RESIDUES_PER_BYTE);
            packed += length / RESIDUES_PER_BYTE;
            r = end;
            continue;
        }
        const std::uint32_t offset = runs[r];
        const std::uint32_t n = runs[r + 1];
        for (std::uint32_t start = 0; start < n; start += static_cast<std::uint32_t>(PIECE)) {
            const std::uint32_t cut[2] = {offset + start, std::min(static_cast<std::uint32_t>(PIECE), n - start)};
            unpack(packed + start / RESIDUES_PER_BYTE, cut[1], piece);
            each_lane(cut, 2, packed + (start + cut[1]) / RESIDUES_PER_BYTE);
        }
        packed += n / RESIDUES_PER_BYTE;
        r += 2;
    }
}

// Zeros the cells from .. to - 1 of a batched pass's buffer in whole stores
// of 16 cells, without a library call for the short gaps between runs: up
// to 15 cells past `to` are zeroed too, which the buffer's tail has room for
// and which are either written again (a run's values) or not read.
inline void zero_cells(std::uint8_t* buffer, std::size_t from, std::size_t to) {
#ifdef FV_X86_UNITS
    for (; from < to; from += 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(buffer + from), _mm_setzero_si128());
#else
    if (from < to) std::memset(buffer + from, 0, to - from);
#endif
}

// The parts are taken a piece of PIECE cells at a time from the lowest
// offset of any. Each part's values in the piece are unpacked into a zeroed
// buffer at their cells' places, zeros between them, with a bit per vector
// of BATCH_VECTOR cells that holds any; then each lane adds the buffers of
// its parts over the vectors of their bits. A run's last quantum may reach
// up to RUN_QUANTUM - 1 cells past the piece: it is unpacked into the
// buffer's tail and carried to the head of the next piece's buffer.
void add_residue_batch(std::uint8_t* const* accs, std::size_t lanes, const ResiduePart* parts, std::size_t count,
                       const std::uint8_t* const* products, std::uint8_t p) {
    static_assert(PIECE / BATCH_VECTOR == 32, "a piece's vectors are the bits of one 32-bit mask");
    static_assert(BATCH_SPARE_CELLS >= BATCH_VECTOR + RUN_QUANTUM, "the last vector reaches past a run's end");
    if (count == 0 || lanes == 0) return;
    if (count > BATCH_PIVOTS) throw std::logic_error("too many pivots for one batched pass");
    const LaneBatchKernel kernel = lane_batch_kernel.load(std::memory_order_relaxed);
    const UnpackKernel unpack = unpack_kernel.load(std::memory_order_relaxed);
    constexpr std::size_t TAIL = 64;  // the carried quantum, and what zero_cells writes past the piece's end
    static_assert(TAIL >= RUN_QUANTUM + 16);
    alignas(64) std::uint8_t buffer[BATCH_PIVOTS][PIECE + TAIL];
    struct Cursor {
        std::size_t run = 0;       // word index of the run
        std::size_t done = 0;      // values of the run taken
        std::size_t consumed = 0;  // values of the part taken
        bool carry = false;        // the buffer's tail holds values of the next piece
        // Cells of the piece from here on are zero in the buffer (its tail
        // aside): the gaps left by the last piece need no zeroing again, and
        // a part with nothing in a piece costs nothing once cleared.
        std::size_t dirty = PIECE;
    } cursor[BATCH_PIVOTS];
    std::size_t low = ~std::size_t{0};
    std::size_t high = 0;
    for (std::size_t j = 0; j < count; ++j) {
        if (parts[j].run_words == 0) continue;
        low = std::min<std::size_t>(low, parts[j].runs[0]);
        const std::uint32_t* last = parts[j].runs + parts[j].run_words - 2;
        high = std::max<std::size_t>(high, std::size_t{last[0]} + last[1]);
    }
    // Each lane's parts, their buffers and tables, the same for every piece.
    const std::uint8_t* tables[RESIDUE_LANES][BATCH_PIVOTS];
    const std::uint8_t* buffers_of[RESIDUE_LANES][BATCH_PIVOTS];
    std::size_t part_of[RESIDUE_LANES][BATCH_PIVOTS];
    std::size_t taken[RESIDUE_LANES];
    if (lanes > RESIDUE_LANES) throw std::logic_error("too many lanes for one batched pass");
    for (std::size_t l = 0; l < lanes; ++l) {
        taken[l] = 0;
        for (std::size_t j = 0; j < count; ++j) {
            const std::uint8_t* table = products[l * count + j];
            if (table == nullptr) continue;
            part_of[l][taken[l]] = j;
            buffers_of[l][taken[l]] = buffer[j];
            tables[l][taken[l]++] = table;
        }
    }
    for (std::size_t a = low; a < high; a += PIECE) {
        std::uint32_t mask[BATCH_PIVOTS];
        std::uint32_t every = ~std::uint32_t{0};  // the vectors where every part has values
        for (std::size_t j = 0; j < count; ++j) {
            const ResiduePart& part = parts[j];
            Cursor& at = cursor[j];
            // The values of the piece after the next on their way from memory.
            if (at.run < part.run_words)
                for (std::size_t b = 0; b < PIECE / RESIDUES_PER_BYTE; b += 64)
                    __builtin_prefetch(part.packed + (at.consumed + 2 * PIECE) / RESIDUES_PER_BYTE + b);
            std::uint8_t* to = buffer[j];
            std::size_t filled = 0;  // cells of the buffer written for this piece
            if (at.carry) {
                std::memcpy(to, to + PIECE, RUN_QUANTUM);
                filled = RUN_QUANTUM;
            }
            std::uint64_t bits = at.carry ? 1 : 0;
            // Every quantum that starts in the piece, run by run.
            while (at.run < part.run_words && part.runs[at.run] + at.done < a + PIECE) {
                const std::size_t start = part.runs[at.run] + at.done - a;
                const std::size_t left = part.runs[at.run + 1] - at.done;
                const std::size_t n = std::min(left, (PIECE - start + RUN_QUANTUM - 1) / RUN_QUANTUM * RUN_QUANTUM);
                // The run's values overwrite what reaches past start.
                zero_cells(to, filled, std::min(start, at.dirty));
                unpack(part.packed + at.consumed / RESIDUES_PER_BYTE, n, to + start);
                filled = start + n;
                const std::size_t first = start / BATCH_VECTOR;
                const std::size_t last = (start + n - 1) / BATCH_VECTOR;  // at most PIECE / BATCH_VECTOR
                bits |= ((std::uint64_t{2} << last) - 1) & ~((std::uint64_t{1} << first) - 1);
                at.done += n;
                at.consumed += n;
                if (at.done == part.runs[at.run + 1]) {
                    at.run += 2;
                    at.done = 0;
                }
            }
            at.carry = (bits >> (PIECE / BATCH_VECTOR)) & 1;
            // Zeros to the piece's end where it may hold values of the last
            // piece, or past the carried quantum to the end of the next
            // piece's head (the tail always: it keeps the last carry).
            const std::size_t end = at.carry ? PIECE + RUN_QUANTUM : std::min(PIECE, at.dirty);
            zero_cells(to, filled, end);  // at most PIECE + 2 RUN_QUANTUM cells: within the tail
            at.dirty = filled;
            mask[j] = static_cast<std::uint32_t>(bits);
            every &= mask[j];
        }
        // Inside every part's span, the usual case of long pivots, each lane
        // adds all its parts over the whole piece.
        if (every == ~std::uint32_t{0}) {
            for (std::size_t l = 0; l < lanes; ++l)
                if (taken[l] > 0) kernel(accs[l] + a, buffers_of[l], tables[l], taken[l], every, p);
            continue;
        }
        // Each lane adds only those of its parts that have values in the piece.
        for (std::size_t l = 0; l < lanes; ++l) {
            const std::uint8_t* here[BATCH_PIVOTS];
            const std::uint8_t* here_tables[BATCH_PIVOTS];
            std::size_t n = 0;
            std::uint32_t vectors = 0;
            for (std::size_t c = 0; c < taken[l]; ++c) {
                const std::uint32_t m = mask[part_of[l][c]];
                if (m == 0) continue;
                here[n] = buffer[part_of[l][c]];
                here_tables[n++] = tables[l][c];
                vectors |= m;
            }
            if (n > 0) kernel(accs[l] + a, here, here_tables, n, vectors, p);
        }
    }
}

void map_residues(std::uint8_t* cells, std::size_t n, const std::uint8_t* products) {
    map_kernel.load(std::memory_order_relaxed)(cells, n, products);
}

}  // namespace fv
