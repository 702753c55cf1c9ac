/*
 * Runs the self-test in two ways: as a process, where it must print one pass line and leave no
 * files, and by direct calls with one expected answer falsified at a time. The second way shows
 * that the checks compare against the answers they are given.
 */
#include "driver/self_test.hpp"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

#include "support/process.hpp"

namespace {

const char* const PASS = "SELF-TEST PASSED: formulas, counts, symmetry blocks, and m=1,2 vanishing.\n";

// Other options beside --self-test change neither the pass line nor the exit status.
TEST(SelfTest, PassesAsAProcess) {
    fvtest::ScratchDir dir;
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--self-test"},
                                                 {"--self-test", "--prime", "7"},
                                                 {"--self-test", "--m", "5", "--t", "1"}}) {
        const auto r = fvtest::run_process(OSTREL_BIN, args, dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, PASS);
        EXPECT_EQ(r.err, "");
    }
    EXPECT_TRUE(dir.entries().empty());
}

// A check that fails raises its own message, and the pass line stays unwritten.
TEST(SelfTest, FailingChecksReportTheirMessage) {
    const struct {
        void (*alter)(fv::SelfTestAnswers&);
        const char* message;
    } cases[] = {
        {[](fv::SelfTestAnswers& a) { a.largest_block_m8 = 1302; }, "m=8 block count failed"},
        {[](fv::SelfTestAnswers& a) { a.finite_range_total = 173990; }, "finite-range total count self-test failed"},
        {[](fv::SelfTestAnswers& a) { a.echelon_hash ^= 1; }, "deterministic matrix fingerprint failed"},
    };
    for (const auto& c : cases) {
        fv::SelfTestAnswers answers;
        c.alter(answers);
        std::ostringstream captured;
        std::streambuf* saved = std::cout.rdbuf(captured.rdbuf());
        // Stays empty if self_test does not throw, so a check that misses the false answer fails
        // the comparison below.
        std::string message;
        try {
            fv::self_test(answers);
        } catch (const std::runtime_error& e) {
            message = e.what();
        }
        // Restored before the expectations, so that their own output is not captured.
        std::cout.rdbuf(saved);
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(captured.str(), "");
    }
}

}  // namespace
