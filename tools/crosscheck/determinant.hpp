// The two outside libraries that take the determinant of the square: FLINT's
// dense LU in place (its own threads), and LinBox's sparse elimination where
// it is built. Each is a SquareSink that the assembly fills directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "square_sink.hpp"

namespace fvcross {

// The engines: FLINT's dense LU, LinBox's sparse elimination and LinBox's
// dense elimination (both LinBox, as the verdict counts them).
enum class Engine { flint, linbox, linbox_dense };

// "FLINT" or "LinBox".
std::string engine_name(Engine engine);
// "dense LU", "sparse elimination" or "dense elimination".
std::string engine_method(Engine engine);
// The library's version, as it reports it.
std::string engine_version(Engine engine);
// Sets up FLINT's pool of threads for all the squares of the run, before
// any of them starts: the blocks running at once share its workers.
void set_engine_threads(int threads);
// Whether this build has LinBox.
bool have_linbox();

// An n x n matrix over F_p, p below 2^63, filled by put and consumed by
// determinant.
class Square : public SquareSink {
public:
    // The determinant mod p, in 0 .. p-1, on `threads` threads where the
    // engine uses more than one. The content is gone afterwards.
    virtual std::uint64_t determinant(int threads) = 0;
};

// FLINT: a dense nmod_mat of n^2 words, zero until put; its LU runs in place.
std::unique_ptr<Square> flint_square(std::size_t n, std::uint64_t p);
// LinBox: the entries column by column, a sparse matrix over
// Givaro::Modular<int64_t> (p < 2^31) built from them for the elimination.
// Error "LinBox is not built in" without it.
std::unique_ptr<Square> linbox_square(std::size_t n, std::uint64_t p);
// LinBox's dense elimination in place (one BLAS thread): n^2 residues of
// Givaro::Modular<float> for p <= 4096, of Modular<double> for p up to
// 94906265; error for larger p or without LinBox.
std::unique_ptr<Square> linbox_dense_square(std::size_t n, std::uint64_t p);
// Bytes of one cell of the dense LinBox square for the prime p: 4, 8, or 0
// when it cannot take p (or LinBox is not built in).
std::size_t linbox_dense_cell_bytes(std::uint64_t p);
// The square of an engine.
std::unique_ptr<Square> engine_square(Engine engine, std::size_t n, std::uint64_t p);

// Bytes the engine is expected to need at most for an n x n square: the
// dense one n^2 words and room for the LU's blocks, the sparse one its
// entries and their fill up to dense.
std::uint64_t square_bytes(Engine engine, std::size_t n, std::uint64_t p);

}  // namespace fvcross
