// ostrel driven as a process: exit statuses, streams, and the files it leaves.
#include <gtest/gtest.h>

#include "support/process.hpp"

namespace {

using fvtest::run_process;
using fvtest::ScratchDir;

// Takes the expected text from the program itself, so a change to the usage text needs no edit
// here. UsageAndHelp checks that --help really writes it to standard output.
std::string usage_text() {
    ScratchDir dir;
    return run_process(OSTREL_BIN, {"--help"}, dir.path()).out;
}

TEST(MainFlow, UsageAndHelp) {
    ScratchDir dir;
    const auto help = run_process(OSTREL_BIN, {"--help"}, dir.path());
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    // Comparing rfind from position 0 with 0 is a test for a prefix.
    EXPECT_EQ(help.out.rfind("Usage:\n  ostrel --self-test\n", 0), 0u);
    // None of these command lines selects a case to run, so the help text goes to standard error
    // with status 2, while a requested help goes to standard output with status 0. The options
    // parser accepts --m 0 with --t 1, so that refusal comes after parsing.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"--m", "5"}, {"--t", "1"}, {"--m", "0", "--t", "1"}, {"--jobs", "3"}}) {
        const auto r = run_process(OSTREL_BIN, args, dir.path());
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, help.out);
    }
    // Options are read from left to right, so -h ends the program before --bogus can be refused.
    const auto h = run_process(OSTREL_BIN, {"-h", "--bogus"}, dir.path());
    EXPECT_EQ(h.status, 0);
    EXPECT_EQ(h.out, help.out);
    EXPECT_TRUE(dir.entries().empty());
}

TEST(MainFlow, EarlyErrorsGoToStandardErrorAndCreateNoFile) {
    // The rows also fix what comes first. A bad number before --help wins over the help, and the
    // qvx23 warning is printed before the error that ends the run. The path ./x/../same.txt counts
    // as same.txt although no directory x exists, and the message repeats the certificate path as
    // it was typed.
    const struct {
        std::vector<std::string> args;
        const char* err;
    } cases[] = {
        {{"--bogus"}, "ERROR: unknown option: --bogus\n"},
        {{"--m", "x", "--help"},
         "ERROR: stoi: no conversion\n  in the command line: --m \"x\" is not a decimal integer\n"},
        {{"--m", "4abc", "--t", "1"},
         "ERROR: stoi: no conversion\n  in the command line: --m \"4abc\" is not a decimal integer\n"},
        {{"--prime", "9", "--all"}, "ERROR: prime must be a prime different from 2 and 3\n"},
        {{"--degrees", "3", "4", "--m", "3", "--t", "3"}, "ERROR: unequal-degree cases require --mode full\n"},
        {{"--degrees", "2", "5", "--profile", "qvx57", "--m", "3", "--t", "2"},
         "ERROR: non-baseline profiles are defined only for (3,3)\n"},
        {{"--degrees", "2", "5", "--profile", "qvx23", "--all"},
         "WARNING: --profile qvx23 is a historical intermediate profile retained for reproducibility.\n"
         "ERROR: non-baseline profiles are defined only for (3,3)\n"},
        {{"--all", "--shard-prefix", "S"}, "ERROR: --shard-prefix is intended for one --m/--t case\n"},
        {{"--all", "--certificate", "same.txt", "--report", "same.txt"},
         "ERROR: certificate and report name the same file: same.txt\n"},
        {{"--all", "--certificate", "./x/../same.txt", "--report", "same.txt"},
         "ERROR: certificate and report name the same file: ./x/../same.txt\n"},
        {{"--m", "1", "--t", "1", "--certificate", "missing-dir/c.jsonl"},
         "ERROR: cannot open certificate file: missing-dir/c.jsonl\n"},
    };
    for (const auto& c : cases) {
        // Each row gets a new directory, so a file left by one row cannot be blamed on another.
        ScratchDir dir;
        const auto r = run_process(OSTREL_BIN, c.args, dir.path());
        EXPECT_EQ(r.status, 2) << c.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        // This covers the unopenable certificate as well: the default report file must not be left
        // behind when the certificate cannot be opened.
        EXPECT_TRUE(dir.entries().empty()) << c.err;
    }
}

TEST(MainFlow, ProfileWarningPrecedesTheUsageText) {
    ScratchDir dir;
    const auto r = run_process(OSTREL_BIN, {"--profile", "qvx38"}, dir.path());
    EXPECT_EQ(r.status, 2);
    // The profile is valid but no case is chosen, so the warning and the usage text follow each
    // other on the same stream.
    EXPECT_EQ(r.err,
              "WARNING: --profile qvx38 is a historical compatibility alias of --profile qvx57; both enumerate the "
              "same 14 cases and 168 symmetry shards.\n" +
                  usage_text());
}

}  // namespace
