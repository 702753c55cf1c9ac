// Fuzz target: ostrel's option parser on any argument vector. Input: the
// arguments after the program name, separated by NUL bytes. Every vector
// must give a validated record or one of the parser's errors. --help, -h and
// --version end the process by design, so inputs holding them are skipped.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "arith/field.hpp"
#include "driver/options.hpp"
#include "model/curve_config.hpp"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

bool known_error(const std::string& m) {
    static const char* const exact[] = {
        "missing option value",
        "prime must be a prime different from 2 and 3",
        "mode must be auto, diagonal, or full",
        "profile must be baseline, qvx57, qvx27, qvx38, or qvx23",
        "jobs must be positive",
        "supported degree pairs are (3,3), (3,4), (2,6), (2,5), (1,8), and (1,9)",
        "--orbit requires a configured finite symmetry",
        "the degree-one cyclic-character shards do not use --epsilon",
        "--orbit requires --epsilon -1 or 1",
        "--epsilon requires --orbit",
        "this audited build is bounded by m<=20 and t<=3",
        "jobs must be at most 1024",
    };
    for (const char* e : exact)
        if (m == e) return true;
    // A conversion error names the option and its value on a second line.
    for (const char* e :
         {"stoi: no conversion\n  in the command line: --", "stoi: out of range\n  in the command line: --"})
        if (m.rfind(e, 0) == 0) return true;
    return m.rfind("unknown option: ", 0) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> args{"ostrel"};
    std::string current;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(data[i]);
        }
    }
    if (size > 0) args.push_back(current);
    for (const std::string& a : args)
        if (a == "--help" || a == "-h" || a == "--version") return 0;
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    try {
        const fv::Options o = fv::parse_options(static_cast<int>(args.size()), argv.data());
        check(fv::is_prime(o.prime) && o.prime != 2 && o.prime != 3);
        check(fv::mode_named(fv::mode_name(o.mode)) == o.mode);
        check(fv::known_profile(o.profile));
        check(o.jobs >= 1 && o.m <= 20 && o.t <= 3);
        check(fv::supported_pair(o.d1, o.d2));
        check(o.orbit.empty() ? o.epsilon == 0 : (o.epsilon >= -1 && o.epsilon <= 1));
        check(!o.all_explicit || o.all);
    } catch (const std::exception& e) {
        check(known_error(e.what()));
    }
    return 0;
}
