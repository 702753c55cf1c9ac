// Certificates written by the real solver, run shard by shard exactly as its
// listing prints them, judged by pellior.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include "support/process.hpp"
#include "verifier/strict_line.hpp"

namespace {

using fvtest::lines_of;
using fvtest::read_file;
using fvtest::run_process;
using fvtest::ScratchDir;
using fvtest::write_file;

// Splits at white space, so a listed argument that held a blank would fall apart. operator>> skips
// runs of blanks, hence no empty words come back and an empty line gives an empty vector.
std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string s; in >> s;) w.push_back(s);
    return w;
}

// Runs every shard line that ostrel lists for the listing arguments, the
// program word replaced by the solver's path and the prefix by dir/S; returns
// the certificate paths in listing order.
std::vector<std::string> run_shards(const ScratchDir& dir, std::vector<std::string> listing) {
    listing.push_back("--list-shards");
    const auto listed = run_process(OSTREL_BIN, listing, dir.path());
    // An ASSERT macro returns without a value and cannot stand in a function that returns one, so
    // a failure here is recorded and the loop goes on with whatever was printed.
    EXPECT_EQ(listed.status, 0);
    std::vector<std::string> certificates;
    for (const std::string& line : lines_of(listed.out)) {
        std::vector<std::string> args = words(line);
        // at(0) throws on a line without words, where args[0] would be undefined behaviour; by
        // default googletest reports the exception as a failure of the test.
        EXPECT_EQ(args.at(0), "ostrel");
        args.erase(args.begin());
        std::string base = (dir / "S").string();
        for (std::string& a : args)
            if (a == "SHARD") a = base;
        const auto run = run_process(OSTREL_BIN, args, dir.path());
        EXPECT_EQ(run.status, 0) << line << "\n" << run.err;
        // The derived names of the shard.
        std::string name = "S";
        // The expected file name is rebuilt from the arguments alone, degrees first: "--degrees 1
        // 9" adds "_d1_9", and a line without the flag adds nothing.
        for (std::size_t i = 0; i + 1 < args.size(); ++i) {
            if (args[i] == "--degrees") name += "_d" + args[i + 1] + "_" + args[i + 2];
        }
        // Gives the word after the first occurrence of the flag, or an empty string when the flag
        // is absent. The test on --orbit below needs this to leave the character part out of an
        // unsplit shard's name.
        const auto value = [&](const std::string& flag) {
            for (std::size_t i = 0; i + 1 < args.size(); ++i)
                if (args[i] == flag) return args[i + 1];
            return std::string();
        };
        // With degrees 1 9, m=3, t=3, prime 5, orbit c2 and an epsilon other than 1, the name
        // becomes S_d1_9_m3_t3_p5_chic2_epsminus. A missing --epsilon counts as minus too.
        name += "_m" + value("--m") + "_t" + value("--t") + "_p" + value("--prime");
        if (!value("--orbit").empty())
            name += "_chi" + value("--orbit") + "_eps" + (value("--epsilon") == "1" ? "plus" : "minus");
        // The path handed to the verifier is the rebuilt one, so a change in the solver's naming
        // shows up here first, before any verdict is compared.
        EXPECT_TRUE(std::filesystem::exists(dir / (name + ".jsonl"))) << name;
        EXPECT_TRUE(std::filesystem::exists(dir / (name + ".txt"))) << name;
        certificates.push_back((dir / (name + ".jsonl")).string());
    }
    return certificates;
}

// The first two elements must be the degrees, because "--degrees" is put right before them;
// options such as --strict and then the files follow. The result is returned unjudged, so callers
// can expect any exit status.
fvtest::ProcessResult verify(const std::vector<std::string>& degrees_and_files, const ScratchDir& dir) {
    std::vector<std::string> args{"--degrees"};
    args.insert(args.end(), degrees_and_files.begin(), degrees_and_files.end());
    return run_process(PELLIOR_BIN, args, dir.path());
}

// Taking the head by value keeps the caller's list unchanged, so one certs vector serves every
// block of a test, and nested calls simply concatenate.
std::vector<std::string> with(std::vector<std::string> head, const std::vector<std::string>& files) {
    head.insert(head.end(), files.begin(), files.end());
    return head;
}

TEST(EndToEnd, DegreeOneShardsRunAsListedAndVerify) {
    ScratchDir dir;
    const std::vector<std::string> certs = run_shards(dir, {"--all", "--degrees", "9", "1"});
    // Eighteen is two cases, m=3 and m=4 at t=3, times the nine characters c0 to c8. The ASSERT
    // also guards the uses of certs[0] and of index 13 further down.
    ASSERT_EQ(certs.size(), 18u);
    const std::string verified =
        "CERTIFICATE SET VERIFIED: 18 required full-rank block(s), deterministic fingerprints present.\n";
    {
        const auto r = verify(with({"1", "9"}, certs), dir);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, verified);
        EXPECT_EQ(r.err, "");
    }
    {  // read strictly: the solver's lines are of the strict layout
        const auto r = verify(with({"1", "9", "--strict"}, certs), dir);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, verified);
        EXPECT_EQ(r.err, "");
    }
    {  // the same files twice
        // Thirty-six files still count as 18, because an identical repeat falls on a block already
        // recorded. The degrees are also given in the other order here.
        const auto r = verify(with(with({"9", "1"}, certs), certs), dir);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, verified);
    }
    {  // one shard missing
        std::vector<std::string> fewer = certs;
        // Nine m=3 shards fill indices 0 to 8, so index 13 is 9 + 4, character c4 of m=4. This
        // holds only while run_shards keeps the listing order.
        fewer.erase(fewer.begin() + 13);  // the 14th line: m=4, character c4
        const auto r = verify(with({"1", "9"}, fewer), dir);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "CERTIFICATE SET INCOMPLETE: 1 missing block(s)\n  m=4 t=3 orbit=c4 epsilon=0\n");
    }
    {  // one block again at another prime stands beside the first
        // The count stays 18 because it counts required blocks and not records, and records at
        // primes 5 and 11 are not compared with each other. No --epsilon is given, which is why
        // the file name ends in epsminus.
        const auto again = run_process(OSTREL_BIN,
                                       {"--degrees", "1", "9", "--m", "3", "--t", "3", "--prime", "11", "--mode",
                                        "full", "--orbit", "c2", "--shard-prefix", (dir / "P").string()},
                                       dir.path());
        ASSERT_EQ(again.status, 0);
        const auto r =
            verify(with({"1", "9"}, with(certs, {(dir / "P_d1_9_m3_t3_p11_chic2_epsminus.jsonl").string()})), dir);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, verified);
    }
    {  // a copy whose matrix fingerprint differs
        // "abc" is a valid lower-case hexadecimal fingerprint, so the copy passes the format check
        // and fails only in the comparison with the first record.
        std::string text = read_file(certs[0]);
        text = std::regex_replace(text, std::regex("\"matrix_hash\":\"[0-9a-f]+\""), "\"matrix_hash\":\"abc\"");
        write_file(dir / "changed.jsonl", text);
        const auto r = verify(with({"1", "9"}, with(certs, {(dir / "changed.jsonl").string()})), dir);
        EXPECT_EQ(r.status, 2);
        // Under the error line: where the second record is, and where the first one was.
        const std::vector<std::string> err = lines_of(r.err);
        ASSERT_EQ(err.size(), 2u) << r.err;
        EXPECT_EQ(err[0], "ERROR: conflicting duplicate shard fingerprint");
        // Only the start and the end of the line are compared; the character number and the
        // epsilon between them are left open.
        EXPECT_EQ(err[1].rfind("  in " + (dir / "changed.jsonl").string() + " line 2, case m=3 t=3, block orbit=c", 0),
                  0u)
            << err[1];
        const std::string first = ": at prime 5 it differs from the record in " + certs[0] + " line 2";
        // The min keeps the offset from wrapping round when the message is shorter than expected:
        // the whole line is then compared and shown, where substr would otherwise throw.
        EXPECT_EQ(err[1].substr(err[1].size() - std::min(err[1].size(), first.size())), first) << err[1];
    }
    {  // without its run header, and with a header of another model
        const std::vector<std::string> lines = lines_of(read_file(certs[0]));
        ASSERT_EQ(lines.size(), 2u);
        write_file(dir / "headless.jsonl", lines[1] + "\n");
        auto r = verify({"1", "9", (dir / "headless.jsonl").string()}, dir);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "ERROR: degree-one certificate lacks an audited run header\n  in " +
                             (dir / "headless.jsonl").string() +
                             ": no line of the file is the run header of the audited model\n");
        write_file(dir / "shift0.jsonl", std::regex_replace(lines[0], std::regex("\"cyclic_denominator_shift\":1"),
                                                            "\"cyclic_denominator_shift\":0") +
                                             "\n" + lines[1] + "\n");
        r = verify({"1", "9", (dir / "shift0.jsonl").string()}, dir);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "ERROR: degree-one run header does not identify the audited model\n  in " +
                             (dir / "shift0.jsonl").string() + " line 1\n");
    }
    {  // case lines of another pair
        const auto r = verify(with({"3", "4"}, certs), dir);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "ERROR: degree mismatch in certificate\n  in " + certs[0] + " line 2\n");
    }
}

// Every line that any edition of the solver writes, in every mode, with and
// without the pivot-row lists, passes the strict reading of pellior --strict.
TEST(EndToEnd, EveryLineTheSolversWritePassesTheStrictReading) {
    struct Run {
        const char* program;
        std::vector<std::string> args;
    };
    // The rows differ in solver build, pair, mode and pivot-row lists, since each of these can
    // change the keys or values on a line. 2147483647 is also the largest modulus the verifier
    // accepts.
    const std::vector<Run> runs = {
        {OSTREL_BIN, {"--m", "3", "--t", "1"}},
        {OSTREL_BIN, {"--m", "3", "--t", "1", "--mode", "diagonal", "--full-certificate"}},
        {OSTREL_BIN, {"--m", "4", "--t", "1", "--mode", "full", "--full-certificate"}},
        {OSTREL_BIN, {"--degrees", "3", "4", "--m", "2", "--t", "1", "--mode", "full"}},
        {OSTREL_BIN, {"--degrees", "1", "8", "--m", "3", "--t", "2", "--mode", "full", "--prime", "2147483647"}},
        {OSTREL_BIN, {"--degrees", "2", "6", "--m", "3", "--t", "3", "--mode", "full"}},  // a deficient block
        {OSTREL_2_0_BIN, {"--degrees", "2", "5", "--m", "3", "--t", "2", "--mode", "full", "--full-certificate"}},
        {OSTREL_2_3_NAMING_BIN, {"--m", "2", "--t", "1", "--profile", "qvx38"}},
    };
    for (const Run& run : runs) {
        // Each run writes the same default file name, so a fresh directory keeps one run's
        // certificate from standing in for the next.
        ScratchDir dir;
        const auto r = run_process(run.program, run.args, dir.path());
        // Status 1 is let through because the list includes a run with a deficient block, whose
        // lines must pass the strict reading as well.
        ASSERT_LE(r.status, 1) << r.err;
        const std::vector<std::string> lines = lines_of(read_file(dir / "finite_vanishing_certificate.jsonl"));
        ASSERT_EQ(lines.size(), 2u);
        // The line checker is called directly, as these single runs do not form a complete set
        // that pellior could verify.
        for (const std::string& line : lines) EXPECT_NO_THROW(check_strict_line(line)) << line.substr(0, 200);
    }
}

TEST(EndToEnd, UnsplitShardAndUnexpectedBlocks) {
    ScratchDir dir;
    const std::vector<std::string> certs = run_shards(dir, {"--all", "--degrees", "3", "4", "--mode", "full"});
    // This pair requires a single block, so the listing has one line and no character part is
    // expected in the file name.
    ASSERT_EQ(certs.size(), 1u);
    auto r = verify(with({"3", "4"}, certs), dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "CERTIFICATE SET VERIFIED: 1 required full-rank block(s), deterministic fingerprints present.\n");
    // A block outside the range is an error even when the required one is missing too.
    const auto extra = run_process(OSTREL_BIN,
                                   {"--degrees", "3", "4", "--m", "2", "--t", "3", "--mode", "full", "--certificate",
                                    "extra.jsonl", "--report", "extra.txt"},
                                   dir.path());
    // The solver must succeed here, so that the refusal below concerns the case (2,3) and not a
    // failed proof. The required block (3,3) is absent as well, yet the status is 2 and not 1.
    ASSERT_EQ(extra.status, 0);
    r = verify({"3", "4", (dir / "extra.jsonl").string()}, dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "ERROR: unexpected case/block in certificate set\n  in " + (dir / "extra.jsonl").string() +
                         " line 2, case m=2 t=3, block orbit=all epsilon=0: the profile does not require this block "
                         "of the pair (3,4)\n");
}

TEST(EndToEnd, DiagonalProofsAreNotAcceptedByTheVerifier) {
    ScratchDir dir;
    // Case (2,1) belongs to the baseline set of the pair (3,3), so the kind of proof is the only
    // reason left for the refusal.
    const auto run = run_process(OSTREL_BIN, {"--m", "2", "--t", "1"}, dir.path());
    ASSERT_EQ(run.status, 0);
    const auto r = verify({"3", "3", (dir / "finite_vanishing_certificate.jsonl").string()}, dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "ERROR: aggregator accepts only exact full-mode blocks\n  in " +
                         (dir / "finite_vanishing_certificate.jsonl").string() +
                         " line 2, case m=2 t=1, block orbit=00 epsilon=-1: its proof is \"diagonal-triangular\"; the "
                         "set must come from ostrel --mode full\n");
}

}  // namespace
