// The determinant by FLINT: nmod_mat_lu in place (nmod_mat_det would copy the
// matrix first), then the product of U's diagonal and the sign of the row
// permutation.
#include <flint/flint.h>
#include <flint/nmod_mat.h>
#include <flint/perm.h>

#include <stdexcept>
#include <type_traits>

#include "determinant.hpp"

namespace fvcross {

namespace {

static_assert(std::is_same_v<mp_limb_t, std::uint64_t>, "FLINT's words are the 64-bit entries written here");

class FlintSquare final : public Square {
public:
    FlintSquare(std::size_t n, std::uint64_t p) : n_(static_cast<slong>(n)) {
        nmod_mat_init(matrix_, n_, n_, p);
        rows_ = matrix_->rows;
    }
    ~FlintSquare() override { nmod_mat_clear(matrix_); }
    FlintSquare(const FlintSquare&) = delete;
    FlintSquare& operator=(const FlintSquare&) = delete;

    void put(std::size_t row, std::size_t column, std::uint32_t value) override { rows_[row][column] = value; }

    std::uint64_t determinant(int threads) override {
        if (n_ == 0) return 1;
        // How many of the pool's workers this thread may ask for is a setting
        // of the thread; the pool itself is set up once (set_engine_threads).
        _flint_set_num_workers(threads < 1 ? 0 : threads - 1);
        slong* permutation = _perm_init(n_);
        // With the rank check set the LU stops at the first column without a
        // pivot and returns 0: the square is singular.
        const slong rank = nmod_mat_lu(permutation, matrix_, 1);
        std::uint64_t det = 0;
        if (rank == n_) {
            det = 1;
            for (slong i = 0; i < n_; ++i) det = nmod_mul(det, nmod_mat_entry(matrix_, i, i), matrix_->mod);
            if (_perm_parity(permutation, n_) != 0) det = nmod_neg(det, matrix_->mod);
        }
        _perm_clear(permutation);
        _flint_set_num_workers(0);
        return det;
    }

private:
    slong n_;
    nmod_mat_t matrix_;
    mp_limb_t** rows_ = nullptr;
};

}  // namespace

std::unique_ptr<Square> flint_square(std::size_t n, std::uint64_t p) { return std::make_unique<FlintSquare>(n, p); }

std::string flint_version_text() { return flint_version; }

void set_engine_threads(int threads) { flint_set_num_threads(threads < 1 ? 1 : threads); }

}  // namespace fvcross
