/*
 * Turns the argument list into a CrossCheckOptions or throws the message of the rule that failed.
 * fv::read_options gets the usage and version writers and a lambda that stores one argument per
 * call, taking an option's value from next(). The memory and record values are checked inside the
 * lambda, as they are stored; the other rules run after the walk, on the final values.
 */
#include "crosscheck_options.hpp"

#include <functional>
#include <stdexcept>

#include "determinant.hpp"
#include "driver/options.hpp"
#include "version.hpp"

namespace fvcross {

void crosscheck_usage(std::ostream& out) {
    out << "Usage:\n"
           "  ostrel-crosscheck [--jobs N] [--engine flint|linbox|auto] [--m M] [--t T]\n"
           "                    [--orbit NAME] [--epsilon -1|0|1] [--memory MIB]\n"
           "                    [--record FILE] CERTIFICATE...\n"
           "\n"
           "Recomputes, with an outside library, the determinant of the square that the\n"
           "pivot rows of every block proved by its full matrix cut out of that matrix,\n"
           "rebuilt with the reference column assembly, and compares it with the\n"
           "certificate's det_mod_p; the certificates must come from --full-certificate.\n"
           "\n"
           "Options:\n"
           "  --jobs N              threads (default 1): blocks side by side and the\n"
           "                        threads of the largest blocks\n"
           "  --engine NAME         flint (dense LU), linbox (sparse elimination of\n"
           "                        small squares, dense elimination of the others) or\n"
           "                        auto (default: LinBox where built and its fields\n"
           "                        hold the prime, FLINT otherwise)\n"
           "  --m M, --t T          only the blocks of these cases\n"
           "  --orbit NAME          only the blocks of this orbit\n"
           "  --epsilon -1|0|1      only the blocks of this involution eigenspace\n"
           "  --memory MIB          memory budget of the squares (default: nine tenths\n"
           "                        of the memory available)\n"
           "  --record FILE         write one JSON line per block checked to FILE\n"
           "\n"
           "Exit status: 0 when every determinant agrees, 1 when one differs,\n"
           "2 on an error.\n";
}

CrossCheckOptions parse_crosscheck_options(int argc, char** argv) {
    CrossCheckOptions o;
    // Kept as text until the walk is over, so that with --engine given twice only the last name is
    // checked, and without it auto goes through the same mapping.
    std::string engine = "auto";
    const auto version = [](std::ostream& out) { out << "ostrel-crosscheck " << FV_PROJECT_VERSION << "\n"; };
    fv::read_options(argc, argv, crosscheck_usage, version,
                     [&](const std::string& arg, const std::function<std::string()>& next) {
                         if (arg == "--jobs")
                             o.jobs = fv::parse_int32(next());
                         else if (arg == "--engine")
                             engine = next();
                         else if (arg == "--m")
                             o.m = fv::parse_int32(next());
                         else if (arg == "--t")
                             o.t = fv::parse_int32(next());
                         else if (arg == "--orbit")
                             o.orbit = next();
                         else if (arg == "--epsilon")
                             o.epsilon = fv::parse_int32(next());
                         else if (arg == "--memory") {
                             const std::int32_t mib = fv::parse_int32(next());
                             // Checked before the cast to unsigned: -1 would otherwise become 2^64
                             // - 1 MiB.
                             if (mib < 1) throw std::runtime_error("memory must be positive");
                             o.memory_mib = static_cast<std::uint64_t>(mib);
                         } else if (arg == "--record") {
                             o.record = next();
                             // An empty record means that no file is wanted, so an empty name
                             // given on the command line must fail here or it would pass for the
                             // default.
                             if (o.record.empty()) throw std::runtime_error("empty file name after --record");
                         } else if (!arg.empty() && arg[0] != '-')
                             o.files.push_back(arg);
                         else
                             return false;
                         // Reached by each branch that took the argument; false goes back for an
                         // unknown option, an empty argument and a lone '-', none of which counts
                         // as a file name.
                         return true;
                     });
    // Tested on the last value given: --jobs 0 --jobs 4 passes, while --memory 0 --memory 512 has
    // already thrown in the lambda.
    if (o.jobs < 1) throw std::runtime_error("jobs must be positive");
    if (engine == "flint")
        o.engine = EngineChoice::flint;
    else if (engine == "linbox")
        o.engine = EngineChoice::linbox;
    else if (engine == "auto")
        o.engine = EngineChoice::automatic;
    else
        throw std::runtime_error("engine must be flint, linbox or auto: " + engine);
    // Only an explicit linbox fails here; auto passes in a build without LinBox, since it can
    // still mean FLINT.
    if (o.engine == EngineChoice::linbox && !have_linbox()) throw std::runtime_error("this build has no LinBox engine");
    // Without --epsilon the optional stays empty and passes: no eigenspace is selected, which
    // differs from --epsilon 0.
    if (o.epsilon && (*o.epsilon < -1 || *o.epsilon > 1))
        throw std::runtime_error("epsilon must be -1, 0 or 1: " + std::to_string(*o.epsilon));
    if (o.files.empty()) throw std::runtime_error("no certificate file given");
    return o;
}

}  // namespace fvcross
