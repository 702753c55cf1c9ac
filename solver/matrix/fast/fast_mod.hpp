// Reduction modulo p without a hardware division in the inner loops.
#pragma once

#include <cstdint>

namespace fv {

// x mod p for the 64-bit x met in the fast engines: Lemire's multiply-shift
// for 32-bit arguments, the plain remainder above. With magic = ceil(2^64 / p)
// the multiply-shift is exact for every 32-bit x and every p below 2^32 (the
// error of magic is below 2^64 / p, too small to move x * magic / 2^64 across
// a multiple of 1 / p), so both paths are exact for every x.
struct FastMod {
    std::uint32_t p = 1;
    std::uint64_t magic = 0;

    FastMod() = default;
    explicit FastMod(std::uint32_t prime) : p(prime), magic(~std::uint64_t{0} / prime + 1) {}

    std::uint32_t operator()(std::uint32_t x) const {
        const std::uint64_t low = magic * x;
        return static_cast<std::uint32_t>((static_cast<unsigned __int128>(low) * p) >> 64);
    }
    std::uint32_t wide(std::uint64_t x) const {
        if (x <= 0xffffffffu) return (*this)(static_cast<std::uint32_t>(x));
        return static_cast<std::uint32_t>(x % p);
    }
};

}  // namespace fv
