// The arithmetic of the eliminator's accumulators: how a column being
// reduced holds its values, how a pivot is added to it, how its next nonzero
// row is found and how it becomes a normalised pivot. Two kinds, chosen by
// the prime: LazySums, cells of 16, 32 or 64 bits holding unreduced sums
// that are reduced when read and every so many additions; and ReducedBytes,
// for the smallest primes, cells of one byte that always hold values below p.
// Both give the same residues, so the eliminator's result does not depend on
// which one runs.
//
// apply takes the lanes, columns being reduced, that meet one pivot at the
// same row: a Lane has acc, its cells; value, its value at the row; hi, its
// last possibly nonzero cell after the addition; and updates, the additions
// since its cells were last reduced.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#ifdef __linux__
#include <sys/mman.h>
#endif

#include "matrix/fast/fast_mod.hpp"
#include "matrix/fast/kernels.hpp"

namespace fv {

// Cells from one lane's accumulator to the next in the block of a group's
// lanes, for lanes of at least cells: whole pages and nine cache lines, so
// that the lanes' cells at one row, which a pass over a pivot updates
// together, fall into different sets of the first-level cache (lanes a
// multiple of 4 KiB apart would all compete for the same few).
template <class Acc>
std::size_t lane_stride(std::size_t cells) {
    constexpr std::size_t PAGE = 4096;
    constexpr std::size_t SKEW = 9 * 64;
    static_assert(SKEW % sizeof(Acc) == 0);
    return ((cells * sizeof(Acc) + PAGE - 1) / PAGE * PAGE + SKEW) / sizeof(Acc);
}

// A block of zero bytes, on pages of 2 MiB where the system gives them once
// it takes one at least (a group's accumulators at the larger blocks: every
// pass over a pivot walks many of them at once, and small pages would take
// a translation miss every 4 KiB of each); smaller blocks take their size.
class LargePageBlock {
public:
    static constexpr std::size_t LARGE_PAGE = std::size_t{1} << 21;
    static constexpr std::size_t LINE = 64;
    // The bytes a block asked for bytes takes: whole large pages from one on.
    static constexpr std::size_t rounded(std::size_t bytes) {
        const std::size_t unit = bytes >= LARGE_PAGE ? LARGE_PAGE : LINE;
        return (bytes + unit - 1) / unit * unit;
    }
    explicit LargePageBlock(std::size_t bytes) : bytes_(rounded(bytes)) {
        const bool large = bytes_ >= LARGE_PAGE;
        data_ = static_cast<unsigned char*>(std::aligned_alloc(large ? LARGE_PAGE : LINE, bytes_));
        if (data_ == nullptr) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
        if (large) madvise(data_, bytes_, MADV_HUGEPAGE);  // a hint: small pages if refused
#endif
        std::memset(data_, 0, bytes_);
    }
    ~LargePageBlock() { std::free(data_); }
    LargePageBlock(const LargePageBlock&) = delete;
    LargePageBlock& operator=(const LargePageBlock&) = delete;
    unsigned char* data() const { return data_; }
    std::size_t size() const { return bytes_; }

private:
    std::size_t bytes_;
    unsigned char* data_;
};

// Additions of c v (c, v below p) that a cell of Acc holding a value below p
// takes before it must be reduced: n with (p - 1) + n (p - 1)^2 <= max(Acc),
// capped at 2^60; 0 when Acc cannot hold even one.
template <class Acc>
constexpr std::uint64_t lazy_update_limit(std::uint64_t p) {
    const std::uint64_t largest = std::numeric_limits<Acc>::max();
    const std::uint64_t step = (p - 1) * (p - 1);  // p < 2^32: no wrap
    if (p > largest || step == 0) return p > largest ? 0 : std::uint64_t{1} << 60;
    return std::min((largest - (p - 1)) / step, std::uint64_t{1} << 60);
}

// Cells of Acc holding sums of products of residues, reduced mod p only when
// a value is needed, and all at once before they could overflow. Piv holds
// values below p.
template <class AccT, class PivT>
class LazySums {
public:
    using Acc = AccT;
    using Piv = PivT;

    // Whether the sums stay exact for the prime p: a pivot value fits Piv,
    // one product c v fits Acc (the kernels multiply in Acc), and a cell
    // takes at least one addition between reductions.
    static constexpr bool takes(std::uint64_t p) {
        return p >= 2 && p - 1 <= std::numeric_limits<Piv>::max() && p < (std::uint64_t{1} << 32) &&
               (p - 1) * (p - 1) <= std::numeric_limits<Acc>::max() && lazy_update_limit<Acc>(p) >= 1;
    }
    // Zero cells past a column's last row, so that the kernels may work in
    // whole runs of RUN_QUANTUM.
    static constexpr std::size_t SPARE_CELLS = RUN_QUANTUM;
    // Pivot values one Piv holds.
    static constexpr std::size_t VALUES_PER_PIV = 1;
    // Pivots whose passes may be batched (apply_batch): none.
    static constexpr std::size_t BATCH = 1;

    // Error when the sums are not exact for the prime p (takes).
    explicit LazySums(std::uint32_t p) : p_(p), fm_(p) {
        if (!takes(p)) throw std::logic_error("accumulator too narrow for the prime");
        if constexpr (sizeof(Acc) == 2) {
            residue_.resize(65536);
            for (std::uint32_t x = 0; x < 65536; ++x) residue_[x] = static_cast<std::uint8_t>(x % p_);
        }
        // Every addition adds at most (p-1)^2 to a cell that starts below p:
        // a lane reduces its cells after update_limit_ additions (apply).
        update_limit_ = lazy_update_limit<Acc>(p);
    }

    // Bytes of the tables, beside the accumulators.
    std::size_t bytes() const { return residue_.size(); }

    // Moves j to the next cell up to hi whose value is nonzero mod p, and
    // sets value to it; the cells passed are zero afterwards. False when none
    // is left (every cell up to hi is then zero).
    bool next_nonzero(Acc* acc, std::size_t& j, std::size_t hi, std::uint32_t& value) const {
        while (true) {
            while (j <= hi && zero_block(acc + j)) j += RUN_QUANTUM;
            while (j <= hi && acc[j] == 0) ++j;
            if (j > hi) return false;
            value = reduce_value(acc[j]);
            if (value != 0) return true;
            acc[j] = 0;
            ++j;
        }
    }

    // Adds -value times the pivot whose runs start at row to each lane;
    // their cells at row become zero.
    template <class Lane>
    void apply(Lane* const* lanes, std::size_t count, std::size_t row, const Piv* values, const std::uint32_t* runs,
               std::size_t run_words) const {
        for (std::size_t l = 0; l < count; ++l) {
            Lane& lane = *lanes[l];
            Acc* acc = lane.acc;
            add_pivot_runs(acc + row, values, runs, run_words, static_cast<Acc>(p_ - lane.value));
            acc[row] = 0;
            if (++lane.updates >= update_limit_) {
                for (std::size_t i = row + 1; i <= lane.hi; ++i) acc[i] = static_cast<Acc>(reduce_value(acc[i]));
                lane.updates = 0;
            }
        }
    }

    // Multiplies cells j .. hi by inverse, leaving them reduced below p.
    void normalise(Acc* acc, std::size_t j, std::size_t hi, std::uint32_t inverse) const {
        // For the 16-bit accumulator (p <= 31) in 16-bit arithmetic that the
        // compiler turns into whole vectors: with M = floor(2^16 / p),
        // q = (x * M) >> 16 is x / p or one less, so x - q p lies in [0, 2p)
        // and one conditional subtraction (an unsigned minimum) finishes it.
        if constexpr (sizeof(Acc) == 2) {
            const auto p = static_cast<std::uint16_t>(p_);
            const auto magic = static_cast<std::uint16_t>(65536u / p_);
            const auto small_inverse = static_cast<std::uint16_t>(inverse);
            const auto residue = [p, magic](std::uint16_t x) {
                const auto q = static_cast<std::uint16_t>((std::uint32_t{x} * magic) >> 16);
                const auto r = static_cast<std::uint16_t>(x - q * p);
                return std::min(r, static_cast<std::uint16_t>(r - p));
            };
            for (std::size_t i = j; i <= hi; ++i)
                acc[i] = residue(static_cast<std::uint16_t>(residue(acc[i]) * small_inverse));  // below p^2
        } else {
            // w, inverse < p < 2^31: the product is below 2^62.
            for (std::size_t i = j; i <= hi; ++i) {
                const std::uint32_t w = reduce_value(acc[i]);
                acc[i] = static_cast<Acc>(w == 0 ? 0 : fm_.wide(static_cast<std::uint64_t>(w) * inverse));
            }
        }
    }

    // Copies n normalised cells into pivot values (n / VALUES_PER_PIV of them).
    static void store(const Acc* from, std::size_t n, Piv* to) {
        for (std::size_t i = 0; i < n; ++i) to[i] = static_cast<Piv>(from[i]);
    }

    // Bit t set when cell t of the RUN_QUANTUM from cells is nonzero.
    static std::uint32_t nonzero_mask(const Acc* cells) {
        std::uint32_t mask = 0;
        for (std::size_t t = 0; t < RUN_QUANTUM; ++t) mask |= static_cast<std::uint32_t>(cells[t] != 0) << t;
        return mask;
    }

private:
    // Whether the RUN_QUANTUM cells from cell are all zero; the accumulator
    // has as many spare cells past the last slot, always zero, so any cell of
    // a column may start one.
    static bool zero_block(const Acc* cell) {
        std::uint64_t words[RUN_QUANTUM * sizeof(Acc) / 8];
        std::memcpy(words, cell, sizeof words);
        std::uint64_t any = 0;
        for (const std::uint64_t w : words) any |= w;
        return any == 0;
    }

    std::uint32_t reduce_value(Acc raw) const {
        if constexpr (sizeof(Acc) == 2)
            return residue_[raw];
        else if constexpr (sizeof(Acc) == 4)
            return fm_(raw);
        else
            return fm_.wide(raw);
    }

    std::uint32_t p_;
    FastMod fm_;
    std::vector<std::uint8_t> residue_;  // x mod p for every 16-bit x (16-bit accumulator only)
    std::uint64_t update_limit_ = 1;
};

// Cells of one byte holding values below p, for p <= RESIDUE_PRIME_LIMIT:
// adding c times a pivot is acc = (acc + c v) mod p cell by cell, c v mod p
// looked up in the 16-entry table of the products of c. Nothing is left to
// reduce, a cell is nonzero exactly when its value is, and a column takes
// half the memory traffic of 16-bit sums. The pivots keep their values two
// to a byte (pack_residues).
class ReducedBytes {
public:
    using Acc = std::uint8_t;
    using Piv = std::uint8_t;
    // Zero cells past a column's last row: the kernels work in runs of
    // RUN_QUANTUM, the search for a nonzero cell reads SCAN_CELLS at once,
    // and a batched pass may rewrite cells past the last value unchanged.
    static constexpr std::size_t SCAN_CELLS = 32;
    static constexpr std::size_t SPARE_CELLS = std::max({RUN_QUANTUM, SCAN_CELLS, BATCH_SPARE_CELLS});
    // Lanes handed to one kernel call.
    static constexpr std::size_t MAX_LANES = RESIDUE_LANES;
    // Pivot values one Piv holds.
    static constexpr std::size_t VALUES_PER_PIV = RESIDUES_PER_BYTE;
    // Pivots whose passes apply_batch adds at once.
    static constexpr std::size_t BATCH = BATCH_PIVOTS;
    static_assert(RUN_QUANTUM % VALUES_PER_PIV == 0, "a run fills whole bytes");

    // Whether the prime p can be used.
    static constexpr bool takes(std::uint64_t p) { return p >= 2 && p <= RESIDUE_PRIME_LIMIT; }

    // Error when the prime p cannot be used.
    explicit ReducedBytes(std::uint32_t p) : p_(static_cast<std::uint8_t>(p)), products_(std::size_t{16} * p) {
        if (!takes(p)) throw std::logic_error("prime too large for byte residues");
        for (std::uint32_t c = 0; c < p; ++c)
            for (std::uint32_t v = 0; v < p; ++v) products_[16 * c + v] = static_cast<std::uint8_t>(c * v % p);
    }

    std::size_t bytes() const { return products_.size(); }

    // Moves j to the next nonzero cell up to hi and sets value to it; false
    // when none is left. Reads SCAN_CELLS cells at a time: past hi they are
    // zero.
    bool next_nonzero(const Acc* acc, std::size_t& j, std::size_t hi, std::uint32_t& value) const {
        while (j <= hi) {
            std::uint64_t words[SCAN_CELLS / 8];
            std::memcpy(words, acc + j, sizeof words);
            std::size_t w = 0;
            while (w < SCAN_CELLS / 8 && words[w] == 0) ++w;
            if (w == SCAN_CELLS / 8) {
                j += SCAN_CELLS;
                continue;
            }
            j += 8 * w + static_cast<std::size_t>(__builtin_ctzll(little_endian(words[w])) >> 3);
            if (j > hi) return false;
            value = acc[j];
            return true;
        }
        return false;
    }

    // Adds -value times the pivot whose runs start at row to each lane, in
    // one pass over the pivot; their cells at row become zero.
    template <class Lane>
    void apply(Lane* const* lanes, std::size_t count, std::size_t row, const Piv* values, const std::uint32_t* runs,
               std::size_t run_words) const {
        Acc* accs[MAX_LANES];
        const std::uint8_t* tables[MAX_LANES];
        for (std::size_t first = 0; first < count; first += MAX_LANES) {
            const std::size_t k = std::min(MAX_LANES, count - first);
            for (std::size_t l = 0; l < k; ++l) {
                accs[l] = lanes[first + l]->acc + row;
                tables[l] = products(p_ - lanes[first + l]->value);
            }
            add_residue_runs(accs, tables, k, values, runs, run_words, p_);
        }
    }

    // Adds to each of the lanes accumulators accs[l] -values[l * count + j]
    // times part j for every part j whose value is not zero (values below
    // p), each lane's cells moved once for all its parts.
    void apply_batch(Acc* const* accs, std::size_t lanes, const ResiduePart* parts, std::size_t count,
                     const std::uint32_t* values) const {
        const std::uint8_t* tables[RESIDUE_LANES * BATCH_PIVOTS];
        if (lanes > RESIDUE_LANES || count > BATCH_PIVOTS) throw std::logic_error("batch too large");
        for (std::size_t i = 0; i < lanes * count; ++i) tables[i] = values[i] == 0 ? nullptr : products(p_ - values[i]);
        add_residue_batch(accs, lanes, parts, count, tables, p_);
    }

    // Multiplies cells j .. hi by inverse.
    void normalise(Acc* acc, std::size_t j, std::size_t hi, std::uint32_t inverse) const {
        map_residues(acc + j, hi + 1 - j, products(inverse));
    }

    // Packs n normalised cells (n a multiple of RUN_QUANTUM) into n / 2 pivot bytes.
    static void store(const Acc* from, std::size_t n, Piv* to) { pack_residues(from, n, to); }

    // Bit t set when cell t of the RUN_QUANTUM from cells is nonzero.
    static std::uint32_t nonzero_mask(const Acc* cells) {
#ifdef __SSE2__
        static_assert(RUN_QUANTUM == 16);
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cells));
        return ~static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128()))) & 0xffffu;
#else
        std::uint32_t mask = 0;
        for (std::size_t t = 0; t < RUN_QUANTUM; ++t) mask |= static_cast<std::uint32_t>(cells[t] != 0) << t;
        return mask;
#endif
    }

private:
    const std::uint8_t* products(std::uint32_t c) const { return products_.data() + 16 * c; }

    // The word as read on a little-endian machine: the byte of the lowest
    // address in the lowest bits.
    static std::uint64_t little_endian(std::uint64_t w) {
        if constexpr (std::endian::native == std::endian::big) return __builtin_bswap64(w);
        return w;
    }

    std::uint8_t p_;
    std::vector<std::uint8_t> products_;  // c v mod p at 16 c + v
};

}  // namespace fv
