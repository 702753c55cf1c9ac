// The command line of ostrel-crosscheck: the certificate files, the blocks
// chosen among theirs, the engine, the threads and the memory budget.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace fvcross {

enum class EngineChoice { flint, linbox, automatic };

struct CrossCheckOptions {
    std::vector<std::string> files;
    std::int32_t jobs = 1;
    EngineChoice engine = EngineChoice::automatic;
    // The block selector: only the blocks that match every one given.
    std::optional<std::int32_t> m;
    std::optional<std::int32_t> t;
    std::optional<std::string> orbit;
    std::optional<std::int32_t> epsilon;
    std::optional<std::uint64_t> memory_mib;  // none: from the machine
    std::string record;                       // JSON-lines file; empty: none
};

// Parses and checks the arguments; raises the first failing rule's message.
// --help and -h write the usage text, --version the version line, to
// standard output and end the process with status 0.
CrossCheckOptions parse_crosscheck_options(int argc, char** argv);

void crosscheck_usage(std::ostream& out);

}  // namespace fvcross
