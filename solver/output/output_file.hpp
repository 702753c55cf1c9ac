// The output files of a run: their names, the check that they are two
// different files (and neither is the process's own standard output or
// error), the lock that keeps a second run off them, and the file that takes
// whole pieces of text.
#pragma once

#include <cstdint>
#include <functional>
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

// True when the two names lead to one file by the rule of
// require_distinct_outputs.
bool same_output_file(const std::string& a, const std::string& b);

// True when name leads to an existing regular file or block device that is
// the file open on descriptor fd (written through both, one would overwrite
// the other); a pipe, socket or terminal passes text on and is no clash.
bool names_descriptor_file(const std::string& name, int fd);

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

    // True when this is the file open on descriptor fd and that file keeps
    // what is written to it at its own offsets (a regular file or a block
    // device): written through two descriptors, one would overwrite the
    // other. A pipe, socket or terminal only passes the text on, so sharing
    // one is no clash.
    bool clashes_with_descriptor(int fd) const;

    // Takes an exclusive advisory lock on a regular file, held until the file
    // is closed; false when another open file holds one (another run writing
    // it). Other files, and a file system without locks, take none and
    // return true.
    bool lock();

    // Cuts a regular file to its first keep bytes and goes on writing after
    // them (other files, such as /dev/null, stay as they are); error "cannot
    // open " + what + " file: " + name when that fails.
    void truncate(std::uintmax_t keep = 0);

    // Closes the file and, with remove_created, removes it again if opening
    // it created it.
    void discard(bool remove_created = true);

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

// Opens the certificate and then the report, and truncates both only once
// every check has passed: require_distinct_outputs first, then the opened
// files themselves are compared (same_file), which also sees two names of one
// new file, e.g. through a bind mount; then each against standard output and
// standard error (clashes_with_descriptor); then each is locked. Errors, in
// that order: the errors of OutputFile, "certificate and report name the
// same file: " + certificate, WHAT + " and standard output name the same
// file: " + name (likewise "standard error"), "WHAT file is in use by another
// run: " + name, where WHAT is "certificate" or "report". On any error
// nothing is truncated and what this call created is removed again.
//
// A resumed run passes keep, called once every check has passed and both
// files are locked: it gives how many leading bytes of each file stay (its
// error, raised, is handled like the others); without it both are emptied.
struct KeptBytes {
    std::uintmax_t certificate = 0;
    std::uintmax_t report = 0;
};
OutputFiles open_outputs(const std::string& certificate, const std::string& report,
                         const std::function<KeptBytes()>& keep = nullptr);

}  // namespace fv
