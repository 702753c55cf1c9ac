// linbox-rank: the rank modulo a prime of a matrix in SMS form, computed by
// LinBox's sparse elimination, as a check of the solver's rank that shares no
// code with it. Wiedemann's randomised method is deliberately not used: it
// returns too small a rank on these matrices at small primes.
//
// Usage: linbox-rank --prime P FILE.sms   prints "rank R"; status 2 on bad input.
#include <givaro/modular.h>
#include <linbox/matrix/sparse-matrix.h>
#include <linbox/solutions/rank.h>

#include <cstdint>
#include <exception>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>

#include "standard_descriptors.hpp"
#include "version.hpp"

namespace {

const char* const USAGE =
    "Usage: linbox-rank --prime P FILE.sms\n"
    "Prints \"rank R\", the rank modulo P of the SMS matrix by LinBox's sparse elimination.\n";

using Field = Givaro::Modular<double>;
using Matrix = LinBox::SparseMatrix<Field, LinBox::SparseMatrixFormat::SparseSeq>;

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
    std::string path;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--prime" && i + 1 < argc) prime = std::stoll(argv[++i]);
        else if (path.empty() && !arg.empty() && arg[0] != '-') path = arg;
        else throw std::runtime_error("usage: linbox-rank --prime P FILE.sms");
    }
    if (path.empty()) throw std::runtime_error("usage: linbox-rank --prime P FILE.sms");
    // Modular<double> holds products of two elements exactly below 2^26.
    if (prime < 2 || prime >= (1LL << 26)) throw std::runtime_error("prime out of range: " + std::to_string(prime));

    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read file: " + path);
    const long long rows = read_number(in, "the row count");
    const long long cols = read_number(in, "the column count");
    std::string kind;
    if (!(in >> kind) || kind != "M") throw std::runtime_error("malformed SMS file: header must end in M");
    if (rows < 0 || cols < 0) throw std::runtime_error("malformed SMS file: negative size");

    const Field F(static_cast<double>(prime));
    Matrix A(F, static_cast<std::size_t>(rows), static_cast<std::size_t>(cols));
    long long entries = 0;
    for (;;) {
        const long long r = read_number(in, "a row index");
        const long long c = read_number(in, "a column index");
        const long long v = read_number(in, "a value");
        if (r == 0 && c == 0 && v == 0) break;
        if (r < 1 || r > rows || c < 1 || c > cols)
            throw std::runtime_error("malformed SMS file: entry out of range at row " + std::to_string(r));
        Field::Element e;
        F.init(e, static_cast<double>(((v % prime) + prime) % prime));
        if (!F.isZero(e)) A.setEntry(static_cast<std::size_t>(r - 1), static_cast<std::size_t>(c - 1), e);
        ++entries;
    }

    std::size_t rank = 0;
    if (rows > 0 && cols > 0 && entries > 0) LinBox::rank(rank, A, LinBox::Method::SparseElimination());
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
