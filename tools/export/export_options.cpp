#include "export_options.hpp"

#include <cctype>
#include <cstdlib>
#include <iostream>
#include <stdexcept>

#include "arith/field.hpp"
#include "editions/edition.hpp"
#include "model/curve_config.hpp"

namespace fvexport {

namespace {

// Decimal 32-bit integer read like ostrel reads its values: leading white
// space, an optional sign, digits up to the first non-digit.
std::int32_t parse_int(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i])))
        throw std::invalid_argument("stoi: no conversion");
    long long value = 0;
    bool overflow = false;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        if (!overflow) value = value * 10 + (text[i] - '0');
        if (value > 2147483648LL) overflow = true;
    }
    if (negative) value = -value;
    if (overflow || value > 2147483647LL || value < -2147483648LL) throw std::out_of_range("stoi: out of range");
    return static_cast<std::int32_t>(value);
}

// An empty name would silently write nothing (or ".mtx" and friends).
std::string file_name(const std::string& option, const std::string& value) {
    if (value.empty()) throw std::runtime_error("empty file name after " + option);
    return value;
}

void validate(const ExportOptions& o) {
    if (!fv::is_prime(o.prime) || o.prime == 2 || o.prime == 3)
        throw std::runtime_error("prime must be a prime different from 2 and 3");
    // "auto" chooses between the two matrices while it runs; an export names one.
    if (o.mode != "diagonal" && o.mode != "full") throw std::runtime_error("mode must be diagonal or full");
    if (!fv::supported_pair(o.d1, o.d2)) throw std::runtime_error(fv::edition().pairs_message);
    const fv::CurveConfig config = fv::curve_config(o.d1, o.d2);
    if (!o.orbit.empty()) {
        const bool plus_minus_one = o.epsilon == -1 || o.epsilon == 1;
        if (config.symmetry_kind == 0) throw std::runtime_error("--orbit requires a configured finite symmetry");
        if (!config.uses_epsilon) {
            if (o.epsilon != 0)
                throw std::runtime_error("the degree-one cyclic-character shards do not use --epsilon");
        } else if (!plus_minus_one) {
            throw std::runtime_error("--orbit requires --epsilon -1 or 1");
        }
    } else if (o.epsilon != 0) {
        throw std::runtime_error("--epsilon requires --orbit");
    }
    if (o.m > 20 || o.t > 3) throw std::runtime_error("this audited build is bounded by m<=20 and t<=3");
    if (o.m < 1 || o.t < 1) throw std::runtime_error("--m and --t must be given and positive");
    if (config.symmetry_kind == 0 && o.mode != "full")
        throw std::runtime_error("unequal-degree cases require --mode full");
    if (config.symmetry_kind != 0 && o.orbit.empty())
        throw std::runtime_error("a block of this pair needs --orbit");
    if (o.layer) {
        if (o.mode != "diagonal") throw std::runtime_error("--layer requires --mode diagonal");
        if (*o.layer < 0 || *o.layer > o.m / 3)
            throw std::runtime_error("layer must be between 0 and m/3: " + std::to_string(*o.layer));
    }
    if (o.cell && (*o.cell < 1 || *o.cell > 32))
        throw std::runtime_error("cell must be between 1 and 32: " + std::to_string(*o.cell));
}

}  // namespace

void export_usage(std::ostream& out) {
    out << "Usage:\n"
           "  ostrel-export --m M --t T [--degrees D1 D2] [--prime P] [--orbit NAME --epsilon -1|1]\n"
           "                [--mode full|diagonal [--layer K]] [--output PREFIX] [--png FILE [--pivots]]\n"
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
           "  --png FILE            write a spy plot of the matrix\n"
           "  --pivots              compute the rank; mark the pivot rows in the plot\n"
           "  --cell N              pixels per entry in the plot (default from the size)\n";
}

ExportOptions parse_export_options(int argc, char** argv) {
    ExportOptions o;
    int i = 1;
    auto next = [&]() -> std::string {
        ++i;
        if (i >= argc) throw std::runtime_error("missing option value");
        return argv[i];
    };
    for (; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--m") o.m = parse_int(next());
        else if (arg == "--t") o.t = parse_int(next());
        else if (arg == "--prime") o.prime = parse_int(next());
        else if (arg == "--orbit") o.orbit = next();
        else if (arg == "--degrees") {
            o.d1 = parse_int(next());
            o.d2 = parse_int(next());
        } else if (arg == "--epsilon") o.epsilon = parse_int(next());
        else if (arg == "--mode") o.mode = next();
        else if (arg == "--layer") o.layer = parse_int(next());
        else if (arg == "--output") o.output = file_name(arg, next());
        else if (arg == "--png") o.png = file_name(arg, next());
        else if (arg == "--pivots") o.pivots = true;
        else if (arg == "--cell") o.cell = parse_int(next());
        else if (arg == "--help" || arg == "-h") {
            export_usage(std::cout);
            std::cout.flush();
            std::exit(0);
        } else {
            throw std::runtime_error("unknown option: " + arg);
        }
    }
    validate(o);
    return o;
}

}  // namespace fvexport
