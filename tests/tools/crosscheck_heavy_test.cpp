// The cross-check on larger sets than the default suite affords: the whole
// baseline proof, and the m = 10 block at p = 2^31 - 1 whose matrix the fast
// assembly once got wrong there, with both engines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/process.hpp"

#ifdef OSTREL_CROSSCHECK_BIN

#include "determinant.hpp"

namespace {

using fvtest::lines_of;
using fvtest::read_file;
using fvtest::run_process;
using fvtest::ScratchDir;

TEST(CrossCheckHeavy, TheWholeBaselineProofPasses) {
    ScratchDir dir;
    // The run names no certificate file, so the cross-check below reads the default name, which
    // ostrel writes into the working directory, here the scratch directory.
    const auto proof =
        run_process(OSTREL_BIN, {"--all", "--mode", "full", "--full-certificate", "--jobs", "4"}, dir.path());
    ASSERT_EQ(proof.status, 0) << proof.err;
    const auto r =
        run_process(OSTREL_CROSSCHECK_BIN, {"--jobs", "4", "finite_vanishing_certificate.jsonl"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    // rfind with position 0 can match only at the start, so a result of 0 means the output begins
    // with this text. The split between the engines after it is left open.
    EXPECT_EQ(r.out.rfind("CROSS-CHECK PASSED: 144 block(s), determinants recomputed by FLINT (", 0), 0u) << r.out;
}

TEST(CrossCheckHeavy, TheLargePrimeBlockPassesWithBothEngines) {
    ScratchDir dir;
    const auto proof =
        run_process(OSTREL_BIN,
                    {"--m", "10", "--t", "2", "--prime", "2147483647", "--mode", "full", "--orbit", "12", "--epsilon",
                     "1", "--full-certificate", "--jobs", "4", "--certificate", "c.jsonl", "--report", "r.txt"},
                    dir.path());
    ASSERT_EQ(proof.status, 0) << proof.err;
    std::vector<std::string> determinants;
    for (const std::string engine : {"flint", "linbox"}) {
        if (engine == "linbox" && !fvcross::have_linbox()) continue;
        const auto r = run_process(OSTREL_CROSSCHECK_BIN,
                                   {"--engine", engine, "--jobs", "4", "--record", engine, "c.jsonl"}, dir.path());
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        const std::string record = read_file(dir / engine);
        const std::size_t at = record.find("\"determinant\":");
        ASSERT_NE(at, std::string::npos) << record;
        // Keeps the text from the key up to the next comma. Both engines' pieces carry the same
        // key, so comparing the strings compares the determinants.
        determinants.push_back(record.substr(at, record.find(',', at) - at));
    }
    // In a build without LinBox the list has one entry and is compared with itself; the check then
    // rests on the exit status above.
    for (const std::string& d : determinants) EXPECT_EQ(d, determinants.front());
}

}  // namespace

#endif  // OSTREL_CROSSCHECK_BIN
