#include "matrix/fast/kernels.hpp"

namespace fv {

// The clones are chosen by resolvers that run while the program is being
// loaded; under ThreadSanitizer those resolvers are instrumented before its
// runtime exists and crash, so that build keeps the default version only.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
#define FV_VECTOR_CLONES __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#else
#define FV_VECTOR_CLONES
#endif

// acc[offset + i] += c * values[i] over every run of one pivot segment.
FV_VECTOR_CLONES void add_pivot_runs(std::uint16_t* __restrict acc, const std::uint8_t* __restrict values,
                                     const std::uint32_t* runs, std::size_t run_words, std::uint16_t c) {
    for (std::size_t r = 0; r < run_words; r += 2) {
        std::uint16_t* to = acc + runs[r];
        const std::size_t n = runs[r + 1];  // a multiple of 16
        for (std::size_t i = 0; i < n; i += 16)
            for (std::size_t t = 0; t < 16; ++t)
                to[i + t] = static_cast<std::uint16_t>(to[i + t] + c * values[i + t]);
        values += n;
    }
}

FV_VECTOR_CLONES void add_pivot_runs(std::uint32_t* __restrict acc, const std::uint8_t* __restrict values,
                                     const std::uint32_t* runs, std::size_t run_words, std::uint32_t c) {
    for (std::size_t r = 0; r < run_words; r += 2) {
        std::uint32_t* to = acc + runs[r];
        const std::size_t n = runs[r + 1];  // a multiple of 16
        for (std::size_t i = 0; i < n; i += 16)
            for (std::size_t t = 0; t < 16; ++t) to[i + t] += c * values[i + t];
        values += n;
    }
}

}  // namespace fv
