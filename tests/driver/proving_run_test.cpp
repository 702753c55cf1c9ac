// Whole proving runs of ostrel as a process: verdicts, statuses, and the exact
// shape of the certificate and the report.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <regex>

#include "support/process.hpp"

namespace {

using fvtest::lines_of;
using fvtest::read_file;
using fvtest::run_process;
using fvtest::ScratchDir;

// Holds both output files as text, so the checks do not need the scratch directory once prove has
// returned.
struct Outcome {
    fvtest::ProcessResult process;
    std::string certificate;
    std::string report;
};

// Reads the two files under their default names. The arguments must therefore not redirect them
// with --certificate, --report or --shard-prefix; tests that do so call run_process themselves.
Outcome prove(const std::vector<std::string>& args) {
    ScratchDir dir;
    Outcome r;
    r.process = run_process(OSTREL_BIN, args, dir.path());
    r.certificate = read_file(dir / "finite_vanishing_certificate.jsonl");
    r.report = read_file(dir / "finite_vanishing_report.txt");
    return r;
}

// The certificate with every timing replaced, for comparing runs.
std::string without_seconds(const std::string& text) {
    // Matches exactly six decimals, the form used in the certificate. Everything else, hashes and
    // pivot rows included, still takes part in the comparison.
    return std::regex_replace(text, std::regex("\"seconds\":[0-9]+\\.[0-9]{6}"), "\"seconds\":T");
}

// Lowercase digits without leading zeros, as the certificate writes its hashes: one expected below
// has only 15 digits. The buffer easily holds the 16 digits of a 64-bit value.
std::string hex(std::uint64_t v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(v));
    return buf;
}

// First certificate line of a run that names no degrees, prime, mode or profile. The range is that
// of the whole profile, even when the run proves a single case.
const char* const DEFAULT_HEADER =
    "{\"kind\":\"finite-vanishing-run\",\"version\":\"2.3-degree-one-lines\",\"d1\":3,\"d2\":3,\"prime\":5,"
    "\"test_pair\":\"A=1X^3+2Y^3+1Z^3, B=2X^3+1Y^3+1Z^3\",\"cyclic_denominator_shift\":0,"
    "\"divisibility\":\"product-remainder-z\",\"mode\":\"auto\",\"profile\":\"baseline\","
    "\"range\":\"minimal twists t=ceil(m/4), 1<=m<=12\"}";

TEST(ProvingRun, SmallCubicCaseEndToEnd) {
    const Outcome r = prove({"--m", "2", "--t", "1"});
    EXPECT_EQ(r.process.status, 0);
    EXPECT_EQ(r.process.out, "(m,t)=(2,1): VANISHING PROVED\n");
    const auto err = lines_of(r.process.err);
    // One heading plus one line for each of the 12 blocks. The loop accepts the blocks in any
    // order.
    ASSERT_EQ(err.size(), 13u);
    EXPECT_EQ(err[0], "=== finite vanishing m=2 t=1 mod 5 ===");
    for (std::size_t i = 1; i < err.size(); ++i)
        EXPECT_TRUE(std::regex_match(err[i], std::regex("m=2 t=1 chi=(00|11|22|01|02|12) eps=(-1|1) FULL-RANK")))
            << err[i];
    const auto cert = lines_of(r.certificate);
    ASSERT_EQ(cert.size(), 2u);
    EXPECT_EQ(cert[0], DEFAULT_HEADER);
    // The pattern encodes what a proof over F_5 requires: nullity 0 and a determinant from 1 to 4,
    // never 0. Sizes, hashes and times are checked for form only. At m=2 a block has a single
    // layer, so only k=0 may appear.
    const std::string layer =
        "\\{\"k\":0,\"rank_data\":\\{\"columns\":[0-9]+,\"rows\":[0-9]+,\"rank\":[0-9]+,\"nullity\":0,"
        "\"det_mod_p\":[1-4],\"pivot_hash\":\"[0-9a-f]+\",\"matrix_hash\":\"[0-9a-f]+\",\"echelon_hash\":\"[0-9a-f]+\","
        "\"seconds\":[0-9]+\\.[0-9]{6}\\}\\}";
    const std::string block =
        "\\{\"character_orbit\":\"[0-9]{2}\",\"epsilon\":-?1,\"proof\":\"diagonal-triangular\","
        "\"proved\":true,\"layers\":\\[" +
        layer + "\\]\\}";
    // The first block plus exactly 11 more, separated by commas, gives the 12 blocks of a (3,3)
    // case.
    EXPECT_TRUE(std::regex_match(cert[1], std::regex("\\{\"kind\":\"finite-vanishing-case\",\"m\":2,\"t\":1,\"d1\":3,"
                                                     "\"d2\":3,\"prime\":5,\"proved\":true,\"blocks\":\\[" +
                                                     block + "(," + block + "){11}\\]\\}")))
        << cert[1];
    const auto report = lines_of(r.report);
    ASSERT_GE(report.size(), 10u);
    EXPECT_EQ(report[0], "FINITE VANISHING VERIFICATION FOR TWO PLANE-CURVE COMPONENTS");
    EXPECT_EQ(report[1], "A=1X^3+2Y^3+1Z^3, B=2X^3+1Y^3+1Z^3");
    EXPECT_EQ(report[2], "Target: H^0(P^2,E_{2,m}T^*(log(A+B)) tensor O(-t))=0");
    EXPECT_EQ(report[3], "Finite range: minimal twists t=ceil(m/4), 1<=m<=12");
    EXPECT_EQ(report[4], "Field: F_5");
    EXPECT_EQ(report[5], "Mode: auto");
    EXPECT_EQ(report[6], "");
    EXPECT_EQ(report[7], "CASE (m,t)=(2,1)");
    EXPECT_EQ(report[8], "chi  eps  method                 rows  columns  rank  nullity  det  seconds  result");
    // Block 00 with epsilon -1 has 12 columns and rank 12, hence nullity 0, and its determinant is
    // 3 modulo 5. Row count and time are left open.
    EXPECT_TRUE(std::regex_match(report[9],
                                 std::regex(" 00   -1  diagonal k=0 +[0-9]+ +12 +12 +0 +3 +[0-9]+\\.[0-9]{3}  ZERO")))
        << report[9];
    EXPECT_EQ(report[10], "Voir_2_1_chi00_epsminus := 0;");
    EXPECT_EQ(report[report.size() - 2], "CASE RESULT: VANISHING PROVED");
    EXPECT_EQ(report.back(), "");
}

// Recomputes the pivot hash of one block from its listed pivot rows and looks for the result in
// the certificate. This ties together the row order, the packing of a row into a key and the hash;
// the matrix and echelon hashes are compared with fixed values.
TEST(ProvingRun, WorkedExampleFingerprintsInFullMode) {
    const Outcome r = prove({"--m", "2", "--t", "1", "--mode", "full", "--full-certificate"});
    EXPECT_EQ(r.process.status, 0);
    // One pivot row per column, 12 in all. Their order matters, because the hash depends on it and
    // the certificate lists them in the same sequence.
    const char* rows[] = {"(0,0,0,1,3)", "(0,0,0,4,6)", "(0,0,0,4,3)", "(0,0,0,4,0)", "(0,0,0,4,9)", "(0,0,0,7,3)",
                          "(0,0,0,7,0)", "(0,0,0,1,9)", "(0,0,1,7,1)", "(0,0,0,1,6)", "(0,0,1,7,4)", "(0,0,1,4,1)"};
    std::uint64_t pivot_hash = 0x14650fb0739d0383ULL;
    std::string listed;
    for (const char* text : rows) {
        int tag, layer, e1, u, z;
        ASSERT_EQ(std::sscanf(text, "(%d,%d,%d,%d,%d)", &tag, &layer, &e1, &u, &z), 5);
        // Packs u from bit 0, z from bit 24, e1 from bit 48 and the tag from bit 53, so u and z
        // must stay below 2^24 and e1 below 32 or the fields would overlap. "(0,0,1,7,1)" becomes
        // 0x1000001000007. The layer is parsed but is not part of the key. The casts come before
        // the shifts because shifting an int that far is undefined.
        const std::uint64_t key = (std::uint64_t(tag) << 53) | (std::uint64_t(e1) << 48) | (std::uint64_t(z) << 24) | u;
        // Xor, then multiply, as in FNV-1a, but with a whole 64-bit key per step instead of a
        // byte. The product wraps modulo 2^64, which unsigned arithmetic guarantees.
        pivot_hash = (pivot_hash ^ key) * 0x100000001b3ULL;
        listed += std::string(listed.empty() ? "" : ",") + "\"" + text + "\"";
    }
    // Stops right after "seconds": because the time differs from run to run. The pivot rows that
    // follow it are searched for separately, starting from this match so that earlier blocks
    // cannot satisfy the check.
    const std::string expected =
        "{\"character_orbit\":\"00\",\"epsilon\":-1,\"proof\":\"full\",\"proved\":true,"
        "\"rank_data\":{\"columns\":12,\"rows\":74,\"rank\":12,\"nullity\":0,\"det_mod_p\":3,"
        "\"pivot_hash\":\"" +
        hex(pivot_hash) +
        "\",\"matrix_hash\":\"d99b62be8d7cd0a8\",\"echelon_hash\":\"44e2c4d276612f8\","
        "\"seconds\":";
    const auto at = r.certificate.find(expected);
    ASSERT_NE(at, std::string::npos) << r.certificate;
    EXPECT_NE(r.certificate.find("\"pivot_rows\":[" + listed + "]}}", at), std::string::npos);
}

// Runs with one worker give the reference certificates, and each larger count must reproduce them
// apart from the timings. Three shapes are covered: a case in auto mode, a case in full mode, and
// one large block on its own. With --full-certificate the pivot rows are compared too, so a
// different choice of pivots would show up.
TEST(ProvingRun, ResultsDoNotDependOnTheNumberOfWorkers) {
    const Outcome one = prove({"--m", "4", "--t", "1", "--jobs", "1"});
    EXPECT_EQ(one.process.status, 0);
    EXPECT_EQ(one.process.out, "(m,t)=(4,1): VANISHING PROVED\n");
    const Outcome full1 = prove({"--m", "3", "--t", "1", "--mode", "full", "--jobs", "1", "--full-certificate"});
    // A single block: every thread of the run works on its matrix.
    const std::vector<std::string> block{"--m",       "8", "--t",    "2",    "--orbit",           "12",
                                         "--epsilon", "1", "--mode", "full", "--full-certificate"};
    // Takes the arguments by value, so the shared block list stays unchanged between calls.
    auto with_jobs = [](std::vector<std::string> args, const char* jobs) {
        args.insert(args.end(), {"--jobs", jobs});
        return args;
    };
    const Outcome block1 = prove(with_jobs(block, "1"));
    EXPECT_EQ(block1.process.status, 0);
    // 15 and 64 exceed the 12 blocks of a (3,3) case, so there are also runs with more workers
    // than blocks.
    for (const char* jobs : {"2", "3", "7", "15", "64"}) {
        const Outcome other = prove({"--m", "4", "--t", "1", "--jobs", jobs});
        EXPECT_EQ(other.process.status, 0);
        EXPECT_EQ(without_seconds(other.certificate), without_seconds(one.certificate)) << jobs;
        const Outcome full = prove({"--m", "3", "--t", "1", "--mode", "full", "--jobs", jobs, "--full-certificate"});
        EXPECT_EQ(without_seconds(full.certificate), without_seconds(full1.certificate)) << jobs;
        EXPECT_EQ(without_seconds(prove(with_jobs(block, jobs)).certificate), without_seconds(block1.certificate))
            << jobs;
    }
}

TEST(ProvingRun, AutoModeFallsBackOnlyForDeficientBlocks) {
    const Outcome diagonal = prove({"--m", "3", "--t", "1", "--mode", "diagonal"});
    // Status 1 means the run finished without a proof; 0 is a proof, and 2 is used for refused or
    // failed runs.
    EXPECT_EQ(diagonal.process.status, 1);
    EXPECT_EQ(diagonal.process.out, "(m,t)=(3,1): NOT PROVED\n");
    EXPECT_NE(diagonal.certificate.find("\"t\":1,\"d1\":3,\"d2\":3,\"prime\":5,\"proved\":false,"), std::string::npos);
    EXPECT_NE(diagonal.report.find("CASE RESULT: NOT PROVED\n"), std::string::npos);
    EXPECT_NE(diagonal.report.find("UNRESOLVED"), std::string::npos);
    const std::regex deficient("m=3 t=1 chi=([0-9]{2}) eps=(-?1) DEFICIENT");
    std::vector<std::string> unproved;
    for (const auto& line : lines_of(diagonal.process.err)) {
        std::smatch mt;
        // Stored as orbit, slash, sign, for example "01/-1". The orbit always has two digits, so
        // the loop below recovers it with substr(0, 2) and the sign with substr(3).
        if (std::regex_match(line, mt, deficient)) unproved.push_back(mt[1].str() + "/" + mt[2].str());
    }
    // With no deficient block, the comparison with auto mode below would have nothing to check.
    ASSERT_FALSE(unproved.empty());

    const Outcome automatic = prove({"--m", "3", "--t", "1"});
    EXPECT_EQ(automatic.process.status, 0);
    EXPECT_NE(automatic.process.err.find("Diagonal test deficient in " + std::to_string(unproved.size()) +
                                         " block(s); building the exact full transformation.\n"),
              std::string::npos);
    std::size_t full_blocks = 0;
    // Moving one character past each hit keeps find from returning the same match again.
    for (std::size_t at = 0; (at = automatic.certificate.find("\"proof\":\"full\"", at)) != std::string::npos; ++at)
        ++full_blocks;
    EXPECT_EQ(full_blocks, unproved.size());
    // The matching count alone could hide a swap, so each block that failed the diagonal test must
    // itself carry a successful full proof.
    for (const std::string& block : unproved) {
        const std::string orbit = block.substr(0, 2), eps = block.substr(3);
        EXPECT_NE(automatic.certificate.find("\"character_orbit\":\"" + orbit + "\",\"epsilon\":" + eps +
                                             ",\"proof\":\"full\",\"proved\":true,\"rank_data\""),
                  std::string::npos)
            << block;
    }
    // The rerun prints no progress lines of its own.
    EXPECT_EQ(lines_of(automatic.process.err).size(), 1u + 12u + 1u);

    // A case in which the diagonal test settles every block must neither announce nor contain a
    // full proof.
    const Outcome settled = prove({"--m", "2", "--t", "1"});
    EXPECT_EQ(settled.process.err.find("Diagonal test deficient"), std::string::npos);
    EXPECT_EQ(settled.certificate.find("\"proof\":\"full\""), std::string::npos);
}

// The block counts agree with the shard counts per case: 1 for the unsplit (3,4), 6 for (2,5), 8
// for (6,2) and (1,8), and 9 for (1,9).
TEST(ProvingRun, EveryConfigurationProvesASmallCase) {
    const struct {
        std::vector<std::string> args;
        const char* verdict;
        std::size_t blocks;
    } cases[] = {
        {{"--degrees", "3", "4", "--mode", "full", "--m", "3", "--t", "3"}, "(m,t)=(3,3): VANISHING PROVED\n", 1},
        {{"--degrees", "2", "5", "--m", "3", "--t", "2"}, "(m,t)=(3,2): VANISHING PROVED\n", 6},
        {{"--degrees", "6", "2", "--m", "3", "--t", "3", "--prime", "7"}, "(m,t)=(3,3): VANISHING PROVED\n", 8},
        {{"--degrees", "1", "8", "--m", "3", "--t", "2"}, "(m,t)=(3,2): VANISHING PROVED\n", 8},
        {{"--degrees", "1", "9", "--m", "3", "--t", "3", "--jobs", "4"}, "(m,t)=(3,3): VANISHING PROVED\n", 9},
    };
    for (const auto& c : cases) {
        const Outcome r = prove(c.args);
        EXPECT_EQ(r.process.status, 0) << c.args[1] << c.args[2] << r.process.err;
        EXPECT_EQ(r.process.out, c.verdict);
        std::size_t blocks = 0;
        // Every block object carries this key once, so counting its occurrences counts the blocks.
        for (std::size_t at = 0; (at = r.certificate.find("\"character_orbit\":", at)) != std::string::npos; ++at)
            ++blocks;
        EXPECT_EQ(blocks, c.blocks) << c.args[1] << c.args[2];
    }
    // A pair without symmetry splitting is one block, written differently in each output: orbit
    // "all" with epsilon 0 in the certificate, block=all in the progress line, and chiall with
    // epsnone in the report.
    const Outcome unsplit = prove({"--degrees", "4", "3", "--mode", "full", "--m", "3", "--t", "3"});
    EXPECT_NE(unsplit.certificate.find("\"blocks\":[{\"character_orbit\":\"all\",\"epsilon\":0,\"proof\":\"full\","
                                       "\"proved\":true,\"rank_data\":{"),
              std::string::npos);
    EXPECT_NE(unsplit.process.err.find("m=3 t=3 block=all FULL-RANK\n"), std::string::npos);
    EXPECT_NE(unsplit.report.find("Voir_3_3_chiall_epsnone := 0;\n"), std::string::npos);
    // Blocks of (1,8) have a character but no sign, so the progress line carries no eps. The
    // header also differs from that of (3,3): the denominator shift is 1 instead of 0, and the
    // divisibility method is another one.
    const Outcome line = prove({"--degrees", "1", "8", "--m", "3", "--t", "2", "--orbit", "c0", "--mode", "full"});
    EXPECT_EQ(line.process.status, 0);
    EXPECT_EQ(line.process.err, "=== finite vanishing m=3 t=2 mod 5 ===\nm=3 t=2 chi=c0 FULL-RANK\n");
    EXPECT_NE(line.certificate.find("\"cyclic_denominator_shift\":1,\"divisibility\":\"separate-z-a-b\""),
              std::string::npos);
}

// The file name joins the prefix, degrees, m, t, prime, orbit and sign, with -1 written as
// epsminus. Comparing the full directory listing also shows that nothing is written under the
// default names.
TEST(ProvingRun, OneBlockAndShardNames) {
    ScratchDir dir;
    const auto r = run_process(
        OSTREL_BIN, {"--m", "3", "--t", "2", "--orbit", "01", "--epsilon", "-1", "--shard-prefix", "S"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(dir.entries(),
              (std::vector<std::string>{"S_d3_3_m3_t2_p5_chi01_epsminus.jsonl", "S_d3_3_m3_t2_p5_chi01_epsminus.txt"}));
    const std::string cert = read_file(dir / "S_d3_3_m3_t2_p5_chi01_epsminus.jsonl");
    EXPECT_NE(cert.find("\"blocks\":[{\"character_orbit\":\"01\",\"epsilon\":-1,"), std::string::npos);
    EXPECT_EQ(cert.find("\"character_orbit\":\"02\""), std::string::npos);
}

// On Linux, /dev/full can be opened but every write to it fails for lack of space, so the error
// arises only after opening has succeeded. No verdict may then reach standard output. The message
// is searched for rather than compared whole, because progress lines may come before it.
TEST(ProvingRun, FailuresAfterTheFilesAreOpen) {
    for (const auto& [flag, message] :
         {std::pair<std::string, std::string>{"--certificate", "certificate"}, {"--report", "report"}}) {
        ScratchDir dir;
        const auto r = run_process(OSTREL_BIN, {"--m", "1", "--t", "1", flag, "/dev/full"}, dir.path());
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("ERROR: cannot write " + message + " file: /dev/full\n"), std::string::npos) << r.err;
    }
}

// A run that is refused leaves the files at its output paths as they were:
// every rule is checked, and both files are opened, compared and locked,
// before either is truncated.
TEST(ProvingRun, RefusedRunsLeaveTheFilesAtTheirPathsAsTheyWere) {
    // Each case adds its arguments to a base command that already names c.jsonl and r.txt. A
    // repeated option overrides the earlier one, which is why the expected messages name the later
    // path.
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"--orbit", "99", "--epsilon", "1"}, "ERROR: requested symmetry orbit does not exist\n"},
        {{"--jobs", "99999999"}, "ERROR: jobs must be at most 1024\n"},
        {{"--report", "no/such/dir/r.txt"}, "ERROR: cannot open report file: no/such/dir/r.txt\n"},
        {{"--certificate", "no/such/dir/c.jsonl"}, "ERROR: cannot open certificate file: no/such/dir/c.jsonl\n"},
        // Standard output and error are regular files here, as with "> file".
        {{"--certificate", "/dev/stdout"}, "ERROR: certificate and standard output name the same file: /dev/stdout\n"},
        {{"--certificate", "/proc/self/fd/1"},
         "ERROR: certificate and standard output name the same file: /proc/self/fd/1\n"},
        {{"--report", "/dev/stdout"}, "ERROR: report and standard output name the same file: /dev/stdout\n"},
        {{"--certificate", "/dev/stderr"}, "ERROR: certificate and standard error name the same file: /dev/stderr\n"},
        {{"--report", "/proc/self/fd/2"}, "ERROR: report and standard error name the same file: /proc/self/fd/2\n"},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        fvtest::write_file(dir / "c.jsonl", "old certificate\n");
        fvtest::write_file(dir / "r.txt", "old report\n");
        std::vector<std::string> args{"--m", "2", "--t", "1", "--certificate", "c.jsonl", "--report", "r.txt"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto r = run_process(OSTREL_BIN, args, dir.path());
        EXPECT_EQ(r.status, 2) << c.err;
        EXPECT_EQ(r.out, "") << c.err;
        // Compared whole, so a refused run may not print even the case heading before its error.
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(read_file(dir / "c.jsonl"), "old certificate\n") << c.err;
        EXPECT_EQ(read_file(dir / "r.txt"), "old report\n") << c.err;
        // Where only one of the two paths was bad, the other file must survive, and no new file
        // may be left behind.
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"c.jsonl", "r.txt"})) << c.err;
    }
}

// A second run on an output file that a run holds is refused, naming the file.
TEST(ProvingRun, AnOutputFileInUseIsRefused) {
    for (const std::string held : {"c.jsonl", "r.txt"}) {
        ScratchDir dir;
        fvtest::write_file(dir / held, "being written\n");
        // Opened without O_TRUNC, so the old text remains for the later check. O_CLOEXEC closes
        // the descriptor when the child starts ostrel; an inherited copy would keep the lock alive
        // after the close below.
        const int fd = open((dir / held).c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // LOCK_NB makes the test fail at once instead of waiting if the lock cannot be had.
        ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
        const auto r = run_process(
            OSTREL_BIN, {"--m", "2", "--t", "1", "--certificate", "c.jsonl", "--report", "r.txt"}, dir.path());
        // This is the last descriptor for the opened file, so closing it releases the lock.
        close(fd);
        const std::string what = held == "c.jsonl" ? "certificate" : "report";
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "ERROR: " + what + " file is in use by another run: " + held + "\n");
        EXPECT_EQ(read_file(dir / held), "being written\n");
        EXPECT_EQ(dir.entries(), std::vector<std::string>{held});  // the other file, created by the run, is gone
        // Once the lock is released the run goes ahead.
        EXPECT_EQ(run_process(OSTREL_BIN, {"--m", "2", "--t", "1", "--certificate", "c.jsonl", "--report", "r.txt"},
                              dir.path())
                      .status,
                  0);
    }
}

TEST(ProvingRun, SummaryLines) {
    ScratchDir dir;
    // --all on (1,9) proves two cases but writes no summary: summaries belong to the (3,3) profiles.
    const auto r = run_process(OSTREL_BIN, {"--all", "--degrees", "1", "9", "--jobs", "4"}, dir.path());
    EXPECT_EQ(r.status, 0);
    // An exact match, so any additional summary line would fail here. The verdicts must come in
    // order of m even with four workers.
    EXPECT_EQ(r.out, "(m,t)=(3,3): VANISHING PROVED\n(m,t)=(4,3): VANISHING PROVED\n");
}

}  // namespace
