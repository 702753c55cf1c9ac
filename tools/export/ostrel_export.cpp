// ostrel-export: writes the matrix of one block of one case in the formats of
// the exact linear algebra community, with its row labels, its column atoms and
// the matrix_hash that the certificate records, so that the rank can be
// checked with outside tools; optionally a spy plot of it.
#include <unistd.h>

#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "arith/field.hpp"
#include "block_matrix.hpp"
#include "driver/guarded_main.hpp"
#include "engine/engine.hpp"
#include "export_options.hpp"
#include "matrix_files.hpp"
#include "model/context.hpp"
#include "model/curve_config.hpp"
#include "output/output_file.hpp"
#include "spy_plot.hpp"

namespace {

std::string summary_fields(const fvexport::MatrixSummary& s) {
    return "columns=" + std::to_string(s.columns) + " rows=" + std::to_string(s.rows) +
           " nonzeros=" + std::to_string(s.nonzeros) + " matrix_hash=" + fvexport::hex(s.matrix_hash);
}

// Every file the export writes must be a file of its own, and none of them
// the program's standard output or error, where its summary lines go: written
// through two streams, one file would end up as a mixture (a plot over its own
// matrix file). Checked before anything is built or written; error "WHAT and
// WHAT name the same file: NAME" (WHAT: "matrix file", "SMS file", "row-label
// file", "column-atom file", "spy plot", "standard output", "standard error").
void require_distinct_files(const fvexport::ExportOptions& o) {
    std::vector<std::pair<std::string, std::string>> files;  // what, name
    if (!o.output.empty())
        files = {{"matrix file", o.output + ".mtx"},
                 {"SMS file", o.output + ".sms"},
                 {"row-label file", o.output + ".rows"},
                 {"column-atom file", o.output + ".cols"}};
    if (!o.png.empty()) files.push_back({"spy plot", o.png});
    for (std::size_t i = 0; i < files.size(); ++i) {
        for (std::size_t j = i + 1; j < files.size(); ++j)
            if (fv::same_output_file(files[i].second, files[j].second))
                throw std::runtime_error(files[i].first + " and " + files[j].first +
                                         " name the same file: " + files[i].second);
        for (const auto& [fd, stream] : {std::pair<int, const char*>{STDOUT_FILENO, "standard output"},
                                         std::pair<int, const char*>{STDERR_FILENO, "standard error"}})
            if (fv::names_descriptor_file(files[i].second, fd))
                throw std::runtime_error(files[i].first + " and " + stream + " name the same file: " + files[i].second);
    }
}

int run(int argc, char** argv) {
    const fvexport::ExportOptions o = fvexport::parse_export_options(argc, argv);
    // Said before any work, so that no matrix file is written for a picture that cannot be drawn.
    if (!o.png.empty() && !fvexport::spy_png_available()) throw std::runtime_error(fvexport::NO_PNG_MESSAGE);
    require_distinct_files(o);
    const fv::CurveConfig config = fv::curve_config(o.d1, o.d2);
    fv::MODULUS = o.prime;
    const fv::Flavour flavour = fv::first_flavour(o.mode);
    const fv::Block chosen = fvexport::find_block(config, o.orbit, o.epsilon);

    fv::Context ctx(o.m, o.t, config);
    ctx.precompute(flavour);
    const fvexport::BlockMatrix matrix =
        fvexport::assemble_block(ctx, fv::block_columns(config, o.m, chosen, o.layer), flavour);

    std::ostringstream block;
    block << "pair=(" << config.d1 << "," << config.d2 << ") m=" << o.m << " t=" << o.t << " prime=" << o.prime
          << " orbit=" << chosen.orbit.name() << " epsilon=" << chosen.epsilon << " mode=" << fv::mode_name(o.mode);
    if (o.layer) block << " layer=" << *o.layer;
    const fvexport::MatrixSummary whole = fvexport::summarize(matrix, 0, matrix.columns.size());
    std::cout << "block " << block.str() << "\n";
    std::cout << "matrix " << summary_fields(whole) << "\n";
    // A diagonal certificate records one matrix per layer: give each layer's
    // own counts and hash so that they can be matched line by line.
    if (flavour == fv::Flavour::diagonal && !o.layer) {
        for (int k = ctx.k_max; k >= 0; --k) {
            std::size_t first = 0, last = 0;
            fvexport::layer_columns(matrix, k, first, last);
            std::cout << "layer k=" << k << " " << summary_fields(fvexport::summarize(matrix, first, last)) << "\n";
        }
    }

    std::vector<std::uint64_t> pivot_rows;
    if (o.pivots) {
        // The fast engine, as ostrel proves blocks (the same ranks, pivot rows and
        // fingerprints as the reference engine, in a fraction of its time and
        // memory). It builds its columns again: it must see the same matrix.
        const fv::RankResult rank = fv::column_rank(ctx, matrix.vectors, flavour, true, fv::RankEngine::fast);
        if (rank.matrix_hash != whole.matrix_hash)
            throw std::runtime_error("the solver's matrix_hash differs from the exported one: " +
                                     fvexport::hex(rank.matrix_hash));
        std::cout << "pivots rank=" << rank.rank << " nullity=" << rank.columns - rank.rank
                  << " pivot_hash=" << fvexport::hex(rank.pivot_hash) << "\n";
        pivot_rows = rank.pivot_rows;
    }

    if (!o.output.empty()) {
        const std::string comments =
            "ostrel-export block " + block.str() + "\n" + "entries are integers modulo " + std::to_string(o.prime) +
            "; columns in basis order, rows in ascending row-key order\n" + "row labels in " + o.output +
            ".rows, column atoms in " + o.output + ".cols\n" + summary_fields(whole) + "\n";
        fvexport::write_matrix_files(o.output, matrix, comments);
        std::cout << "wrote " << o.output << ".mtx " << o.output << ".sms " << o.output << ".rows " << o.output
                  << ".cols\n";
    }
    if (!o.png.empty()) {
        std::ostringstream title;
        title << "pair (" << config.d1 << "," << config.d2 << ")  m=" << o.m << " t=" << o.t << "  block "
              << chosen.orbit.name();
        if (chosen.epsilon != 0) title << " epsilon " << (chosen.epsilon > 0 ? "+1" : "-1");
        title << "  prime " << o.prime << "  mode " << fv::mode_name(o.mode);
        if (o.layer) title << " layer " << *o.layer;
        const fvexport::SpyLayout layout = fvexport::spy_layout(matrix, o.cell, title.str(), o.pivots);
        fvexport::write_spy_png(o.png, matrix, layout, pivot_rows);
        std::cout << "wrote " << o.png << " " << layout.width << "x" << layout.height << " cell=" << layout.cell_width
                  << "x" << layout.cell_height << " plot=" << layout.plot_x << "," << layout.plot_y;
        if (layout.columns_per_pixel > 1 || layout.rows_per_pixel > 1)
            std::cout << " per_pixel=" << layout.columns_per_pixel << "x" << layout.rows_per_pixel;
        std::cout << "\n";
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) { return fv::guarded_main(run, argc, argv); }
