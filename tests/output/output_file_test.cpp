/*
 * Checks how the certificate and report files are named, told apart, opened, locked and removed,
 * using real files in a scratch directory. The order that matters is to open both files, take
 * their locks and only then truncate, so that a failed or refused start leaves earlier results as
 * they were and removes what it created itself. Error texts are compared in full; error_of gives
 * "no error" when nothing is thrown.
 */
#include "output/output_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "model/curve_config.hpp"
#include "support/arith.hpp"
#include "support/process.hpp"

namespace {

namespace fs = std::filesystem;

// The degrees in a name come from the config and not from the options, whose degrees are left at
// their defaults while the first names show d3_4. Setting an orbit and a sign adds the block: 12
// with -1 gives _chi12_epsminus.
TEST(ShardOutputNames, NameThePairTheCaseThePrimeAndTheBlock) {
    fv::Options o;
    o.shard_prefix = "out/s";
    o.m = 7;
    o.t = 2;
    o.prime = 11;
    const fvtest::ModulusGuard prime(o.prime);
    const fv::OutputNames whole = fv::shard_output_names(o, fv::curve_config(3, 4));
    EXPECT_EQ(whole.certificate, "out/s_d3_4_m7_t2_p11.jsonl");
    EXPECT_EQ(whole.report, "out/s_d3_4_m7_t2_p11.txt");
    o.orbit = "12";
    o.epsilon = -1;
    EXPECT_EQ(fv::shard_output_names(o, fv::curve_config(3, 3)).certificate,
              "out/s_d3_3_m7_t2_p11_chi12_epsminus.jsonl");
    o.epsilon = 1;
    EXPECT_EQ(fv::shard_output_names(o, fv::curve_config(3, 3)).report, "out/s_d3_3_m7_t2_p11_chi12_epsplus.txt");
}

TEST(DistinctOutputs, EveryNameOfOneFileIsRefused) {
    fvtest::ScratchDir dir;
    const std::string a = dir / "a", b = dir / "b";
    // The file has to exist before the hard link is made. A symbolic link has no such need, which
    // is why to_later can point at a missing file.
    fvtest::write_file(a, "kept");
    fs::create_symlink(a, dir / "to_a");
    fs::create_hard_link(a, dir / "hard_a");
    fs::create_symlink(dir / "later", dir / "to_later");  // target not there yet
    const std::string refused = "certificate and report name the same file: ";
    const struct {
        std::string certificate, report;
    } same[] = {{a, a},
                {a, dir / "to_a"},
                {dir / "hard_a", a},
                {dir / "to_later", dir / "later"},
                {a, (dir / "sub/../a").string()}};
    // The pairs above are only strings so far; sub must exist by the time they are checked, for
    // sub/../a to lead to a.
    fs::create_directory(dir / "sub");
    // The message repeats the certificate name as it was given, so the third pair reports hard_a
    // and not a.
    for (const auto& c : same)
        EXPECT_EQ(fvtest::error_of([&] { fv::require_distinct_outputs(c.certificate, c.report); }),
                  refused + c.certificate);
    // b is never created: a missing report is fine as long as it cannot be the same file.
    EXPECT_EQ(fvtest::error_of([&] { fv::require_distinct_outputs(a, b); }), "no error");
    EXPECT_EQ(fvtest::read_file(a), "kept");
}

TEST(OutputFile, TruncatesAppendsWholePiecesAndNamesItsErrors) {
    fvtest::ScratchDir dir;
    const std::string name = dir / "c.jsonl";
    fvtest::write_file(name, "old content");
    {
        fv::OutputFile file(name, "certificate");
        EXPECT_EQ(fvtest::read_file(name), "old content");  // opening alone truncates nothing
        file.truncate();
        file.append("one\n");
        file.append("two\n");
        // Read while the file is still open, so an append may not sit in a buffer until the file
        // is closed.
        EXPECT_EQ(fvtest::read_file(name), "one\ntwo\n");
    }
    const std::string missing = dir / "no/such/dir/r.txt";
    EXPECT_EQ(fvtest::error_of([&] { fv::OutputFile file(missing, "report"); }), "cannot open report file: " + missing);
}

TEST(OutputFile, SameFileComparesTheFilesNotTheirNames) {
    fvtest::ScratchDir dir;
    fvtest::write_file(dir / "a", "kept");
    fs::create_hard_link(dir / "a", dir / "hard_a");
    // a and hard have one file open twice under different names. That works because opening alone
    // does not claim the file; locking is a separate step.
    const fv::OutputFile a(dir / "a", "certificate"), hard(dir / "hard_a", "report"), b(dir / "b", "report");
    EXPECT_TRUE(a.same_file(hard));
    EXPECT_FALSE(a.same_file(b));
    // Opening creates a missing file; discarding removes only what opening created.
    fv::OutputFile created(dir / "new", "report");
    EXPECT_TRUE(fs::exists(dir / "new"));
    created.discard();
    EXPECT_FALSE(fs::exists(dir / "new"));
    fv::OutputFile existing(dir / "a", "report");
    existing.discard();
    EXPECT_EQ(fvtest::read_file(dir / "a"), "kept");
}

TEST(OpenOutputs, TruncatesBothOnlyOnceTheyAreTwoFiles) {
    fvtest::ScratchDir dir;
    const std::string c = dir / "c.jsonl", r = dir / "r.txt";
    fvtest::write_file(c, "old certificate");
    {
        // The inner scope closes the pair before the same certificate is opened again below, since
        // an open pair holds its locks.
        fv::OutputFiles files = fv::open_outputs(c, r);
        EXPECT_EQ(fvtest::read_file(c), "");
        files.certificate.append("line\n");
        files.report.append("section\n");
    }
    EXPECT_EQ(fvtest::read_file(c), "line\n");
    EXPECT_EQ(fvtest::read_file(r), "section\n");
    // A report that cannot be opened: the certificate, opened first, is left as it was.
    const std::string missing = dir / "no/such/dir/r.txt";
    EXPECT_EQ(fvtest::error_of([&] { fv::open_outputs(c, missing); }), "cannot open report file: " + missing);
    // Keeping this line shows that the certificate is not truncated before the report has been
    // opened.
    EXPECT_EQ(fvtest::read_file(c), "line\n");
    // ... and one this call created is removed again.
    const std::string fresh = dir / "fresh.jsonl";
    EXPECT_EQ(fvtest::error_of([&] { fv::open_outputs(fresh, missing); }), "cannot open report file: " + missing);
    EXPECT_FALSE(fs::exists(fresh));
}

TEST(OpenOutputs, LockEachFileWhileOpen) {
    fvtest::ScratchDir dir;
    const std::string c = dir / "c.jsonl", r = dir / "r.txt", c2 = dir / "c2.jsonl", r2 = dir / "r2.txt";
    // Stays open to the end of the test, and its locks with it. The competing calls come from the
    // same process, so the lock has to belong to the open file: one held per process would let
    // them through.
    fv::OutputFiles first = fv::open_outputs(c, r);
    first.certificate.append("first\n");
    EXPECT_EQ(fvtest::error_of([&] { fv::open_outputs(c, r2); }), "certificate file is in use by another run: " + c);
    EXPECT_EQ(fvtest::error_of([&] { fv::open_outputs(c2, r); }), "report file is in use by another run: " + r);
    // The refused call on c stopped before truncating it. Neither refused call may leave behind
    // the new file it was given.
    EXPECT_EQ(fvtest::read_file(c), "first\n");
    EXPECT_FALSE(fs::exists(r2));
    EXPECT_FALSE(fs::exists(c2));
    // Devices take no lock: two runs may both write to /dev/null.
    fv::OutputFile null_a("/dev/null", "certificate"), null_b("/dev/null", "report");
    EXPECT_TRUE(null_a.lock());
    EXPECT_TRUE(null_b.lock());
}

}  // namespace
