#include "determinant.hpp"

namespace fvcross {

// Defined beside the engine that has the library's headers.
std::string flint_version_text();

std::string engine_name(Engine engine) { return engine == Engine::flint ? "FLINT" : "LinBox"; }

std::string engine_method(Engine engine) {
    switch (engine) {
        case Engine::flint: return "dense LU";
        case Engine::linbox: return "sparse elimination";
        case Engine::linbox_dense: return "dense elimination";
    }
    return "";
}

std::unique_ptr<Square> engine_square(Engine engine, std::size_t n, std::uint64_t p) {
    switch (engine) {
        case Engine::flint: return flint_square(n, p);
        case Engine::linbox: return linbox_square(n, p);
        case Engine::linbox_dense: return linbox_dense_square(n, p);
    }
    return nullptr;
}

std::string engine_version(Engine engine) {
    if (engine == Engine::flint) return flint_version_text();
#ifdef FV_LINBOX_VERSION
    return FV_LINBOX_VERSION;
#else
    return "";
#endif
}

std::uint64_t square_bytes(Engine engine, std::size_t n, std::uint64_t p) {
    const std::uint64_t cells = static_cast<std::uint64_t>(n) * n;
    // FLINT's LU in place: the n^2 words and, measured, up to about 30 % more
    // for the blocks of its recursive steps (10.7 GB at n = 31931).
    if (engine == Engine::flint) return cells * 8 + cells * 8 * 3 / 8;
    // LinBox's dense elimination in place: the n^2 residues and the
    // temporaries of its blocked products (measured: float residues 1.25x at
    // n = 6000 and 1.18x at n = 31931, two squares side by side; double 2x at
    // n = 6000).
    if (engine == Engine::linbox_dense) {
        const std::uint64_t bytes = cells * linbox_dense_cell_bytes(p);
        return linbox_dense_cell_bytes(p) == 4 ? bytes + bytes / 4 : bytes * 9 / 4;
    }
    // LinBox's sparse rows of (index, value) pairs may fill up to dense.
    return cells * 16 + cells * 8;
}

}  // namespace fvcross
