/*
 * Writes an assembled block as four text files that describe the same rows and columns. Both
 * matrix formats share write_entries, so they differ only in header and ending, and line i of the
 * label and atom files belongs to row or column i of the matrix files.
 */
#include "matrix_files.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "matrix/row_key.hpp"

namespace fvexport {

namespace {

void write_entries(std::ostream& out, const BlockMatrix& matrix) {
    // Entry positions are 0-based while both formats count from 1.
    for (const Entry& e : row_major_entries(matrix)) out << e.row + 1 << ' ' << e.column + 1 << ' ' << e.value << '\n';
}

template <class Writer>
void write_file(const std::string& name, Writer&& writer) {
    std::ofstream out(name, std::ios::out | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write file: " + name);
    writer(out);
    // Flushing before the second test brings out errors of buffered output, such as a full disk,
    // which the destructor would swallow.
    out.flush();
    if (!out) throw std::runtime_error("cannot write file: " + name);
}

}  // namespace

void write_matrix_market(std::ostream& out, const BlockMatrix& matrix, const std::string& comments) {
    out << "%%MatrixMarket matrix coordinate integer general\n";
    std::istringstream lines(comments);
    // Every line needs its own "% ", or the reader would take it for the size line.
    for (std::string line; std::getline(lines, line);) out << "% " << line << '\n';
    std::size_t nonzeros = 0;
    // The size line precedes the entries, so they are counted beforehand.
    for (const fv::Column& c : matrix.columns) nonzeros += c.size();
    out << matrix.row_keys.size() << ' ' << matrix.columns.size() << ' ' << nonzeros << '\n';
    write_entries(out, matrix);
}

void write_sms(std::ostream& out, const BlockMatrix& matrix) {
    out << matrix.row_keys.size() << ' ' << matrix.columns.size() << " M\n";
    write_entries(out, matrix);
    // End mark of the SMS form; no entry can look like it, since positions start at 1.
    out << "0 0 0\n";
}

void write_row_labels(std::ostream& out, const BlockMatrix& matrix) {
    for (std::uint64_t key : matrix.row_keys) out << fv::decode_row(key, matrix.k_max) << '\n';
}

void write_column_atoms(std::ostream& out, const BlockMatrix& matrix) {
    for (const fv::BasisVector& v : matrix.vectors) {
        bool first = true;
        for (const fv::Atom& a : v.atoms) {
            if (!first) out << ' ';
            first = false;
            out << '(' << a.k << ',' << a.a << ',' << a.b << ',' << a.x << ',' << a.y << ',' << a.coeff << ')';
        }
        out << '\n';
    }
}

void write_matrix_files(const std::string& prefix, const BlockMatrix& matrix, const std::string& comments) {
    // The files are written one after another, so an error leaves the earlier ones in place.
    write_file(prefix + ".mtx", [&](std::ostream& out) { write_matrix_market(out, matrix, comments); });
    write_file(prefix + ".sms", [&](std::ostream& out) { write_sms(out, matrix); });
    write_file(prefix + ".rows", [&](std::ostream& out) { write_row_labels(out, matrix); });
    write_file(prefix + ".cols", [&](std::ostream& out) { write_column_atoms(out, matrix); });
}

}  // namespace fvexport
