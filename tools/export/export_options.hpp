// The command line of ostrel-export: one block of one case, chosen with the
// solver's own options, and where its matrix files and picture go.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "driver/options.hpp"

namespace fvexport {

struct ExportOptions {
    std::int32_t m = -1;
    std::int32_t t = -1;
    std::int32_t d1 = 3;  // as typed
    std::int32_t d2 = 3;
    std::int32_t prime = 5;
    std::string orbit;
    std::int32_t epsilon = 0;
    fv::Mode mode = fv::Mode::full;  // full or diagonal
    std::optional<int> layer;        // diagonal mode: one layer only
    std::string output;              // PREFIX of PREFIX.mtx, .sms, .rows, .cols; empty: none
    std::string png;                 // spy plot file; empty: none
    bool pivots = false;             // compute the pivot rows (rank line, highlighted rows)
    std::optional<int> cell;         // pixels per entry; none: chosen from the size
};

// Parses and validates the arguments the way ostrel validates its own, plus
// the block rules of a one-block export; raises the first failing check's
// message. --help and -h write the usage text, --version the version line, to
// standard output and end the process with status 0.
ExportOptions parse_export_options(int argc, char** argv);

// Writes the usage text.
void export_usage(std::ostream& out);

}  // namespace fvexport
