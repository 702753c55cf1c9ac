/*
 * Turns the command line of the export into an ExportOptions that names exactly one block, or
 * raises an error. Parsing only stores values; the rules that relate options to each other run
 * once afterwards in validate, so options may come in any order. The mode travels as text between
 * the two steps and becomes an fv::Mode only when it is validated.
 */
#include "export_options.hpp"

#include <functional>
#include <optional>
#include <stdexcept>

#include "driver/options.hpp"
#include "editions/edition.hpp"
#include "model/curve_config.hpp"
#include "version.hpp"

namespace fvexport {

namespace {

// An empty name would silently write nothing (or ".mtx" and friends).
std::string file_name(const std::string& option, const std::string& value) {
    if (value.empty()) throw std::runtime_error("empty file name after " + option);
    return value;
}

// The rules in this order; the first that fails gives the message.
void validate(ExportOptions& o, const std::string& mode) {
    fv::check_prime(o.prime);
    // "auto" chooses between the two matrices while it runs; an export names one.
    const std::optional<fv::Mode> named = fv::mode_named(mode);
    if (!named || *named == fv::Mode::automatic) throw std::runtime_error("mode must be diagonal or full");
    o.mode = *named;
    // The pair must pass this test before curve_config is asked for it, and the checks of orbit,
    // epsilon and mode below depend on that config.
    if (!fv::supported_pair(o.d1, o.d2)) throw std::runtime_error(fv::edition().pairs_message);
    const fv::CurveConfig config = fv::curve_config(o.d1, o.d2);
    fv::check_block_selection(config, o.orbit, o.epsilon);
    fv::check_case_bounds(o.m, o.t);
    // Both values start at -1, so an option left out fails this test just as a typed zero does.
    if (o.m < 1 || o.t < 1) throw std::runtime_error("--m and --t must be given and positive");
    fv::check_mode_for_pair(config, o.mode);
    // Only a pair without symmetry can do without an orbit name; for the others an empty name
    // would not pick a single block.
    if (config.symmetry != fv::Symmetry::none && o.orbit.empty())
        throw std::runtime_error("a block of this pair needs --orbit");
    if (o.layer) {
        if (o.mode != fv::Mode::diagonal) throw std::runtime_error("--layer requires --mode diagonal");
        // The division is an integer one: m = 10 allows the layers 0 to 3. The test needs m to be
        // positive, which was checked above.
        if (*o.layer < 0 || *o.layer > o.m / 3)
            throw std::runtime_error("layer must be between 0 and m/3: " + std::to_string(*o.layer));
    }
    // The range is checked even when no plot was requested, so a bad --cell is an error without
    // --png too.
    if (o.cell && (*o.cell < 1 || *o.cell > 32))
        throw std::runtime_error("cell must be between 1 and 32: " + std::to_string(*o.cell));
}

}  // namespace

void export_usage(std::ostream& out) {
    // The --png line depends on FV_HAVE_PNG, so the help tells whether this build can draw. The
    // option is parsed in either build, and run refuses it when drawing is not available.
    out << "Usage:\n"
           "  ostrel-export --m M --t T [--degrees D1 D2] [--prime P] [--orbit NAME --epsilon -1|1]\n"
           "                [--mode full|diagonal [--layer K]] [--output PREFIX]\n"
           "                [--png FILE [--pivots] [--cell N]]\n"
           "\n"
           "Writes the matrix of one block: PREFIX.mtx (Matrix Market), PREFIX.sms (SMS),\n"
           "PREFIX.rows (row labels in row order), PREFIX.cols (the atoms of each column),\n"
           "and prints its counts and matrix_hash.\n"
           "\n"
           "Options:\n"
           "  --prime P             prime modulus, P != 2,3 (default 5)\n"
           "  --degrees D1 D2       supported pair (default 3 3)\n"
           "  --orbit NAME          the symmetry orbit of the block (none for (3,4))\n"
           "  --epsilon -1|1        its involution eigenspace (none for (1,8), (1,9))\n"
           "  --mode full|diagonal  full matrix (default) or the diagonal-template matrix\n"
           "  --layer K             diagonal mode: only the matrix of layer K\n"
           "  --output PREFIX       write the four matrix files\n"
#ifdef FV_HAVE_PNG
           "  --png FILE            write a spy plot of the matrix\n"
#else
           "  --png FILE            write a spy plot (not in this build: no libpng)\n"
#endif
           "  --pivots              compute the rank; mark the pivot rows in the plot\n"
           "  --cell N              pixels per entry in the plot (default from the size)\n";
}

ExportOptions parse_export_options(int argc, char** argv) {
    ExportOptions o;
    // Starts from the default's name, so leaving out --mode goes through the same check as typing
    // it. A bad name is reported in validate's order, for example after a bad prime.
    std::string mode = fv::mode_name(o.mode);
    const auto version = [](std::ostream& out) { out << "ostrel-export " << FV_PROJECT_VERSION << "\n"; };
    fv::read_options(argc, argv, export_usage, version,
                     [&](const std::string& arg, const std::function<std::string()>& next) {
                         // Each match takes its value with next(). A repeated option overwrites
                         // the earlier value, so the last one counts.
                         if (arg == "--m")
                             o.m = fv::option_int32(arg, next());
                         else if (arg == "--t")
                             o.t = fv::option_int32(arg, next());
                         else if (arg == "--prime")
                             o.prime = fv::option_int32(arg, next());
                         else if (arg == "--orbit")
                             o.orbit = next();
                         else if (arg == "--degrees") {
                             // --degrees is the one option that takes two values; separate
                             // statements fix the order, D1 before D2.
                             o.d1 = fv::option_int32(arg, next());
                             o.d2 = fv::option_int32(arg, next());
                         } else if (arg == "--epsilon")
                             o.epsilon = fv::option_int32(arg, next());
                         else if (arg == "--mode")
                             mode = next();
                         else if (arg == "--layer")
                             o.layer = fv::option_int32(arg, next());
                         else if (arg == "--output")
                             o.output = file_name(arg, next());
                         else if (arg == "--png")
                             o.png = file_name(arg, next());
                         else if (arg == "--pivots")
                             o.pivots = true;
                         else if (arg == "--cell")
                             o.cell = fv::option_int32(arg, next());
                         else
                             return false;
                         // True means the argument was used here; the false above hands an unknown
                         // one back to read_options.
                         return true;
                     });
    // Must wait until all arguments are read: "--layer 2 --mode diagonal" is valid although the
    // mode comes second.
    validate(o, mode);
    return o;
}

}  // namespace fvexport
