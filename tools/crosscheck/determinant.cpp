#include "determinant.hpp"

namespace fvcross {

// Defined beside the engine that has the library's headers.
std::string flint_version_text();

std::string engine_name(Engine engine) { return engine == Engine::flint ? "FLINT" : "LinBox"; }

std::string engine_version(Engine engine) {
    if (engine == Engine::flint) return flint_version_text();
#ifdef FV_LINBOX_VERSION
    return FV_LINBOX_VERSION;
#else
    return "";
#endif
}

std::uint64_t square_bytes(Engine engine, std::size_t n) {
    const std::uint64_t cells = static_cast<std::uint64_t>(n) * n;
    // FLINT's LU in place: the n^2 words and, measured, up to about 30 % more
    // for the blocks of its recursive steps (10.7 GB at n = 31931).
    if (engine == Engine::flint) return cells * 8 + cells * 8 * 3 / 8;
    // LinBox's sparse rows of (index, value) pairs may fill up to dense.
    return cells * 16 + cells * 8;
}

}  // namespace fvcross
