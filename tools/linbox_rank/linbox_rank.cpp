// linbox-rank: the rank modulo a prime of a matrix in SMS form, computed by
// LinBox's sparse elimination, as a check of the solver's rank that shares no
// code with it. Wiedemann's randomised method is deliberately not used: it
// returns too small a rank on these matrices at small primes.
//
// Usage: linbox-rank --prime P FILE.sms   prints "rank R"; status 2 on bad input.
#include <givaro/modular.h>
#include <linbox/matrix/sparse-matrix.h>
#include <linbox/solutions/rank.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <exception>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "standard_descriptors.hpp"
#include "version.hpp"

namespace {

const char* const USAGE =
    "Usage: linbox-rank --prime P FILE.sms\n"
    "Prints \"rank R\", the rank modulo P of the SMS matrix by LinBox's sparse elimination.\n";

using Field = Givaro::Modular<double>;
using Matrix = LinBox::SparseMatrix<Field, LinBox::SparseMatrixFormat::SparseSeq>;

// The largest row or column count taken from an SMS header: a hundred
// million, about a hundred times the rows or columns of the largest block the
// solver builds (at most a few hundred thousand columns at m <= 20). The
// matrix itself is built from the entries read, so a header up to the bound
// costs no memory beyond what its entries take.
constexpr long long MAX_DIMENSION = 100000000;

// Modular<double> holds products of two elements exactly below 2^26.
constexpr long long PRIME_BOUND = 1LL << 26;

bool is_prime(long long p) {
    if (p < 2) return false;
    for (long long d = 2; d * d <= p; ++d)
        if (p % d == 0) return false;
    return true;
}

// The value of --prime: a prime below 2^26 written as a decimal number, the
// whole word; error "--prime needs a prime below 67108864: " + text otherwise
// (Z/4 is no field: a rank over it means nothing).
long long prime_argument(const std::string& text) {
    const auto refused = [&] { return std::runtime_error("--prime needs a prime below 67108864: " + text); };
    if (text.empty() || text.size() > 9) throw refused();
    long long p = 0;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) throw refused();
        p = p * 10 + (c - '0');
    }
    if (p >= PRIME_BOUND || !is_prime(p)) throw refused();
    return p;
}

long long read_number(std::istream& in, const char* what) {
    long long v = 0;
    if (!(in >> v)) throw std::runtime_error(std::string("malformed SMS file: expected ") + what);
    return v;
}

int run(int argc, char** argv) {
    const std::string first = argc > 1 ? argv[1] : "";
    if (first == "--help" || first == "-h") {
        std::cout << USAGE;
        return 0;
    }
    if (first == "--version") {
        std::cout << "linbox-rank " << FV_PROJECT_VERSION << "\n";
        return 0;
    }
    long long prime = 0;
    bool have_prime = false;
    std::string path;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--prime" && i + 1 < argc) {
            prime = prime_argument(argv[++i]);
            have_prime = true;
        } else if (path.empty() && !arg.empty() && arg[0] != '-') {
            path = arg;
        } else {
            throw std::runtime_error("usage: linbox-rank --prime P FILE.sms");
        }
    }
    if (path.empty() || !have_prime) throw std::runtime_error("usage: linbox-rank --prime P FILE.sms");

    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read file: " + path);
    const long long rows = read_number(in, "the row count");
    const long long cols = read_number(in, "the column count");
    std::string kind;
    if (!(in >> kind) || kind != "M") throw std::runtime_error("malformed SMS file: header must end in M");
    if (rows < 0 || cols < 0) throw std::runtime_error("malformed SMS file: negative size");
    if (rows > MAX_DIMENSION || cols > MAX_DIMENSION)
        throw std::runtime_error("SMS size " + std::to_string(rows) + " x " + std::to_string(cols) +
                                 " exceeds the bound of " + std::to_string(MAX_DIMENSION) + " rows and columns");

    // The entries first, so that the matrix holds only the rows that have one:
    // a header is not trusted with memory, and zero rows leave the rank as it is.
    struct Entry {
        long long row, col, value;
    };
    std::vector<Entry> entries;
    for (;;) {
        const long long r = read_number(in, "a row index");
        const long long c = read_number(in, "a column index");
        const long long v = read_number(in, "a value");
        if (r == 0 && c == 0 && v == 0) break;
        if (r < 1 || r > rows || c < 1 || c > cols)
            throw std::runtime_error("malformed SMS file: entry out of range at row " + std::to_string(r));
        entries.push_back({r, c, ((v % prime) + prime) % prime});
    }
    // A repeated entry would silently overwrite the first.
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.row != b.row ? a.row < b.row : a.col < b.col; });
    for (std::size_t i = 1; i < entries.size(); ++i)
        if (entries[i].row == entries[i - 1].row && entries[i].col == entries[i - 1].col)
            throw std::runtime_error("malformed SMS file: entry repeated at row " + std::to_string(entries[i].row) +
                                     " column " + std::to_string(entries[i].col));
    std::vector<long long> used;
    used.reserve(entries.size());
    for (const Entry& e : entries) used.push_back(e.row);
    std::sort(used.begin(), used.end());
    used.erase(std::unique(used.begin(), used.end()), used.end());

    const Field F(static_cast<double>(prime));
    Matrix A(F, used.size(), static_cast<std::size_t>(cols));
    for (const Entry& e : entries) {
        const auto row = static_cast<std::size_t>(std::lower_bound(used.begin(), used.end(), e.row) - used.begin());
        Field::Element x;
        F.init(x, static_cast<double>(e.value));
        if (!F.isZero(x)) A.setEntry(row, static_cast<std::size_t>(e.col - 1), x);
    }

    std::size_t rank = 0;
    if (!used.empty() && cols > 0) LinBox::rank(rank, A, LinBox::Method::SparseElimination());
    std::cout << "rank " << rank << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (!fv_common::open_standard_descriptors())
            throw std::runtime_error("cannot open /dev/null for a closed standard stream");
        const int status = run(argc, argv);
        if (!std::cout.flush()) throw std::runtime_error("cannot write standard output");
        return status;
    } catch (const std::exception& e) {
        std::cerr << "ERROR: " << e.what() << "\n";
    }
    return 2;
}
