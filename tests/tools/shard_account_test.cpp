// The account of a sharded run as shard-sizes reads and writes it: JSON
// text a parser accepts, the one duration format, the cluster's accounting
// and kill texts, the solver's memory error as the solver prints it, the
// summary, table and plot of a work directory, and the time left measured
// against a recorded run.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cluster_accounting.hpp"
#include "duration_text.hpp"
#include "json_text.hpp"
#include "run_record.hpp"
#include "sha256.hpp"
#include "shard_account.hpp"
#include "support/process.hpp"
#include "time_left.hpp"
#include "version.hpp"

namespace {

namespace fs = std::filesystem;
using fvtest::read_file;
using fvtest::run_process;
using fvtest::ScratchDir;
using fvtest::write_file;

// The newline that ends the last line adds no empty entry: "a\nb\n" gives two lines, and an empty
// text gives none.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

TEST(JsonText, EveryControlCharacterIsEscapedAndUtf8Kept) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "\"plain\""},
        {"a\tb", "\"a\\tb\""},
        {"quote \" and \\ back", "\"quote \\\" and \\\\ back\""},
        {std::string("nul\0x", 5), "\"nul\\u0000x\""},
        {"\x01\x1f\x7f\n\r\b\f", "\"\\u0001\\u001f\\u007f\\n\\r\\b\\f\""},
        {"caf\xc3\xa9 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xf0\x9f\x98\x80\""},
        {"latin1 \xe9!", "\"latin1 \\ufffd!\""},
        {"cut \xe2\x82", "\"cut \\ufffd\\ufffd\""},
        {"overlong \xc0\xaf", "\"overlong \\ufffd\\ufffd\""},
        {"surrogate \xed\xa0\x80", "\"surrogate \\ufffd\\ufffd\\ufffd\""},
    };
    for (const auto& [text, json] : cases) EXPECT_EQ(json, fvexport::json_string(text)) << text;
    // The second argument is the most decimals written; trailing zeros and a bare point are
    // dropped.
    EXPECT_EQ("7", fvexport::json_number(7.0, 4));
    EXPECT_EQ("6.5", fvexport::json_number(6.50, 4));
    EXPECT_EQ("0.0042", fvexport::json_number(0.0042, 4));
    // Rounded to four decimals this is zero, and it must not come out as "-0".
    EXPECT_EQ("0", fvexport::json_number(-0.00001, 4));
    // JSON has no NaN, so a value that is not a number becomes null.
    EXPECT_EQ("null", fvexport::json_number(NAN, 4));
}

// Known digests: the empty text, "abc", two blocks' worth, and lengths at
// the padding's edges (55, 56 and 64 bytes), a file read in many pieces.
TEST(Sha256, KnownDigests) {
    EXPECT_EQ("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", fvexport::sha256_hex(""));
    EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", fvexport::sha256_hex("abc"));
    EXPECT_EQ("248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1",
              fvexport::sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"));
    // 55 bytes are the most that fit one 64-byte block with their padding: 55 + 1 marker byte + 8
    // length bytes = 64.
    EXPECT_EQ("9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318",
              fvexport::sha256_hex(std::string(55, 'a')));
    // One byte more and the length no longer fits, so the padding runs into a second block.
    EXPECT_EQ("b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a",
              fvexport::sha256_hex(std::string(56, 'a')));
    // The data fills its block exactly, which leaves a second block made of padding alone.
    EXPECT_EQ("ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb",
              fvexport::sha256_hex(std::string(64, 'a')));
    ScratchDir dir;
    // 1000000 is 15625 * 64, so the file too ends exactly on a block edge.
    write_file(dir.path() / "million", std::string(1000000, 'a'));
    EXPECT_EQ("cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0",
              fvexport::sha256_file(dir.path() / "million"));
    // A file that cannot be opened must throw; the digest of empty text would pass for a real one.
    EXPECT_THROW(fvexport::sha256_file(dir.path() / "none"), std::runtime_error);
}

// Pins the whole record as text, so a change of key order, spacing or null handling shows up here.
TEST(RunRecord, TheFactsOfARunAndTheDigestsOfItsFiles) {
    ScratchDir dir;
    // The files are made out of name order, while the record must list a.txt before b.jsonl. Their
    // contents are the empty text and "abc", whose digests the test above knows.
    write_file(dir.path() / "b.jsonl", "abc");
    write_file(dir.path() / "a.txt", "");
    // The .json file must stay out of the judged list, which takes up the .jsonl and the .txt file
    // here.
    write_file(dir.path() / "c.json", "not judged");
    fvexport::RunRecord r;
    // The tab shows that command-line words pass through the JSON escaping.
    r.command_line = {"prove-sharded", "--workdir", "a\tb"};
    r.solver_version = "ostrel 9.9";
    // The half second is dropped, not rounded up, in the printed time: 04:23:47Z, and 61 seconds
    // later 04:24:48Z.
    r.started = 1797827027.5;
    r.ended = r.started + 61;
    r.verdict_status = 0;
    r.verdict_line = "CERTIFICATE SET VERIFIED: 1 required full-rank block(s)";
    r.judged = fvexport::certificates_and_reports(dir.path());
    // The empty git commit and the empty cpu name, given in the last two arguments, must come out
    // as null and not as "".
    EXPECT_EQ(
        std::string("{\n  \"suite_version\": \"") + FV_PROJECT_VERSION +
            "\",\n"
            "  \"solver\": \"ostrel 9.9\",\n"
            "  \"git_commit\": null,\n"
            "  \"compiler\": \"GNU 12\", \"flags\": \"-O2\", \"build_type\": \"Release\",\n"
            "  \"host\": \"n1\", \"cpu\": null, \"cores\": 4,\n"
            "  \"command_line\": [\"prove-sharded\", \"--workdir\", \"a\\tb\"],\n"
            "  \"started\": \"2026-12-21T04:23:47Z\", \"ended\": \"2026-12-21T04:24:48Z\",\n"
            "  \"verdict\": {\"status\": 0, \"line\": \"CERTIFICATE SET VERIFIED: 1 required full-rank block(s)\"},\n"
            "  \"judged\": [\n"
            "    {\"file\": \"a.txt\", \"sha256\": \"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\"},\n"
            "    {\"file\": \"b.jsonl\", \"sha256\": \"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\"}\n"
            "  ]\n}\n",
        fvexport::run_record_json(r, {"GNU 12", "-O2", "Release", ""}, {"n1", "", 4}));
}

// Seconds are rounded before they are split, so 59.6 becomes 60 and then "1m00s", not "60s".
// Negative and infinite values give "0s", and hours run on past a day: 360000 s is "100h00m00s".
TEST(DurationText, OneFormatFromSecondsToHours) {
    // clang-format off
    const std::pair<double, const char*> cases[] = {
        {0, "0s"},        {0.4, "0s"},         {-3, "0s"},         {12, "12s"},
        {59.4, "59s"},    {59.6, "1m00s"},     {185, "3m05s"},     {3599, "59m59s"},
        {3600, "1h00m00s"}, {3725, "1h02m05s"}, {360000, "100h00m00s"}, {INFINITY, "0s"},
    };
    // clang-format on
    for (const auto& [seconds, text] : cases) EXPECT_EQ(text, fvexport::duration_text(seconds)) << seconds;
}

TEST(ClusterAccounting, TimesAndSizesAsTheAccountingWritesThem) {
    // With two parts the first is minutes, so this is 0 * 60 + 6.5.
    EXPECT_DOUBLE_EQ(6.5, *fvexport::accounting_seconds("00:06.500"));
    EXPECT_DOUBLE_EQ(3723, *fvexport::accounting_seconds("01:02:03"));
    // The part before the dash counts days: 2 * 86400 + 3600 + 60 + 1 = 176461.
    EXPECT_DOUBLE_EQ(176461, *fvexport::accounting_seconds("2-01:01:01"));
    // A bare number without a colon is refused as well, since its unit would be open; so are a
    // fourth part and a negative one.
    for (const char* bad : {"", "6.5", "a:b", "1:2:3:4", "-1:00"})
        EXPECT_FALSE(fvexport::accounting_seconds(bad)) << bad;
    EXPECT_DOUBLE_EQ(2048, *fvexport::accounting_kilobytes("2048K"));
    // The units step by 1024, so 1.5M is 1536 kilobytes.
    EXPECT_DOUBLE_EQ(1536, *fvexport::accounting_kilobytes("1.5M"));
    EXPECT_DOUBLE_EQ(3 * 1048576.0, *fvexport::accounting_kilobytes("3G"));
    // Without a suffix the number is bytes: 1048576 / 1024 = 1024.
    EXPECT_DOUBLE_EQ(1024, *fvexport::accounting_kilobytes("1048576"));
    for (const char* bad : {"", "K", "12Q", "-5K"}) EXPECT_FALSE(fvexport::accounting_kilobytes(bad)) << bad;
}

// The task's own line gives its wall time and node, its batch step the CPU
// time and peak memory; other tasks and steps are ignored.
TEST(ClusterAccounting, FiguresOfOneArrayTask) {
    // The fields are the task or step, wall seconds, CPU time, peak memory and node. The task
    // lines leave the memory empty, which is why the batch step is needed.
    const std::vector<std::string> table = {
        "41_3|12|00:11.250||node2",        "41_3.batch|12|00:11.250|3072K|node2", "41_3.extern|12|00:00:00|900K|node2",
        "41_13|99|01:00:00||node9",        "41_13.batch|99|01:00:00|9G|node9",    "41_14|1|00:00.100||node9",
        "41_14.batch|1|00:00.100|0|node9",
    };
    // A peak of 0 means none was recorded, so rss_kb stays empty and does not claim zero memory.
    EXPECT_EQ("wall=1 cpu=0.10 rss_kb= host=node9 attempts=1", *fvexport::accounting_figures(table, "41_14", "1"));
    EXPECT_EQ("wall=12 cpu=11.25 rss_kb=3072 host=node2 attempts=2", *fvexport::accounting_figures(table, "41_3", "2"));
    // 9G is 9 * 1048576 = 9437184 kilobytes. The attempts come from the caller and are copied even
    // when empty.
    EXPECT_EQ("wall=99 cpu=3600.00 rss_kb=9437184 host=node9 attempts=",
              *fvexport::accounting_figures(table, "41_13", ""));
    // 41_1 is a prefix of 41_13 and 41_14, so the identifiers have to match whole. An absent task
    // gives no figures at all.
    EXPECT_FALSE(fvexport::accounting_figures(table, "41_1", "1"));
    EXPECT_FALSE(fvexport::accounting_figures(table, "41", "1"));
}

// A shard moved up a class ran last in the later round's array: its figures
// are that array's.
TEST(ClusterAccounting, TheLastRoundThatRanAShardGivesItsFigures) {
    ScratchDir dir;
    const fs::path w = dir.path();
    fs::create_directories(w / "slurm");
    fs::create_directories(w / "results");
    // Each line holds a shard, its class and the array job it ran in. Round 2 lists only shard 2,
    // now in class 1 and array 57.
    write_file(w / "slurm/round-1", "1 0 41\n2 0 41\n");
    write_file(w / "slurm/round-2", "2 1 57\n");
    // Only attempts=3 should be taken from this record; its other figures differ from the
    // accounting's so that a mix-up would show.
    write_file(w / "results/2", "proved\nwall=1 cpu=1 rss_kb=1 host=a attempts=3 start=1\n");
    const std::vector<std::string> table = {"41_1|5|00:04|||n1", "41_1.batch|5|00:04.000|1M|n1", "41_2|6|00:05||n1",
                                            "57_2|30|00:29||n4", "57_2.batch|30|00:29.000|2M|n4"};
    // The return value is the number of shards whose figures were written.
    EXPECT_EQ(2, fvexport::write_accounting_figures(w, table));
    // Shard 1 has no results file, so its attempts stay empty.
    EXPECT_EQ("wall=5 cpu=4.00 rss_kb=1024 host= attempts=\n", read_file(w / "figures/1"));
    // Wall time, CPU time, memory and node are those of 57_2; nothing of 41_2, which ran 6 s on
    // n1, remains.
    EXPECT_EQ("wall=30 cpu=29.00 rss_kb=2048 host=n4 attempts=3\n", read_file(w / "figures/2"));
}

// The accounting is complete once the last task of every shard is there in
// a final state; an earlier round's task of a shard moved up does not count.
TEST(ClusterAccounting, CompleteOnceEveryShardsLastTaskHasEnded) {
    ScratchDir dir;
    const fs::path w = dir.path();
    fs::create_directories(w / "slurm");
    write_file(w / "slurm/round-1", "1 0 41\n2 0 41\n");
    write_file(w / "slurm/round-10", "2 1 57\n");
    // Ended does not mean succeeded: running out of memory or being cancelled is just as final as
    // COMPLETED.
    const std::vector<std::string> ended = {"41_1|COMPLETED", "41_2|OUT_OF_MEMORY", "57_2|CANCELLED by 0"};
    EXPECT_TRUE(fvexport::accounting_complete(w, ended));
    // Here shard 2's task in array 57 is there but not final, and one such state keeps the whole
    // accounting incomplete. An empty state counts as not ended.
    for (const char* state : {"RUNNING", "COMPLETING", "PENDING", "REQUEUED", ""})
        EXPECT_FALSE(fvexport::accounting_complete(w, {"41_1|COMPLETED", "57_2|" + std::string(state)})) << state;
    // Shard 2 completed in its old array, which must not stand in for the missing 57_2.
    EXPECT_FALSE(fvexport::accounting_complete(w, {"41_1|COMPLETED", "41_2|COMPLETED"}))
        << "the last round's task missing";
    // Maps each shard to the array of its last round, the rule by which the checks above choose
    // the task to look for.
    EXPECT_EQ((std::map<int, std::string>{{1, "41"}, {2, "57"}}), fvexport::last_arrays(w));
}

// The cause can come from the accounting's state or, where that is empty, from the text the
// cluster left in the task's output.
TEST(ClusterAccounting, WhyATaskEndedWithoutAnOutcome) {
    // Each row is state, output and expected reason. The state may carry a trailing plus sign. A
    // cancellation without a time-limit message, or a solver that failed by itself, is "other", so
    // it is not taken for a lack of memory or time.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"OUT_OF_MEMORY", "", "memory"},
        {"OUT_OF_MEMORY+", "", "memory"},
        {"TIMEOUT", "", "time"},
        {"", "slurmstepd-vm: error: Exceeded job memory limit\n", "memory"},
        {"", "slurmstepd: error: Detected 1 oom-kill event(s) in StepId=7.batch.\n", "memory"},
        {"", "slurmstepd: error: *** JOB 9 ON vm CANCELLED AT 2026-01-01T00:00:00 DUE TO TIME LIMIT ***\n", "time"},
        {"CANCELLED by 0", "", "other"},
        {"FAILED", "shard 3: failed (status 2)\n", "other"},
    };
    for (const auto& [state, output, reason] : cases)
        EXPECT_EQ(reason, fvexport::kill_reason(state, output)) << state << output;
}

// The error matched is the one the solver prints: ostrel under an
// address-space limit too small for the block, its standard error in a log
// laid out as run-shard writes it. Only the last attempt counts.
TEST(ClusterAccounting, TheSolversOwnMemoryErrorIsRecognised) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers reserve huge ranges of addresses for their shadow memory, so the limit set
    // below would stop the program before the solver could report anything.
    GTEST_SKIP() << "the sanitizers' address space does not fit an address-space limit";
#endif
    ScratchDir dir;
    // ulimit -v counts kilobytes, so the limit is 40 MB. The word after the -c script becomes $0,
    // here the solver's path, and exec puts the solver in the shell's place, so the status is its
    // own.
    const auto run = run_process(
        "/bin/sh", {"-c", "ulimit -v 40960 && exec \"$0\" --m 10 --t 3 --orbit 12 --epsilon 1 --mode full", OSTREL_BIN},
        dir.path());
    // Any other status means the solver did not fail as intended, and its output would be no
    // sample of the memory error.
    ASSERT_EQ(2, run.status) << run.err;
    // A line of this form opens an attempt; everything up to the next such line belongs to it.
    const std::string header = "=== 2026-12-21 04:20:21 on node3: ostrel --degrees 3 3 --m 10 --t 3";
    std::vector<std::string> log = {header};
    for (const std::string& line : lines_of(run.err)) log.push_back(line);
    EXPECT_TRUE(fvexport::last_attempt_out_of_memory(log)) << run.err;
    // A second header starts a new attempt, so the memory error above it no longer counts, though
    // it is still in the log.
    log.push_back(header);
    log.push_back("(m,t)=(10,3): VANISHING PROVED");
    EXPECT_FALSE(fvexport::last_attempt_out_of_memory(log));
    // An error line alone is not enough: a failed write is no lack of memory.
    EXPECT_FALSE(fvexport::last_attempt_out_of_memory({header, "ERROR: cannot write the certificate"}));
}

// A work directory of four shards: proved with the shard's figures, proved
// with the accounting's (and moved up a class once), failed, never run.
class WorkDirectory : public ::testing::Test {
protected:
    // gtest builds a new fixture for each test, so a test may change or delete these files without
    // touching the others.
    void SetUp() override {
        // The tab in the name makes an unescaped path show up in the summary.
        w_ = dir_.path() / "run\tdir";
        for (const char* sub : {"results", "figures", "classes"}) fs::create_directories(w_ / sub);
        // A shard's number is its line here, counted from 1; the files under results, figures and
        // classes are named by that number.
        write_file(w_ / "shards.txt",
                   "ostrel --degrees 3 3 --profile qvx23 --m 4 --t 1 --prime 5 --mode full --orbit 00 --epsilon -1 "
                   "--shard-prefix SHARD\n"
                   "ostrel --degrees 3 3 --profile qvx23 --m 12 --t 3 --prime 5 --mode full --orbit 12 --epsilon 1 "
                   "--shard-prefix SHARD\n"
                   "ostrel --degrees 3 3 --profile qvx23 --m 9 --t 2 --prime 5 --mode full --orbit 11 --epsilon 1 "
                   "--shard-prefix SHARD\n"
                   "ostrel --degrees 3 3 --profile qvx23 --m 9 --t 2 --prime 5 --mode full --orbit 22 --epsilon 1 "
                   "--shard-prefix SHARD\n");
        // Line n belongs to shard n, and its first number is the column count that the summary
        // reports.
        write_file(w_ / "sizes.txt", "21 4.3 0.0\n5141 62.1 2.9\n900 9.9 0.1\n905 9.9 0.1\n");
        // Shard 1 has no figures file, so this record is its only source. Its 4096 KB appear as
        // 4.0 MB.
        write_file(w_ / "results/1", "proved\nwall=0.0042 cpu=0.00 rss_kb=4096 host=hostA attempts=1 start=1\n");
        write_file(w_ / "results/2", "proved\nwall=200.5 cpu=190.25 rss_kb=70000 host=x attempts=2 start=1\n");
        // Differs a little from the shard's own record (201 s against 200.5 s), so the tests can
        // tell that the accounting wins.
        write_file(w_ / "figures/2", "wall=201 cpu=191.5 rss_kb=71680 host=node7 attempts=2\n");
        // The first line gives the class number and its limits; the line after it tells why the
        // shard was rerun.
        write_file(w_ / "classes/2",
                   "1 512M 20min\nout of memory with 256M 10min (job 41, task 2): rerun with 512M 20min\n");
        write_file(w_ / "results/3", "failed 2\nwall=1.5 cpu=1.25 rss_kb=2048 host=hostB attempts=3 start=1\n");
        // The accounting has no peak memory for it yet: the shard's own is kept.
        write_file(w_ / "figures/3", "wall=2 cpu=1.5 rss_kb= host=node8 attempts=3\n");
        run_.command = "prove-sharded";
        run_.work_directory = w_.string();
        run_.started = 1797827027.5;
        // 3725 s is 1h02m05s, the wall time the closing table must print.
        run_.ended = run_.started + 3725;
        run_.verdict_status = 2;
        run_.verdict_line = "shards: 2 proved, 0 not proved, 2 failed (4 in all)";
        run_.size_model = {{"memory_base", 4.3}, {"time_coeff", 4.19564e-8}, {"time_power", 2.1178}};
    }
    ScratchDir dir_;
    fs::path w_;
    fvexport::RunFacts run_;
};

// Compares the summary line by line, so a mismatch points at one shard or one fact. Shard 4 never
// ran: its outcome is "none" and its figures are null, yet it counts as failed in the totals.
TEST_F(WorkDirectory, EveryShardsFiguresAndTheRunsFactsInTheSummary) {
    const auto shards = fvexport::read_account(w_);
    ASSERT_EQ(4u, shards.size());
    const std::vector<std::string> json = lines_of(fvexport::summary_json(shards, run_));
    // The totals follow from the shards' figures: CPU (0 + 191.5 + 1.5) / 3600 = 0.053611 hours,
    // wall (0.0042 + 201 + 2) / 3600 = 0.056390 hours. Shard 3 mixes its sources, with 2 s from
    // the accounting and 2048 KB from its own record, hence "sacct+shard".
    const std::vector<std::string> head = {
        "{",
        "  \"command\": \"prove-sharded\",",
        std::string("  \"version\": \"") + FV_PROJECT_VERSION + "\",",
        "  \"work_directory\": " + fvexport::json_string(w_.string()) + ",",
        "  \"pair\": \"3_3\", \"profile\": \"qvx23\", \"prime\": 5,",
        "  \"started\": \"2026-12-21T04:23:47Z\", \"ended\": \"2026-12-21T05:25:52Z\",",
        "  \"verdict\": {\"status\": 2, \"line\": \"shards: 2 proved, 0 not proved, 2 failed (4 in all)\"},",
        "  \"size_model\": {\"memory_base\": 4.3, \"time_coeff\": 4.19564e-08, \"time_power\": 2.1178},",
        "  \"shards\": [",
        "    {\"shard\": 1, \"pair\": \"3_3\", \"m\": 4, \"t\": 1, \"orbit\": \"00\", \"epsilon\": -1, \"outcome\": \"proved\", "
        "\"columns\": 21, \"wall_seconds\": 0.0042, \"cpu_seconds\": 0, \"peak_memory_mb\": 4.0, \"host\": \"hostA\", "
        "\"attempts\": 1, \"class\": null, \"retries\": null, \"figures_from\": \"shard\"},",
        "    {\"shard\": 2, \"pair\": \"3_3\", \"m\": 12, \"t\": 3, \"orbit\": \"12\", \"epsilon\": 1, \"outcome\": \"proved\", "
        "\"columns\": 5141, \"wall_seconds\": 201, \"cpu_seconds\": 191.5, \"peak_memory_mb\": 70.0, \"host\": \"node7\", "
        "\"attempts\": 2, \"class\": \"512M 20min\", \"retries\": \"out of memory with 256M 10min (job 41, task 2): rerun "
        "with 512M 20min\", \"figures_from\": \"sacct\"},",
        "    {\"shard\": 3, \"pair\": \"3_3\", \"m\": 9, \"t\": 2, \"orbit\": \"11\", \"epsilon\": 1, \"outcome\": \"failed\", "
        "\"columns\": 900, \"wall_seconds\": 2, \"cpu_seconds\": 1.5, \"peak_memory_mb\": 2.0, \"host\": \"node8\", "
        "\"attempts\": 3, \"class\": null, \"retries\": null, \"figures_from\": \"sacct+shard\"},",
        "    {\"shard\": 4, \"pair\": \"3_3\", \"m\": 9, \"t\": 2, \"orbit\": \"22\", \"epsilon\": 1, \"outcome\": \"none\", "
        "\"columns\": 905, \"wall_seconds\": null, \"cpu_seconds\": null, \"peak_memory_mb\": null, \"host\": null, "
        "\"attempts\": null, \"class\": null, \"retries\": null, \"figures_from\": null}",
        "  ],",
        "  \"totals\": {\"shards\": 4, \"proved\": 2, \"not_proved\": 0, \"failed\": 2, \"cpu_hours\": 0.053611, "
        "\"shard_wall_hours\": 0.056390, \"wall_seconds\": 3725.0, \"largest_shard\": 2, \"largest_columns\": 5141, "
        "\"peak_memory_mb\": 70.0, \"peak_memory_shard\": 2}",
        "}",
    };
    EXPECT_EQ(head, json);
}

// The shards' wall times add up to 203.0042 s, printed as 3m23s, while the run's own wall time
// comes from its start and end. The figures line covers three shards, since the fourth has no
// source.
TEST_F(WorkDirectory, TheClosingTableInOneDurationFormat) {
    const auto shards = fvexport::read_account(w_);
    EXPECT_EQ(
        "account of the run (S):\n"
        "  shards         4: 2 proved, 0 not proved, 2 failed\n"
        "  CPU hours      0.0536 (shards together 3m23s of wall time)\n"
        "  wall time      1h02m05s\n"
        "  figures        1 shard(s) from the job accounting, 1 from it and the shard's record, 1 from the shard's record\n"
        "  largest shard  2 (m=12 t=3 orbit=12 epsilon=1): 5141 columns, 3m21s, 70.0 MB\n"
        "  peak memory    70.0 MB (shard 2)\n"
        "  retried: shard 2: out of memory with 256M 10min (job 41, task 2): rerun with 512M 20min\n",
        fvexport::closing_table(shards, run_, "S"));
}

// Where no shard ran (every host lacked the solver, say) the table does not
// blame GNU time; where shards ran without it, it does.
TEST_F(WorkDirectory, PeakMemoryNotMeasuredSaysWhy) {
    auto shards = fvexport::read_account(w_);
    // The shards still name a source for their figures, so they ran and only the memory is
    // missing.
    for (auto& s : shards) s.peak_memory_kb.reset();
    EXPECT_NE(std::string::npos,
              fvexport::closing_table(shards, run_, "S")
                  .find("  peak memory    not measured (GNU time is not installed where the shards ran)\n"));
    // With no source left, no shard counts as run, and the reason given must change.
    for (auto& s : shards) s.figures_from.clear();
    const std::string table = fvexport::closing_table(shards, run_, "S");
    EXPECT_NE(std::string::npos, table.find("  peak memory    not measured (no shard ran)\n")) << table;
    EXPECT_EQ(std::string::npos, table.find("GNU time"));
}

TEST_F(WorkDirectory, ThePlotIsTitledByTheRangeWithOneColourPerM) {
    const auto shards = fvexport::read_account(w_);
    // The quote in the data path has to be escaped for gnuplot, which writes it doubled inside
    // single quotes.
    const auto plot = fvexport::plot_files(shards, run_, "/d/p'lot.dat", "/d/out.png");
    // Without a plot the dereferences below would be undefined, so the test ends here.
    ASSERT_TRUE(plot);
    // One block per case in (m,t) order; the 4.2 ms shard at its value.
    EXPECT_EQ(
        "\"(m,t) = (4,1)\"\n21 0.0042 4\n\n\n\"(m,t) = (9,2)\"\n900 2 2\n\n\n\"(m,t) = (12,3)\"\n5141 201 70\n\n\n",
        plot->data);
    // The title counts all 4 shards, though only three have a time and so a point in the data.
    EXPECT_NE(
        std::string::npos,
        plot->script.find("title 'pair (3,3), profile qvx23, prime 5: 4 shards as measured, and the size model'"));
    // The directory, with its tab, must stay out of the script.
    EXPECT_EQ(std::string::npos, plot->script.find(w_.string()));
    // gnuplot numbers data blocks from 0 and parts them by two blank lines, so index 2 is the
    // third case, (12,3).
    EXPECT_NE(std::string::npos, plot->script.find("'/d/p''lot.dat' index 2 using 1:2 with points"));
    // The axis starts at half the smallest wall time, 0.0042 / 2 = 0.0021, so the fastest shard is
    // not drawn on the edge.
    EXPECT_NE(std::string::npos, plot->script.find("set yrange [0.0021:*]"));
    for (int m : {4, 9, 12}) EXPECT_NE(std::string::npos, plot->script.find(fvexport::m_colour(m, 4, 12))) << m;
    // With these five files gone no shard has a time, and without a point there must be no plot,
    // even though the shard list and sizes remain.
    fs::remove(w_ / "results/1");
    fs::remove(w_ / "results/2");
    fs::remove(w_ / "results/3");
    fs::remove(w_ / "figures/2");
    fs::remove(w_ / "figures/3");
    EXPECT_FALSE(fvexport::plot_files(fvexport::read_account(w_), run_, "d", "p"));
}

// The scale runs from dark to light (luminance rising with m), every step
// of a 17-step range apart from its neighbours.
TEST(PlotColours, OneSequentialScaleByM) {
    // Weights red, green and blue by how bright they look, on the plain 0 to 255 values.
    const auto luminance = [](const std::string& rgb) {
        // Channel i of "#rrggbb" starts at 1 + 2 * i, so blue, i = 2, is read from position 5.
        const auto c = [&](int i) { return std::stoi(rgb.substr(1 + 2 * i, 2), nullptr, 16); };
        return 0.2126 * c(0) + 0.7152 * c(1) + 0.0722 * c(2);
    };
    // The smallest m takes the dark end of the scale.
    EXPECT_EQ("#440154", fvexport::m_colour(1, 1, 17));
    double last = -1;
    std::set<std::string> seen;
    for (int m = 1; m <= 17; ++m) {
        const std::string colour = fvexport::m_colour(m, 1, 17);
        // Each step must gain more than 3 of 255 in luminance; merely different colours could
        // still look alike in the plot.
        EXPECT_GT(luminance(colour), last + 3) << m << " " << colour;
        last = luminance(colour);
        seen.insert(colour);
    }
    EXPECT_EQ(17u, seen.size());
    // An m below the range is held at its lower end.
    EXPECT_EQ(fvexport::m_colour(0, 1, 17), fvexport::m_colour(1, 1, 17));
}

TEST(TimeLeft, NothingUntilAFewBlocksGaveARate) {
    fvexport::TimeLeft left;
    // Four equal blocks make the work easy to follow: each is a quarter of it.
    for (int c : {1000, 1000, 1000, 1000}) left.add_pending(c);
    EXPECT_FALSE(left.seconds_left(5));
    left.finished(1000);
    left.finished(1000);
    // Two finished blocks are still too few for a rate; the third, below, gives the first
    // estimate.
    EXPECT_FALSE(left.seconds_left(10));
    left.finished(1000);
    // Three blocks took 10 s and one is left, so 10 * 1 / 3.
    EXPECT_DOUBLE_EQ(10.0 / 3, *left.seconds_left(10));
    left.finished(1000);
    EXPECT_FALSE(left.seconds_left(12)) << "all of the work is done";
    // Work grows as the columns to the power 2.1, so doubling the columns costs about 4.3 times as
    // much.
    EXPECT_DOUBLE_EQ(std::pow(2.0, 2.1), fvexport::block_work(2000) / fvexport::block_work(1000));
    // Three small blocks hold less than 1% of the work: still nothing.
    fvexport::TimeLeft small_first;
    // The three small blocks meet the count of finished blocks, but each is only (1/1000)^2.1 of
    // the large one's work, so a rate drawn from them would mean little.
    for (int c : {10, 10, 10, 10000}) small_first.add_pending(c);
    for (int i = 0; i < 3; ++i) small_first.finished(10);
    EXPECT_FALSE(small_first.seconds_left(1));
}

// A Slurm run's time left from its records: three shards of 1000 columns
// finished since the submission 10 s ago, one before it (not this run's
// pace), one still to run: 10 s * 1 / 3.
TEST(TimeLeft, FromTheOutcomesRecordedSinceTheStart) {
    ScratchDir dir;
    const fs::path w = dir.path();
    fs::create_directories(w / "results");
    std::string list;
    for (int n = 1; n <= 5; ++n)
        list += "ostrel --degrees 3 3 --m 9 --t 2 --prime 5 --mode full --shard-prefix SHARD\n";
    write_file(w / "shards.txt", list);
    write_file(w / "sizes.txt", "1000 1 1\n1000 1 1\n1000 1 1\n1000 1 1\n1000 1 1\n");
    for (const char* n : {"1", "2", "3", "4"}) write_file(w / "results" / n, "proved\n");
    // A failed shard has an outcome but counts as work still to do; it is the one shard left in
    // the estimate.
    write_file(w / "results/5", "failed 2\n");
    // The time of a result file tells when its shard finished, so setting it back an hour puts
    // shard 4 before the start.
    fs::last_write_time(w / "results/4", fs::last_write_time(w / "results/4") - std::chrono::hours(1));
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    const auto left = fvexport::recorded_time_left(w, now - 10, now);
    ASSERT_TRUE(left);
    EXPECT_NEAR(10.0 / 3, *left, 0.01);
    // The start now lies after all the result files, so there is no pace to measure.
    EXPECT_FALSE(fvexport::recorded_time_left(w, now + 1, now + 11)) << "no shard finished since the start";
}

// A recorded run of the qvx23 profile (largest shards first, six at once),
// replayed: the estimate made at 25%, 50% and 75% of its time is within a
// factor 2 of the time that was left. At 25% no shard had finished (the
// largest took a quarter of the run), and nothing is said.
TEST(TimeLeft, WithinAFactorTwoOnARecordedRun) {
    struct Shard {
        long columns;
        double end;
    };
    std::vector<Shard> shards;
    std::ifstream in(std::string(FV_SOURCE_DIR) + "/tests/tools/data/qvx23_sharded_run.txt");
    for (std::string line; std::getline(in, line);) {
        // Blank lines and lines starting with # carry no data.
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        long n = 0, columns = 0;
        double start = 0, end = 0;
        // The shard number and start time are read only to reach the fields behind them; the
        // replay needs columns and end.
        ASSERT_TRUE(words >> n >> columns >> start >> end) << line;
        shards.push_back({columns, end});
    }
    // Also catches a data file that could not be opened, since the loop above would then have read
    // nothing.
    ASSERT_EQ(204u, shards.size());
    double total = 0;
    // The run lasts until its latest shard ends; as shards overlap, adding up their times would
    // give far more.
    for (const Shard& s : shards) total = std::max(total, s.end);
    for (const double share : {0.25, 0.5, 0.75}) {
        // A fresh estimator for each moment, given the whole run as pending and then only the
        // shards that had ended by then.
        fvexport::TimeLeft left;
        for (const Shard& s : shards) left.add_pending(s.columns);
        const double now = share * total;
        for (const Shard& s : shards)
            if (s.end <= now) left.finished(s.columns);
        const auto estimate = left.seconds_left(now);
        // No estimate is the right answer at this point, so there is nothing to compare with the
        // time left.
        if (share == 0.25) {
            EXPECT_FALSE(estimate);
            continue;
        }
        ASSERT_TRUE(estimate) << share;
        const double actual = total - now;
        EXPECT_GT(*estimate, actual / 2) << share;
        EXPECT_LT(*estimate, actual * 2) << share;
    }
}

}  // namespace
