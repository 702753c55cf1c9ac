#include "matrix/fast/kernels.hpp"

#include <atomic>
#include <stdexcept>

namespace fv {

namespace {

// The loops of the byte-pivot kernels, written once and compiled once per
// vector unit below; the compiler turns the inner loop into whole vectors.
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

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define FV_X86_UNITS 1
__attribute__((target("avx2"))) void avx2_16(std::uint16_t* acc, const std::uint8_t* values,
                                             const std::uint32_t* runs, std::size_t words, std::uint16_t c) {
    add_runs(acc, values, runs, words, c);
}
__attribute__((target("avx2"))) void avx2_32(std::uint32_t* acc, const std::uint8_t* values,
                                             const std::uint32_t* runs, std::size_t words, std::uint32_t c) {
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

struct Kernels {
    Kernel16 k16;
    Kernel32 k32;
};

Kernels kernels_for(VectorUnit unit) {
#ifdef FV_X86_UNITS
    if (unit == VectorUnit::avx512) return {avx512_16, avx512_32};
    if (unit == VectorUnit::avx2) return {avx2_16, avx2_32};
#endif
    (void)unit;
    return {portable16, portable32};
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

}  // namespace fv
