// The determinant by LinBox's sparse elimination (GaussDomain::detInPlace
// through LinBox::detInPlace) over Givaro::Modular<int64_t>, which holds
// primes up to 2^31 - 1. Built only where LinBox is installed; without it
// the engine says so.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "determinant.hpp"

#ifdef FV_CROSSCHECK_LINBOX
#include <givaro/modular.h>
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

}  // namespace

bool have_linbox() { return true; }
std::unique_ptr<Square> linbox_square(std::size_t n, std::uint64_t p) { return std::make_unique<LinBoxSquare>(n, p); }

#else

bool have_linbox() { return false; }
std::unique_ptr<Square> linbox_square(std::size_t, std::uint64_t) {
    throw std::runtime_error("LinBox is not built in");
}

#endif

}  // namespace fvcross
