// tessant run as a process: its pass line, and its failure line for every
// kind of failure through the fault-injection build (FV_FAULT names the fault).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/process.hpp"

namespace {

// Compared in full, final newline included, so a change of wording in the program has to be made
// here too.
const std::string PASSED =
    "O3 IDENTITY CHECK PASSED: 3 tangency identities at degrees 2,3,5; 3 curvature commutators on the "
    "symbolic six-parameter basis.\n";

TEST(Tessant, PassesAndIgnoresArguments) {
    fvtest::ScratchDir dir;
    // E0 is also the name of a fault, but given as an argument it has no effect.
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"--verbose"}, {"E0", "x"}}) {
        const fvtest::ProcessResult r = fvtest::run_process(TESSANT_BIN, args, dir.path());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, PASSED);
        EXPECT_EQ(r.err, "");
    }
    EXPECT_TRUE(dir.entries().empty());  // no files written
}

// Shows that the fault build behaves like the normal one until a fault is named, so the failures
// in the next test come from the fault.
TEST(Tessant, FaultBuildWithoutFaultPasses) {
    fvtest::ScratchDir dir;
    const fvtest::ProcessResult r = fvtest::run_process(TESSANT_FAULT_BIN, {}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, PASSED);
    EXPECT_EQ(r.err, "");
}

TEST(Tessant, EveryFailureTakesTheFailurePath) {
    struct Case {
        const char* fault;
        const char* message;
    };
    // The first six break one identity each, the next two raise arithmetic errors, and the last
    // ends in the general message.
    const Case cases[] = {
        {"E0", "V(E0) identity failed"},
        {"E1", "V(E1) identity failed"},
        {"E2", "V(E2) identity failed"},
        {"HE", "[D_H,D_E] curvature identity failed"},
        {"HF", "[D_H,D_F] curvature identity failed"},
        {"EF", "[D_E,D_F] curvature identity failed"},
        {"overflow", "rational arithmetic overflow"},
        {"zero-den", "zero rational denominator"},
        {"foreign", "unknown error"},
    };
    fvtest::ScratchDir dir;
    for (const Case& c : cases) {
        // The program learns the fault from the environment. The variable is removed straight
        // after the run, before the expectations, so that it does not reach later runs.
        setenv("FV_FAULT", c.fault, 1);
        const fvtest::ProcessResult r = fvtest::run_process(TESSANT_FAULT_BIN, {}, dir.path());
        unsetenv("FV_FAULT");
        // A failure gives status 1, nothing on standard output and one line on standard error.
        EXPECT_EQ(r.status, 1) << c.fault;
        EXPECT_EQ(r.out, "") << c.fault;
        EXPECT_EQ(r.err, std::string("O3 IDENTITY CHECK FAILED: ") + c.message + "\n") << c.fault;
    }
}

}  // namespace
