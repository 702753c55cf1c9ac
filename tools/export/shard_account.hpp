// The account of a sharded run, read from its work directory: each shard's
// block, outcome, size and figures, and what is written from them:
// summary.json, the closing table and the data and script of the plot.
// The one reader of the files that run-shard and the cluster helpers write
// (the scripts only write them):
//   shards.txt   line N: shard N's command (`ostrel --list-shards`)
//   sizes.txt    line N: COLUMNS MEMORY_MB SECONDS of shard N (shard-sizes)
//   results/N    line 1: proved, not-proved or "failed STATUS"; line 2 the
//                figures of the last attempt, NAME=VALUE words (wall= cpu=
//                rss_kb= host= attempts= start=)
//   figures/N    the same figures from the cluster's job accounting, which
//                take precedence where present
//   classes/N    Slurm: line 1 "LEVEL MEM TIME" of the class shard N last ran
//                in, then a note for each time it was moved up
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "shard_size.hpp"

namespace fvexport {

// The NAME=VALUE words of a figures line; a word without "=" or with an
// empty value is left out.
std::map<std::string, std::string> parse_figures(const std::string& line);

struct ShardAccount {
    int shard = 0;  // its line number in shards.txt, from 1
    ShardBlock block;
    std::string outcome = "none";  // proved, not-proved, failed, none (never finished)
    std::optional<std::int64_t> columns;
    std::optional<double> wall_seconds;
    std::optional<double> cpu_seconds;
    std::optional<double> peak_memory_kb;
    std::string host;
    std::optional<int> attempts;
    std::string figures_from;  // shard, sacct, sacct+shard (the accounting's, completed by the shard's), or empty
    std::string resource_class;
    std::vector<std::string> retries;
};

// Every shard of the work directory dir, in list order; error "cannot read
// DIR/shards.txt" when there is no list, or parse_shard_line's on a bad line.
std::vector<ShardAccount> read_account(const std::filesystem::path& dir);

// The time left at `now` of a run started at `start` (seconds since 1970)
// whose shards record their outcomes as they finish (the Slurm arrays): the
// shards whose outcome was written since start give the pace, those
// without one are the work left (TimeLeft, by the columns of sizes.txt);
// nothing while TimeLeft has no estimate.
std::optional<double> recorded_time_left(const std::filesystem::path& dir, double start, double now);

// What the run was, beside its shards.
struct RunFacts {
    std::string command;  // prove-sharded or prove-sharded-slurm
    std::string work_directory;
    double started = 0;  // seconds since 1970
    double ended = 0;
    std::optional<int> verdict_status;
    std::string verdict_line;                                // the verifier's last line (or the tally's for one case)
    std::vector<std::pair<std::string, double>> size_model;  // NAME VALUE as `--model` prints them
};

// The run's pair, profile and prime from its shards ("3_3", "" when no
// profile is named, 5 when none is).
struct RunRange {
    int d1 = 3;
    int d2 = 3;
    std::string profile;
    std::int64_t prime = 5;
};
RunRange run_range(const std::vector<ShardAccount>& shards);

// seconds since 1970 as "2026-12-21T04:20:21Z" (UTC).
std::string utc_time(double seconds);

// The contents of summary.json.
std::string summary_json(const std::vector<ShardAccount>& shards, const RunFacts& run);

// The table the commands end with, its first line naming summary_path.
std::string closing_table(const std::vector<ShardAccount>& shards, const RunFacts& run,
                          const std::string& summary_path);

// The plot of the shards' time and memory against their columns: a gnuplot
// script that draws png from the data file data (both written by the
// caller), with one colour per m on one sequential scale and one point shape
// per t; nothing when no shard was measured.
struct PlotFiles {
    std::string data;
    std::string script;
};
std::optional<PlotFiles> plot_files(const std::vector<ShardAccount>& shards, const RunFacts& run,
                                    const std::string& data_path, const std::string& png_path);

// The colour of m on the plot's scale from m_low to m_high, "#rrggbb".
std::string m_colour(int m, int m_low, int m_high);

}  // namespace fvexport
