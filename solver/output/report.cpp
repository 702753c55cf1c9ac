/*
 * Formats the readable report as text on a stream the caller owns. The header comes first, then a
 * section for each case: a table, a line of the form "Voir_... := 0;" for each proved block, and
 * the case verdict. Verdicts are taken from the results or from comparing rank with columns. The
 * section layout is also an input format, since resume_point parses it.
 */
#include "output/report.hpp"

#include <iomanip>

#include "arith/field.hpp"

namespace fv {

namespace {

// One table row; the header labels sit one column left of the number edges.
void write_row(std::ostream& out, const BlockResult& block, const std::string& method, const RankResult& rank,
               bool zero) {
    // Nullity is columns minus rank, so 40 columns at rank 38 print 2. The fixed notation and
    // three decimals stay set on the stream after the row.
    out << std::right << std::setw(3) << block.block.orbit.name() << "  " << std::setw(3) << block.block.epsilon << "  "
        << std::left << std::setw(21) << method << std::right << std::setw(7) << rank.rows << std::setw(9)
        << rank.columns << std::setw(6) << rank.rank << std::setw(9)
        << (static_cast<std::int64_t>(rank.columns) - static_cast<std::int64_t>(rank.rank)) << std::setw(5)
        << rank.det_mod_p << std::setw(9) << std::fixed << std::setprecision(3) << rank.seconds << "  "
        << (zero ? "ZERO" : "UNRESOLVED") << '\n';
}

const char* sign_word(int epsilon) { return epsilon > 0 ? "plus" : epsilon < 0 ? "minus" : "none"; }

}  // namespace

void write_human_header(std::ostream& out, const RunDescription& run, const CurveConfig& config) {
    out << "FINITE VANISHING VERIFICATION FOR TWO PLANE-CURVE COMPONENTS\n"
        << config.description() << '\n'
        << "Target: H^0(P^2,E_{2,m}T^*(log(A+B)) tensor O(-t))=0\n"
        << "Finite range: " << run.range << '\n'
        << "Field: F_" << MODULUS << '\n'
        << "Mode: " << run.mode << "\n\n";
}

void write_human_case(std::ostream& out, const CaseResult& result) {
    const int m = result.m, t = result.t;
    out << "CASE (m,t)=(" << m << ',' << t << ")\n"
        << "chi  eps  method                 rows  columns  rank  nullity  det  seconds  result\n";
    for (const BlockResult& block : result.blocks) {
        // A full proof gives one row with the block's own verdict. Otherwise each layer gets a
        // row, ZERO only at full column rank.
        if (block.proof == Flavour::full) {
            write_row(out, block, "full", block.rank_data, block.proved);
        } else {
            for (const LayerResult& layer : block.layers)
                write_row(out, block, "diagonal k=" + std::to_string(layer.k), layer.rank_data,
                          layer.rank_data.rank == layer.rank_data.columns);
        }
        if (block.proved)
            out << "Voir_" << m << '_' << t << "_chi" << block.block.orbit.name() << "_eps"
                << sign_word(block.block.epsilon) << " := 0;\n";
    }
    // resume_point searches for this label and the empty line after it, and compares both verdict
    // texts, so change them together.
    out << "CASE RESULT: " << (result.proved ? "VANISHING PROVED" : "NOT PROVED") << "\n\n";
}

}  // namespace fv
