// The size of a shard (one block of one case, as `ostrel --list-shards`
// prints it) without building its matrix: its exact column count from the
// block's basis, and the memory and time that a model fitted to measured
// shards predicts for it. The sharded-run commands request cluster resources
// from these figures.
#pragma once

#include <cstdint>
#include <string>

namespace fvexport {

// The block a shard line proves.
struct ShardBlock {
    int d1 = 3;
    int d2 = 3;
    int m = -1;
    int t = -1;         // -1 when the line names none
    std::string orbit;  // empty for the unsplit pair
    int epsilon = 0;
    std::string profile;  // empty when the line names none
    std::int64_t prime = 5;
};

// Reads one shard line ("ostrel --degrees D1 D2 ... --shard-prefix SHARD");
// error "not a shard line: " + line when it lacks --degrees or --m, has a
// word it does not know, or a value that is not a number.
ShardBlock parse_shard_line(const std::string& line);

// The number of columns of the block's matrix, from the same generators the
// block runs use.
std::int64_t shard_columns(const ShardBlock& block);

// Peak memory and run time of one shard as a function of its columns c:
// memory_mb = memory_base + memory_coeff * c^memory_power and
// seconds = time_coeff * c^time_power, fitted to shards run with one thread
// and measured whole (peak resident set size, wall time). With T threads a
// shard needs up to 1 + memory_per_thread * (T - 1) times the memory; its
// one-thread time stays an upper bound.
struct SizeModel {
    double memory_base;
    double memory_coeff;
    double memory_power;
    double time_coeff;
    double time_power;
    double memory_per_thread;
};

const SizeModel& size_model();

double predicted_memory_mb(std::int64_t columns);
double predicted_seconds(std::int64_t columns);

}  // namespace fvexport
