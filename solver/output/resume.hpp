// Resuming a stopped run (--resume): how much of the certificate and report
// that an earlier run of the same command left at the output paths can be
// kept, and what must be cut off.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace fv {

// What one case line of a resumed run must hold: its case and its blocks
// (orbit label, epsilon) in run order.
struct ExpectedCase {
    int m = 0;
    int t = 0;
    std::vector<std::pair<std::string, int>> blocks;
};

struct ResumePoint {
    std::size_t kept = 0;               // cases kept, the first ones of the run's list
    std::size_t certificate_bytes = 0;  // the certificate is cut to this length
    std::size_t report_bytes = 0;       // the report is cut to this length
    std::vector<bool> proved;           // the verdict of every kept case
};

// Reads what an earlier run left: the certificate must begin with run_header
// and the report with report_header (both as this run writes them); then
// every complete case line (ending in a newline) must be the next case of
// cases with exactly its blocks (and pivot rows iff list_pivot_rows), and
// every complete report section ("CASE (m,t)=..." through "CASE RESULT: ...",
// then an empty line) must be the section of the line at its place, with the
// same verdict. An unfinished line or section at the end is cut. Since a run
// writes a case's line before its section, the certificate may hold one
// whole line more than the report; that line is cut too, and its case is run
// again. Anything else raises "cannot resume: " and the reason.
ResumePoint resume_point(const std::string& certificate, const std::string& report, const std::string& run_header,
                         const std::string& report_header, const std::vector<ExpectedCase>& cases,
                         bool list_pivot_rows);

// The whole content of a file, for resume_point; error "cannot resume: cannot
// read " + what + " file: " + name when it cannot be read.
std::string read_whole_file(const std::string& name, const std::string& what);

}  // namespace fv
