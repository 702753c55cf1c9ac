// A certificate cut at any byte, as a copy or a crash might leave it, judged
// by the verifier in process: a block counts only when every field it is
// judged by is complete, and a cut never passes for a verified set.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.hpp"
#include "verifier/pellior_run.hpp"

namespace {

using fvtest::read_file;
using fvtest::run_process;
using fvtest::ScratchDir;

TEST(Truncation, EveryCutOfACertificateIsJudgedByItsWholeBlocks) {
    ScratchDir dir;
    // The eight blocks that the pair (2,6) requires, all in one case line.
    const auto run = run_process(
        OSTREL_BIN, {"--degrees", "2", "6", "--m", "3", "--t", "3", "--prime", "7", "--mode", "full"}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string certificate = read_file(dir / "finite_vanishing_certificate.jsonl");
    const std::string path = (dir / "cut.jsonl").string();
    // Where the last field of each block, its echelon fingerprint, ends.
    const std::regex whole_block("\"echelon_hash\":\"[0-9a-f]+\"");
    std::vector<std::size_t> block_ends;
    for (auto it = std::sregex_iterator(certificate.begin(), certificate.end(), whole_block);
         it != std::sregex_iterator(); ++it)
        block_ends.push_back(static_cast<std::size_t>(it->position() + it->length()));
    ASSERT_EQ(block_ends.size(), 8u);
    for (std::size_t length = 0; length <= certificate.size(); ++length) {
        const std::string cut = certificate.substr(0, length);
        fvtest::write_file(path, cut);
        std::ostringstream out, err;
        const int status = run_pellior({"--degrees", "2", "6", path}, out, err);
        std::size_t complete = 0;
        for (std::size_t end : block_ends) complete += end <= length;
        switch (status) {
            case 0: EXPECT_EQ(complete, 8u) << "verified from a cut at " << length; break;
            case 1: {
                // After the lines that say what was skipped.
                std::string verdict = err.str();
                while (verdict.rfind("WARNING: ", 0) == 0) verdict.erase(0, verdict.find('\n') + 1);
                EXPECT_EQ(verdict.rfind("CERTIFICATE SET INCOMPLETE: " + std::to_string(8 - complete) + " missing", 0),
                          0u)
                    << "cut at " << length << ": " << err.str();
                break;
            }
            case 2:
                EXPECT_EQ(err.str().rfind("ERROR: ", 0), 0u) << err.str();
                EXPECT_LT(complete, 8u);
                break;
            default: ADD_FAILURE() << "status " << status;
        }
        // Read strictly, a cut inside a line is an error, and one at a line's end (before or
        // after its line feed) leaves blocks missing.
        std::ostringstream strict_out, strict_err;
        const int strict = run_pellior({"--degrees", "2", "6", "--strict", path}, strict_out, strict_err);
        const bool at_line_end = length == 0 || certificate[length - 1] == '\n' || certificate[length] == '\n';
        EXPECT_EQ(strict, complete == 8 && at_line_end ? 0
                          : at_line_end                ? 1
                                                       : 2)
            << "cut at " << length << ": " << strict_err.str();
    }
    std::ostringstream out, err;
    fvtest::write_file(path, certificate);
    EXPECT_EQ(run_pellior({"--degrees", "2", "6", path}, out, err), 0);
    EXPECT_EQ(out.str(),
              "CERTIFICATE SET VERIFIED: 8 required full-rank block(s), deterministic fingerprints present.\n");
}

}  // namespace
