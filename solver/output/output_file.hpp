// The output files of a run: their names, the check that they are two
// different files, and the file that takes whole pieces of text.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

#include "driver/options.hpp"
#include "model/curve_config.hpp"

namespace fv {

struct OutputNames {
    std::string certificate;
    std::string report;
};

// The output names of a shard run (--shard-prefix PREFIX), unique to the pair,
// the case, the prime and the block: PREFIX_dD1_D2_mM_tT_pP, then
// _chiNAME_epsplus or _epsminus for one block, then .jsonl and .txt.
OutputNames shard_output_names(const Options& options, const CurveConfig& config);

// Error "certificate and report name the same file: " + certificate unless the
// two names lead to two different files, symbolic links followed (also a link
// whose target does not exist yet) and hard links of one existing file seen
// as one. Written through two streams, one file would end up as an
// interleaving of both; checked before either is opened, so that neither is
// truncated.
void require_distinct_outputs(const std::string& certificate, const std::string& report);

// An output file that takes whole pieces of text: each piece (one certificate
// line, one report section) is formatted beforehand and handed to the system
// in one write, then flushed, so that a run stopped at any moment, even by
// SIGKILL, leaves only whole pieces behind. A piece that fails to be written
// (a full disk) is cut off again before the error is raised.
class OutputFile {
public:
    // Opens name with truncation; error "cannot open " + what + " file: " + name.
    OutputFile(std::string name, std::string what);

    // Writes and flushes text; error "cannot write " + what + " file: " + name
    // when that fails or when the file has lost its name (its directory was
    // removed), since the output would then reach no one.
    void append(const std::string& text);

private:
    [[noreturn]] void fail() const;

    std::string name_;
    std::string what_;
    std::ofstream stream_;
    std::uintmax_t written_ = 0;
};

}  // namespace fv
