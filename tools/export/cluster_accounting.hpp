// What the cluster says about the shards it ran: the job accounting's
// figures of each array task (sacct), and why a task ended without an
// outcome. The one reader of these texts for the Slurm commands.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fvexport {

// A time as the accounting writes it, [D-][HH:]MM:SS[.mmm], in seconds;
// nothing for a text of another form.
std::optional<double> accounting_seconds(const std::string& text);

// A memory size such as 2048K, 1.5M or 3G (kibibytes, mebibytes, ...; a
// bare number counts bytes), in kibibytes; nothing for another form.
std::optional<double> accounting_kilobytes(const std::string& text);

// The figures line ("wall= cpu= rss_kb= host= attempts=") of task `job`
// (ARRAY_TASK) in the lines of `sacct -n -P -o
// JobID,ElapsedRaw,TotalCPU,MaxRSS,NodeList`: wall time and node from the
// task's own line, CPU time and peak memory from its batch step (a peak of
// 0, the accounting's value before its first sample, left out); nothing
// when the task is not there.
std::optional<std::string> accounting_figures(const std::vector<std::string>& table, const std::string& job,
                                              const std::string& attempts);

// Writes DIR/figures/N for every shard N that a round of the Slurm run
// submitted (DIR/slurm/round-R lines "N LEVEL ARRAY", the last round naming
// a shard wins) and that the table lists; returns how many were written.
int write_accounting_figures(const std::filesystem::path& dir, const std::vector<std::string>& table);

// The array job of the round that last submitted each shard (DIR/slurm/
// round-R lines "N LEVEL ARRAY", the later round winning), by shard.
std::map<int, std::string> last_arrays(const std::filesystem::path& dir);

// The lines of `sacct -n -P -X -o JobID,State` name the last task of every
// shard that last_arrays lists in a final state (none of PENDING, RUNNING,
// REQUEUED, SUSPENDED, COMPLETING, ...): the accounting has recorded how
// each ended, and its figures can be read.
bool accounting_complete(const std::filesystem::path& dir, const std::vector<std::string>& states);

// Why an array task ended without an outcome: "memory", "time" or "other",
// from the accounting's state of the task (OUT_OF_MEMORY, TIMEOUT) where it
// has one, else from what slurmstepd wrote into the task's output.
std::string kill_reason(const std::string& state, const std::string& task_output);

// The solver's error when its memory budget cannot hold the block, as the
// start of its line on standard error. Only this stable start is matched:
// what follows (how much was needed) may be worded otherwise.
inline constexpr const char* OUT_OF_MEMORY_PREFIX = "ERROR: not enough memory for the blocks running at once";

// A shard's log (run-shard appends every attempt, each opened by a line
// "=== DATE TIME on HOST: ostrel ..."): its last attempt ended with the
// solver's memory error.
bool last_attempt_out_of_memory(const std::vector<std::string>& log);

}  // namespace fvexport
