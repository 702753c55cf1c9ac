#include "shard_size.hpp"

#include <cmath>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "basis/blocks.hpp"
#include "block_matrix.hpp"
#include "driver/options.hpp"
#include "model/curve_config.hpp"

namespace fvexport {

ShardBlock parse_shard_line(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    const auto bad = [&line]() { return std::runtime_error("not a shard line: " + line); };
    if (words.empty() || words[0] != "ostrel") throw bad();
    ShardBlock block;
    bool have_degrees = false;
    const auto number = [&](std::size_t i) {
        if (i >= words.size()) throw bad();
        try {
            return static_cast<int>(fv::parse_int32(words[i]));
        } catch (const std::exception&) {
            throw bad();
        }
    };
    for (std::size_t i = 1; i < words.size(); i += 2) {
        const std::string& w = words[i];
        if (i + 1 >= words.size()) throw bad();
        if (w == "--degrees") {
            block.d1 = number(i + 1);
            block.d2 = number(i + 2);
            have_degrees = true;
            ++i;
        } else if (w == "--m") {
            block.m = number(i + 1);
        } else if (w == "--orbit") {
            block.orbit = words[i + 1];
        } else if (w == "--epsilon") {
            block.epsilon = number(i + 1);
        } else if (w == "--t") {
            block.t = number(i + 1);
        } else if (w == "--prime") {
            block.prime = number(i + 1);
        } else if (w == "--profile") {
            block.profile = words[i + 1];
        } else if (w != "--mode" && w != "--shard-prefix") {
            throw bad();
        }
    }
    if (!have_degrees || block.m < 0) throw bad();
    return block;
}

std::int64_t shard_columns(const ShardBlock& block) {
    const fv::CurveConfig config = fv::curve_config(block.d1, block.d2);
    return static_cast<std::int64_t>(
        fv::block_columns(config, block.m, find_block(config, block.orbit, block.epsilon)).size());
}

const SizeModel& size_model() {
    // Least squares in log space over 25 shards of the pairs (3,3), (2,5) and
    // (1,9) from 60 to 31931 columns, one thread each (bench/shard_sizes.txt):
    // the memory above a 4.3 MB process floor for shards of 500 columns or
    // more, the wall time for shards of 0.1 s or more. Measured over predicted
    // stays within 0.78 .. 1.87 for memory and 0.54 .. 1.63 for time; the
    // commands' default request factors cover that spread. Four threads took
    // 1.06 and 1.17 times the memory of one on the two largest blocks
    // measured (m = 20 and m = 18).
    static const SizeModel model{4.3, 1.24579e-4, 1.5353, 4.19564e-8, 2.1178, 0.06};
    return model;
}

double predicted_memory_mb(std::int64_t columns) {
    const SizeModel& s = size_model();
    return s.memory_base + s.memory_coeff * std::pow(static_cast<double>(columns), s.memory_power);
}

double predicted_seconds(std::int64_t columns) {
    const SizeModel& s = size_model();
    return s.time_coeff * std::pow(static_cast<double>(columns), s.time_power);
}

}  // namespace fvexport
