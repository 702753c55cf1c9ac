/*
 * Tests the command-line parser without starting ostrel: which field each option sets, which
 * values it refuses, and which message wins when several things are wrong. Argument lists go
 * through parse, which builds an argv for the real parser, and error_of turns a thrown exception
 * into its message so that refusals can be kept in a table. Help ends the process instead of
 * returning, so it is tested apart from the others.
 */
#include "driver/options.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

// The list is taken by value because argv needs pointers to writable characters; they point into
// this copy, which lives until the parser returns. Index 0 holds the program name, so the list
// {"--m"} gives an argc of 2. No null pointer follows the last argument, so the parser has to stop
// at argc.
fv::Options parse(std::vector<std::string> args) {
    std::vector<char*> argv;
    static char name[] = "ostrel";
    argv.push_back(name);
    for (auto& a : args) argv.push_back(a.data());
    return fv::parse_options(static_cast<int>(argv.size()), argv.data());
}

// Only exceptions derived from std::exception become text. A list in which --help is reached would
// end the whole test program here, because the parser exits. The row with "--m", "x", "--help" is
// possible only because the bad number throws first.
std::string error_of(const std::vector<std::string>& args) {
    try {
        parse(args);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// An exact copy of the usage text, down to spaces and line breaks. Any change to the text in the
// driver has to be made here too, as the process tests only compare outputs with each other and
// check the opening lines.
const char* const USAGE =
    "Usage:\n"
    "  ostrel --self-test\n"
    "  ostrel --m M --t T [options]\n"
    "  ostrel --all [options]\n"
    "\n"
    "Options:\n"
    "  --prime P             prime modulus, P != 2,3 (default 5)\n"
    "  --degrees D1 D2       supported pair (default 3 3)\n"
    "  --mode auto|diagonal|full\n"
    "  --profile baseline|qvx57|qvx27|qvx38|qvx23\n"
    "                        cubic finite-range profile; qvx38 and qvx23 are historical\n"
    "  --jobs N              parallel character blocks (default 1)\n"
    "  --orbit NAME          one symmetry orbit (cubic: 00,...; cyclic: c0,...)\n"
    "  --epsilon -1|1        with --orbit, run one involution eigenspace\n"
    "                        (omit for the degree-one character blocks)\n"
    "  --certificate FILE    write JSONL certificates to FILE\n"
    "  --report FILE         write a human-readable rank report\n"
    "  --shard-prefix PREFIX derive unique case/block output names from PREFIX\n"
    "  --resume              keep the cases that a stopped run of this command\n"
    "                        wrote, run only those still missing\n"
    "  --full-certificate    include every pivot-row label\n"
    "  --estimate-only       print exact variable/block counts; build no matrices\n"
    "  --list-shards         print one reproducible command per symmetry shard\n"
    "  --all-explicit        run every t from the profile minimum through 3\n";

TEST(Options, UsageText) {
    std::ostringstream out;
    fv::usage(out);
    EXPECT_EQ(out.str(), USAGE);
}

TEST(Options, Defaults) {
    // With no options argc is 1 and the checks at the end of parsing must still pass, so the
    // defaults have to form an accepted combination.
    const fv::Options o = parse({});
    // One condition covers six flags; when it fails, the message does not say which of them was
    // set.
    EXPECT_FALSE(o.self_test || o.all || o.all_explicit || o.list_pivot_rows || o.estimate_only || o.list_shards);
    // The starting value -1 for m and t is not reserved: negative numbers are also accepted from
    // the command line, so a typed -1 looks the same as an option left out.
    EXPECT_EQ(o.m, -1);
    EXPECT_EQ(o.t, -1);
    EXPECT_EQ(o.d1, 3);
    EXPECT_EQ(o.d2, 3);
    EXPECT_EQ(o.prime, 5);
    EXPECT_EQ(o.jobs, 1);
    // Zero stands for no choice of eigenspace. An explicit --epsilon 0 is accepted without
    // --orbit, whereas 1 is refused.
    EXPECT_EQ(o.epsilon, 0);
    EXPECT_EQ(o.orbit, "");
    EXPECT_EQ(o.mode, fv::Mode::automatic);
    EXPECT_EQ(o.profile, "baseline");
    EXPECT_EQ(o.certificate, "finite_vanishing_certificate.jsonl");
    EXPECT_EQ(o.report, "finite_vanishing_report.txt");
    EXPECT_EQ(o.shard_prefix, "");
}

TEST(Options, EveryOptionSetsItsField) {
    // An option that needs a value takes the next word whatever it looks like. That is why "-1"
    // reaches epsilon and why "--report" swallows "--all" instead of switching it on. The value "
    // +2" shows that a leading space and a plus sign are allowed in a number.
    const fv::Options o = parse({"--m",
                                 "7",
                                 "--t",
                                 " +2",
                                 "--jobs",
                                 "4",
                                 "--prime",
                                 "7",
                                 "--degrees",
                                 "6",
                                 "2",
                                 "--orbit",
                                 "c1",
                                 "--epsilon",
                                 "-1",
                                 "--self-test",
                                 "--full-certificate",
                                 "--mode",
                                 "full",
                                 "--profile",
                                 "baseline",
                                 "--estimate-only",
                                 "--list-shards",
                                 "--certificate",
                                 "c.jsonl",
                                 "--report",
                                 "--all",
                                 "--shard-prefix",
                                 "S"});
    // The field list_pivot_rows is set by --full-certificate; no option bears the field's own
    // name.
    EXPECT_TRUE(o.self_test && o.list_pivot_rows && o.estimate_only && o.list_shards);
    EXPECT_FALSE(o.all);  // "--all" was the report's value
    EXPECT_EQ(o.report, "--all");
    EXPECT_EQ(o.m, 7);
    EXPECT_EQ(o.t, 2);
    EXPECT_EQ(o.jobs, 4);
    EXPECT_EQ(o.prime, 7);
    // The pair is stored as typed, 6 then 2, and is not sorted, although it is accepted as the
    // supported pair (2,6). Code that reads d1 and d2 cannot assume that d1 is the smaller.
    EXPECT_EQ(o.d1, 6);
    EXPECT_EQ(o.d2, 2);
    EXPECT_EQ(o.orbit, "c1");
    EXPECT_EQ(o.epsilon, -1);
    EXPECT_EQ(o.mode, fv::Mode::full);
    EXPECT_EQ(o.certificate, "c.jsonl");
    EXPECT_EQ(o.shard_prefix, "S");

    // The option --all-explicit switches on all as well, so code that tests all also covers the
    // explicit run.
    const fv::Options e = parse({"--all-explicit", "--m", "3", "--m", "4"});
    EXPECT_TRUE(e.all && e.all_explicit);
    EXPECT_EQ(e.m, 4);  // a repeated option overwrites
}

TEST(Options, ErrorsAndTheirOrder) {
    // Rows with two faults fix the order of the checks: prime, mode, profile, jobs, degree pair,
    // orbit with epsilon, and last the bounds on m and t. For example, --epsilon 1 with --m 21
    // reports the missing --orbit, not the bound. Among numbers, bad form wins over size:
    // 2147483648 is one above the largest 32-bit value and is out of range, but 2147483648x is no
    // conversion. A line break inside a value is shown as "?", which keeps the message to its two
    // lines.
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--m"}, "missing option value"},
        {{"--degrees", "3"}, "missing option value"},
        {{"--bogus"}, "unknown option: --bogus"},
        {{"file.txt"}, "unknown option: file.txt"},
        {{"--all=1"}, "unknown option: --all=1"},
        // A value is a number only when the whole word is one; the second line says where.
        {{"--m", "x"}, "stoi: no conversion\n  in the command line: --m \"x\" is not a decimal integer"},
        {{"--m", ""}, "stoi: no conversion\n  in the command line: --m \"\" is not a decimal integer"},
        {{"--m", "-"}, "stoi: no conversion\n  in the command line: --m \"-\" is not a decimal integer"},
        {{"--m", "4abc"}, "stoi: no conversion\n  in the command line: --m \"4abc\" is not a decimal integer"},
        {{"--m", "12.9"}, "stoi: no conversion\n  in the command line: --m \"12.9\" is not a decimal integer"},
        {{"--m", "4 "}, "stoi: no conversion\n  in the command line: --m \"4 \" is not a decimal integer"},
        {{"--t", "1\n"}, "stoi: no conversion\n  in the command line: --t \"1?\" is not a decimal integer"},
        {{"--jobs", "4x"}, "stoi: no conversion\n  in the command line: --jobs \"4x\" is not a decimal integer"},
        {{"--prime", "5x"}, "stoi: no conversion\n  in the command line: --prime \"5x\" is not a decimal integer"},
        {{"--epsilon", "1e0"},
         "stoi: no conversion\n  in the command line: --epsilon \"1e0\" is not a decimal integer"},
        {{"--degrees", "3", "3abc"},
         "stoi: no conversion\n  in the command line: --degrees \"3abc\" is not a decimal integer"},
        {{"--m", "2147483648"},
         "stoi: out of range\n  in the command line: --m \"2147483648\" is not a 32-bit integer"},
        {{"--m", "-2147483649"},
         "stoi: out of range\n  in the command line: --m \"-2147483649\" is not a 32-bit integer"},
        {{"--m", "99999999999999999999999"},
         "stoi: out of range\n  in the command line: --m \"99999999999999999999999\" is not a 32-bit integer"},
        {{"--m", "2147483648x"},
         "stoi: no conversion\n  in the command line: --m \"2147483648x\" is not a decimal integer"},
        {{"--m", "x", "--help"}, "stoi: no conversion\n  in the command line: --m \"x\" is not a decimal integer"},
        {{"--prime", "4"}, "prime must be a prime different from 2 and 3"},
        {{"--prime", "1"}, "prime must be a prime different from 2 and 3"},
        {{"--prime", "2"}, "prime must be a prime different from 2 and 3"},
        {{"--prime", "3"}, "prime must be a prime different from 2 and 3"},
        {{"--prime", "-5"}, "prime must be a prime different from 2 and 3"},
        {{"--prime", "4", "--mode", "x"}, "prime must be a prime different from 2 and 3"},
        {{"--mode", "Full"}, "mode must be auto, diagonal, or full"},
        {{"--mode", "x", "--profile", "x"}, "mode must be auto, diagonal, or full"},
        {{"--profile", "QVX57"}, "profile must be baseline, qvx57, qvx27, qvx38, or qvx23"},
        {{"--profile", "x", "--jobs", "0"}, "profile must be baseline, qvx57, qvx27, qvx38, or qvx23"},
        {{"--jobs", "0"}, "jobs must be positive"},
        {{"--jobs", "1025"}, "jobs must be at most 1024"},
        {{"--jobs", "99999999", "--degrees", "4", "4"}, "jobs must be at most 1024"},
        {{"--jobs", "0", "--degrees", "4", "4"}, "jobs must be positive"},
        {{"--degrees", "4", "4"}, "supported degree pairs are (3,3), (3,4), (2,6), (2,5), (1,8), and (1,9)"},
        {{"--degrees", "4", "4", "--orbit", "00"},
         "supported degree pairs are (3,3), (3,4), (2,6), (2,5), (1,8), and (1,9)"},
        {{"--degrees", "3", "4", "--orbit", "00", "--epsilon", "1"}, "--orbit requires a configured finite symmetry"},
        {{"--degrees", "3", "4", "--orbit", "00"}, "--orbit requires a configured finite symmetry"},
        {{"--degrees", "1", "8", "--orbit", "c0", "--epsilon", "1"},
         "the degree-one cyclic-character shards do not use --epsilon"},
        {{"--degrees", "9", "1", "--orbit", "c0", "--epsilon", "-1"},
         "the degree-one cyclic-character shards do not use --epsilon"},
        {{"--orbit", "00"}, "--orbit requires --epsilon -1 or 1"},
        {{"--orbit", "00", "--epsilon", "2"}, "--orbit requires --epsilon -1 or 1"},
        {{"--degrees", "2", "5", "--orbit", "c0"}, "--orbit requires --epsilon -1 or 1"},
        {{"--degrees", "6", "2", "--orbit", "c0", "--epsilon", "0"}, "--orbit requires --epsilon -1 or 1"},
        {{"--epsilon", "1"}, "--epsilon requires --orbit"},
        {{"--epsilon", "1", "--m", "21"}, "--epsilon requires --orbit"},
        {{"--m", "21", "--t", "1"}, "this audited build is bounded by m<=20 and t<=3"},
        {{"--m", "1", "--t", "4"}, "this audited build is bounded by m<=20 and t<=3"},
        {{"--all", "--m", "25"}, "this audited build is bounded by m<=20 and t<=3"},
    };
    for (const auto& c : cases) {
        // Many rows share a message, so a failure prints the whole command line to tell them
        // apart.
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        EXPECT_EQ(error_of(c.args), c.message) << joined;
    }
}

TEST(Options, AcceptedCombinations) {
    // These rows mark the edges of what is refused elsewhere: m = 20, t = 3 and 1024 jobs are the
    // largest accepted values. The bounds on m and t apply only upwards, so -4 and -9 pass. White
    // space may stand before a number, as in "\t1", but not after it, as "4 " is refused.
    // Degree-one pairs take --orbit without --epsilon; the pair (2,6) needs both.
    const std::vector<std::vector<std::string>> ok = {
        {"--prime", "7"},
        {"--m", "0", "--t", "1"},
        {"--m", "20", "--t", "3"},
        {"--m", "-4", "--t", "-9"},
        {"--m", " +7", "--t", "\t1", "--jobs", "1024"},
        {"--degrees", "1", "8", "--orbit", "c0"},
        {"--epsilon", "0"},
        {"--orbit", "01", "--epsilon", "1"},
        {"--degrees", "2", "6", "--orbit", "c3", "--epsilon", "-1"},
        {"--orbit", "99", "--epsilon", "1"},  // existence is checked when the case runs
    };
    for (const auto& args : ok) EXPECT_EQ(error_of(args), "") << args[0];
    const fv::Options o = parse({"--degrees", "6", "2"});
    EXPECT_EQ(o.d1, 6);
    EXPECT_EQ(o.d2, 2);
}

// EXPECT_EXIT runs the statement in a child process, so the exit does not end the other tests. In
// the first line --m 3 is read normally and --help then exits with 0 before --bogus is reached;
// otherwise the unknown option would throw and the check would fail.
TEST(Options, HelpWritesUsageAndExits) {
    EXPECT_EXIT(parse({"--m", "3", "--help", "--bogus"}), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(parse({"-h"}), testing::ExitedWithCode(0), "");
}

// Names must match in full and in case: "Baseline" differs only by its capital, "qvx" is too short
// and "qvx570" has one character too many.
TEST(Options, KnownProfiles) {
    for (const char* name : {"baseline", "qvx57", "qvx27", "qvx38", "qvx23"}) EXPECT_TRUE(fv::known_profile(name));
    for (const char* name : {"", "Baseline", "qvx", "qvx570"}) EXPECT_FALSE(fv::known_profile(name));
}

}  // namespace
