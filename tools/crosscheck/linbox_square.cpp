// The determinant by LinBox: its sparse elimination (GaussDomain::detInPlace
// through LinBox::detInPlace) over Givaro::Modular<int64_t>, which holds
// primes up to 2^31 - 1; and its dense elimination in place
// (BlasMatrixDomain::detInPlace, a PLUQ factorisation over floating-point
// residues done by BLAS products) for the primes that Givaro::Modular<float>
// or Modular<double> hold. Built only where LinBox is installed; without it
// the engine says so.
#include <dlfcn.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "determinant.hpp"

#ifdef FV_CROSSCHECK_LINBOX
#include <givaro/modular.h>
#include <linbox/matrix/dense-matrix.h>
#include <linbox/matrix/matrix-domain.h>
#include <linbox/matrix/sparse-matrix.h>
#include <linbox/solutions/det.h>

#include <mutex>
#endif

namespace fvcross {

#ifdef FV_CROSSCHECK_LINBOX

namespace {

using Field = Givaro::Modular<std::int64_t>;
using Matrix = LinBox::SparseMatrix<Field, LinBox::SparseMatrixFormat::SparseSeq>;

// LinBox reports its progress to one process-wide commentator, which is not
// safe to use from two threads at once: one elimination runs at a time.
std::mutex linbox_mutex;

class LinBoxSquare final : public Square {
public:
    LinBoxSquare(std::size_t n, std::uint64_t p) : p_(p), columns_(n) {
        if (p >= (std::uint64_t{1} << 31))
            throw std::runtime_error("prime too large for LinBox's field: " + std::to_string(p));
    }

    void put(std::size_t row, std::size_t column, std::uint32_t value) override {
        columns_[column].emplace_back(static_cast<std::uint32_t>(row), value);
    }

    std::uint64_t determinant(int) override {
        const std::size_t n = columns_.size();
        if (n == 0) return 1;
        std::lock_guard<std::mutex> lock(linbox_mutex);
        const Field F(static_cast<std::int64_t>(p_));
        Matrix A(F, n, n);
        // Column by column, so that every row is filled in ascending column order.
        for (std::size_t c = 0; c < n; ++c) {
            for (const auto& [r, v] : columns_[c]) {
                Field::Element e;
                F.init(e, static_cast<std::int64_t>(v));
                A.setEntry(r, c, e);
            }
            std::vector<std::pair<std::uint32_t, std::uint32_t>>().swap(columns_[c]);
        }
        Field::Element d;
        F.init(d);
        LinBox::detInPlace(d, A, LinBox::RingCategories::ModularTag(), LinBox::Method::SparseElimination());
        std::int64_t value = static_cast<std::int64_t>(d) % static_cast<std::int64_t>(p_);
        if (value < 0) value += static_cast<std::int64_t>(p_);
        return static_cast<std::uint64_t>(value);
    }

private:
    std::uint64_t p_;
    std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> columns_;
};

// Whether the BLAS under LinBox's dense elimination may be called from
// several threads at once. OpenBLAS built without its own threads does not
// lock its buffers: squares taken side by side then get wrong determinants
// (seen: 21 of the 144 baseline blocks on 4 threads). Its build with threads
// locks them, and is asked here for one thread per call, as the blocks run
// side by side; a BLAS that is not OpenBLAS (the reference one, ATLAS) keeps
// no state between calls.
bool blas_takes_threads_at_once() {
    using GetParallel = int (*)();
    using SetThreads = void (*)(int);
    static const bool at_once = [] {
        const auto get_parallel = reinterpret_cast<GetParallel>(dlsym(RTLD_DEFAULT, "openblas_get_parallel"));
        if (!get_parallel) return true;
        if (get_parallel() != 1) return false;  // 0: no threads of its own, 2: OpenMP's
        if (const auto set = reinterpret_cast<SetThreads>(dlsym(RTLD_DEFAULT, "openblas_set_num_threads"))) set(1);
        return true;
    }();
    return at_once;
}

// Taken around every dense elimination when the BLAS may not be called from
// two threads at once.
std::mutex blas_mutex;

// The dense elimination works on n^2 residues of Field (float or double),
// zero until put, in row-major order; BLAS does its products.
template <class Field>
class LinBoxDenseSquare final : public Square {
public:
    LinBoxDenseSquare(std::size_t n, std::uint64_t p)
        : field_(static_cast<typename Field::Element>(p)), matrix_(field_, n, n) {
        if (p < 2 || p > static_cast<std::uint64_t>(Field::maxCardinality()))
            throw std::runtime_error("prime too large for LinBox's dense field: " + std::to_string(p));
    }

    void put(std::size_t row, std::size_t column, std::uint32_t value) override {
        // value < p, which the field holds exactly.
        matrix_.refEntry(row, column) = static_cast<typename Field::Element>(value);
    }

    std::uint64_t determinant(int) override {
        if (matrix_.rowdim() == 0) return 1;
        std::unique_lock<std::mutex> lock(blas_mutex, std::defer_lock);
        if (!blas_takes_threads_at_once()) lock.lock();
        const LinBox::BlasMatrixDomain<Field> domain(field_);
        const typename Field::Element d = domain.detInPlace(matrix_);
        auto value = static_cast<std::int64_t>(d);
        const auto p = static_cast<std::int64_t>(field_.characteristic());
        value %= p;
        if (value < 0) value += p;
        return static_cast<std::uint64_t>(value);
    }

private:
    Field field_;
    LinBox::BlasMatrix<Field> matrix_;
};

using FloatField = Givaro::Modular<float>;
using DoubleField = Givaro::Modular<double>;

}  // namespace

bool have_linbox() { return true; }
std::unique_ptr<Square> linbox_square(std::size_t n, std::uint64_t p) { return std::make_unique<LinBoxSquare>(n, p); }

std::size_t linbox_dense_cell_bytes(std::uint64_t p) {
    if (p <= static_cast<std::uint64_t>(FloatField::maxCardinality())) return 4;
    if (p <= static_cast<std::uint64_t>(DoubleField::maxCardinality())) return 8;
    return 0;
}

std::unique_ptr<Square> linbox_dense_square(std::size_t n, std::uint64_t p) {
    switch (linbox_dense_cell_bytes(p)) {
        case 4: return std::make_unique<LinBoxDenseSquare<FloatField>>(n, p);
        case 8: return std::make_unique<LinBoxDenseSquare<DoubleField>>(n, p);
        default: throw std::runtime_error("prime too large for LinBox's dense field: " + std::to_string(p));
    }
}

#else

bool have_linbox() { return false; }
std::unique_ptr<Square> linbox_square(std::size_t, std::uint64_t) {
    throw std::runtime_error("LinBox is not built in");
}
std::size_t linbox_dense_cell_bytes(std::uint64_t) { return 0; }
std::unique_ptr<Square> linbox_dense_square(std::size_t, std::uint64_t) {
    throw std::runtime_error("LinBox is not built in");
}

#endif

}  // namespace fvcross
