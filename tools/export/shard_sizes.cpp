// shard-sizes: for each shard line on standard input (the form that
// `ostrel --list-shards` prints), one output line "COLUMNS MEMORY_MB SECONDS":
// the block's exact column count and the memory and time the size model
// predicts for it. Builds no matrix. --model prints the model's constants.
#include <cstdio>
#include <iostream>
#include <string>

#include "driver/guarded_main.hpp"
#include "driver/standard_streams.hpp"
#include "shard_size.hpp"
#include "version.hpp"

namespace {

const char* const USAGE =
    "Usage:\n"
    "  shard-sizes < SHARD-LIST    one line per shard: COLUMNS MEMORY_MB SECONDS\n"
    "  shard-sizes --model         the size model's constants, one NAME VALUE a line\n"
    "  shard-sizes --help          this text\n"
    "  shard-sizes --version       the version\n";

int run(int argc, char** argv) {
    const std::string arg = argc > 1 ? argv[1] : "";
    fv::open_standard_descriptors();
    if (argc > 2 || (argc == 2 && arg != "--model" && arg != "--help" && arg != "-h" && arg != "--version"))
        throw std::runtime_error("unknown option: " + (argc > 2 ? std::string(argv[2]) : arg));
    if (arg == "--help" || arg == "-h" || arg == "--version") {
        if (arg == "--version") std::cout << "shard-sizes " << FV_PROJECT_VERSION << "\n";
        else std::cout << USAGE;
        fv::finish_standard_output();
        return 0;
    }
    char text[64];
    if (arg == "--model") {
        const fvexport::SizeModel& s = fvexport::size_model();
        const std::pair<const char*, double> constants[] = {{"memory_base", s.memory_base},
                                                            {"memory_coeff", s.memory_coeff},
                                                            {"memory_power", s.memory_power},
                                                            {"time_coeff", s.time_coeff},
                                                            {"time_power", s.time_power},
                                                            {"memory_per_thread", s.memory_per_thread}};
        for (const auto& [name, value] : constants) {
            std::snprintf(text, sizeof text, "%.6g", value);
            std::cout << name << ' ' << text << '\n';
        }
        fv::finish_standard_output();
        return 0;
    }
    for (std::string line; std::getline(std::cin, line);) {
        const std::int64_t columns = fvexport::shard_columns(fvexport::parse_shard_line(line));
        std::snprintf(text, sizeof text, " %.1f %.1f", fvexport::predicted_memory_mb(columns),
                      fvexport::predicted_seconds(columns));
        std::cout << columns << text << '\n';
    }
    fv::finish_standard_output();
    return 0;
}

}  // namespace

int main(int argc, char** argv) { return fv::guarded_main(run, argc, argv); }
