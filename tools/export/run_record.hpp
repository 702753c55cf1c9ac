// The record of one sharded run, written beside its certificates, to cite
// and reproduce it: what built and ran it, where, when, with what verdict,
// and the SHA-256 of every certificate and report the verifier judged.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace fvexport {

struct RunRecord {
    std::vector<std::string> command_line;
    std::string solver_version;  // the solver's --version line, which names its edition
    double started = 0;          // seconds since 1970
    double ended = 0;
    std::optional<int> verdict_status;
    std::string verdict_line;
    std::vector<std::filesystem::path> judged;  // the certificates and reports
};

// How these tools were built (the solver's build when they were built with
// it): the compiler, the flags and build type, the git commit of the source
// tree ("-modified" appended when it had changes; empty outside a clone).
struct BuildFacts {
    std::string compiler;
    std::string flags;
    std::string build_type;
    std::string git_commit;
};
BuildFacts build_facts();

// The machine the record is written on: its host name, its CPU model (from
// /proc/cpuinfo; empty where that names none) and its cores.
struct MachineFacts {
    std::string host;
    std::string cpu;
    unsigned cores = 0;
};
MachineFacts machine_facts();

// The record as JSON, each judged file by its name with its digest; error
// "cannot read FILE" for a file that cannot be read.
std::string run_record_json(const RunRecord& record, const BuildFacts& build, const MachineFacts& machine);

// The certificates (*.jsonl) and reports (*.txt) in dir, in name order.
std::vector<std::filesystem::path> certificates_and_reports(const std::filesystem::path& dir);

}  // namespace fvexport
