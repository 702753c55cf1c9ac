// The output files of a run: their names, the check that they are two
// different files, and the file that takes whole pieces of text.
#pragma once

#include <cstdint>
#include <string>

#include "driver/options.hpp"
#include "model/curve_config.hpp"

namespace fv {

struct OutputNames {
    std::string certificate;
    std::string report;
};

// The output names of a shard run (--shard-prefix PREFIX), unique to the pair,
// the case, the prime (MODULUS) and the block: PREFIX_dD1_D2_mM_tT_pP, then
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
// in one write, so that a run stopped at any moment, even by SIGKILL, leaves
// only whole pieces behind. A piece that fails to be written (a full disk) is
// cut off again before the error is raised.
class OutputFile {
public:
    // Opens name for writing, creating it if needed but not yet truncating
    // it; error "cannot open " + what + " file: " + name.
    OutputFile(std::string name, std::string what);
    OutputFile(OutputFile&& other) noexcept;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    OutputFile& operator=(OutputFile&&) = delete;
    ~OutputFile();

    // True when this and other are one file (the same device and inode),
    // whatever names, links or mounts lead to it.
    bool same_file(const OutputFile& other) const;

    // Cuts a regular file to its first keep bytes and goes on writing after
    // them (other files, such as /dev/null, stay as they are); error "cannot
    // open " + what + " file: " + name when that fails.
    void truncate(std::uintmax_t keep = 0);

    // Closes the file and removes it again if opening it created it.
    void discard();

    // Writes text; error "cannot write " + what + " file: " + name when that
    // fails or when the file has lost its name (its directory was removed),
    // since the output would then reach no one.
    void append(const std::string& text);

private:
    [[noreturn]] void fail() const;

    std::string name_;
    std::string what_;
    int fd_ = -1;
    bool created_ = false;  // the file did not exist before this object opened it
    std::uintmax_t written_ = 0;
};

// The two output files of a proving run.
struct OutputFiles {
    OutputFile certificate;
    OutputFile report;
};

// Opens the certificate and then the report, both truncated once they are
// known to be two different files: require_distinct_outputs first, then the
// opened files themselves are compared (same_file), which also sees two names
// of one new file, e.g. through a bind mount. Error "certificate and report
// name the same file: " + certificate, with nothing truncated and what this
// call created removed again; and the errors of OutputFile (a report that
// cannot be opened leaves the certificate truncated, as it was opened first).
// A resumed run keeps the first certificate_keep and report_keep bytes of
// the two files instead of emptying them.
OutputFiles open_outputs(const std::string& certificate, const std::string& report,
                         std::uintmax_t certificate_keep = 0, std::uintmax_t report_keep = 0);

}  // namespace fv
