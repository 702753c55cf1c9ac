// Elimination kernels of the fast engine: acc[i] += c * pivot[i] over the
// runs of a pivot segment, either with acc reduced lazily or, for the
// smallest primes, exactly mod p in bytes. The byte-pivot cases are the hot
// ones (small p); they are compiled once per vector unit, and the widest one
// the processor has is used. Every unit gives the same sums.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fv {

// The vector units the byte-pivot kernels are built for, widest first.
enum class VectorUnit { avx512, avx2, portable };

// The units this processor has, widest first (portable always).
std::vector<VectorUnit> present_vector_units();
// The unit the kernels use: the widest present unless use_vector_unit chose another.
VectorUnit vector_unit();
// Makes the kernels use unit, one of present_vector_units(); for tests that
// run the engine on each unit in turn. Not to be called while an engine runs.
void use_vector_unit(VectorUnit unit);
const char* vector_unit_name(VectorUnit unit);

// Run lengths of a pivot segment are padded with zeros to a multiple of this,
// so that the kernels work in whole vectors; the accumulator has as many
// spare cells.
inline constexpr std::size_t RUN_QUANTUM = 16;

// acc[offset + i] += c * values[i] over every (offset, length) run of one
// pivot segment, the lengths multiples of RUN_QUANTUM; sums wrap in Acc.
void add_pivot_runs(std::uint16_t* __restrict acc, const std::uint8_t* __restrict values, const std::uint32_t* runs,
                    std::size_t run_words, std::uint16_t c);
void add_pivot_runs(std::uint32_t* __restrict acc, const std::uint8_t* __restrict values, const std::uint32_t* runs,
                    std::size_t run_words, std::uint32_t c);

// The largest p the residue kernels take: products[v] is looked up by the
// low four bits of v, and a sum of two residues stays below 2^8.
inline constexpr std::uint32_t RESIDUE_PRIME_LIMIT = 16;
static_assert(2 * (RESIDUE_PRIME_LIMIT - 1) <= 255, "a sum of two residues must fit a byte");

// Accumulators one call of the residue kernel updates in one pass over the
// pivot values.
inline constexpr std::size_t RESIDUE_LANES = 32;

// Residues below 16 kept two to a byte, as the pivots of the residue
// kernels are: in every RUN_QUANTUM of values, the 8 bytes hold values 0 - 7
// in their low four bits and values 8 - 15 in their high four, so that one
// shift and one mask give a vector of them in order. Half the bytes of one a
// byte: the pivots are most of the memory of a large block and are streamed
// from memory at every pass.
inline constexpr std::size_t RESIDUES_PER_BYTE = 2;
static_assert(RESIDUE_PRIME_LIMIT <= 16, "a residue must fit four bits");
static_assert(RUN_QUANTUM == 16, "a quantum of residues packs into 8 bytes");
// packed[0 .. n/2) from values[0 .. n), n a multiple of RUN_QUANTUM, every value below 16.
void pack_residues(const std::uint8_t* values, std::size_t n, std::uint8_t* packed);
// values[0 .. n) from packed[0 .. n/2), n a multiple of RUN_QUANTUM.
void unpack_residues(const std::uint8_t* packed, std::size_t n, std::uint8_t* values);
// Value i of packed residues.
inline std::uint8_t packed_residue(const std::uint8_t* packed, std::size_t i) {
    const std::size_t w = i % RUN_QUANTUM;
    return static_cast<std::uint8_t>((packed[i / RUN_QUANTUM * 8 + w % 8] >> (4 * (w / 8))) & 15u);
}

// For each of the lanes accumulators acc = accs[l]: acc[offset + i] =
// (acc[offset + i] + products[l][v_i]) mod p over every run of one pivot
// segment, v_i its values packed two to a byte (pack_residues), each value
// read from memory once whatever the number of lanes; for cells and
// values below p <= RESIDUE_PRIME_LIMIT, products[l][v] = c_l v mod p (16
// entries), accumulators that do not overlap, and lengths multiples of
// RUN_QUANTUM.
void add_residue_runs(std::uint8_t* const* accs, const std::uint8_t* const* products, std::size_t lanes,
                      const std::uint8_t* packed, const std::uint32_t* runs, std::size_t run_words, std::uint8_t p);
// One pivot of a batched pass (add_residue_batch): its values packed two to
// a byte and its runs, (offset from the batch's base cell, length) in
// ascending order, lengths multiples of RUN_QUANTUM.
struct ResiduePart {
    const std::uint8_t* packed;
    const std::uint32_t* runs;
    std::size_t run_words;
};

// Pivots one batched pass adds at most.
inline constexpr std::size_t BATCH_PIVOTS = 16;

// Cells past the last value of any part that add_residue_batch may read and
// write back unchanged (it works in vectors of 32 cells from the lowest
// offset of the parts, and a run ends up to RUN_QUANTUM - 1 cells past its
// last value): accumulators need this many spare cells.
inline constexpr std::size_t BATCH_SPARE_CELLS = 64;

// For each of the lanes accumulators acc = accs[l] and each of the count
// parts j: acc[offset + i] = (acc[offset + i] + products[l * count + j][v_i])
// mod p over every run of part j, where products[l * count + j] is the table
// of c_lj v mod p (16 entries), or null when lane l takes nothing of part j.
// Each lane's cells are read and written once for all the parts it takes,
// the parts' values unpacked a piece at a time into the first-level cache:
// the pass over k pivots moves a lane's cells once instead of k times. The
// same conditions as add_residue_runs; count at most BATCH_PIVOTS; cells up
// to BATCH_SPARE_CELLS past a part's last value may be rewritten unchanged.
void add_residue_batch(std::uint8_t* const* accs, std::size_t lanes, const ResiduePart* parts, std::size_t count,
                       const std::uint8_t* const* products, std::uint8_t p);
// cells[i] = products[cells[i]] for i < n, cells below 16 (16 entries).
void map_residues(std::uint8_t* cells, std::size_t n, const std::uint8_t* products);

// The same for the wider accumulators and pivot values of larger p.
template <class Acc, class Piv>
void add_pivot_runs(Acc* __restrict acc, const Piv* __restrict values, const std::uint32_t* runs, std::size_t run_words,
                    Acc c) {
    for (std::size_t r = 0; r < run_words; r += 2) {
        Acc* to = acc + runs[r];
        const std::size_t n = runs[r + 1];
        for (std::size_t i = 0; i < n; ++i) to[i] += c * static_cast<Acc>(values[i]);
        values += n;
    }
}

}  // namespace fv
