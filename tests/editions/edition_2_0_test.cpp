// Edition 2.0: four pairs, three profiles, untagged row keys, an eight-key
// run header, and the (3,3) fingerprints of the main edition.
#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>

#include "driver/options.hpp"
#include "driver/profiles.hpp"
#include "driver/selection.hpp"
#include "matrix/row_key.hpp"
#include "model/curve_config.hpp"
#include "support/process.hpp"

namespace {

using fvtest::lines_of;
using fvtest::read_file;
using fvtest::run_process;
using fvtest::ScratchDir;

// Runs the option parser on args and returns the message it throws, or an empty string if the
// options are accepted. The parser takes writable char pointers, hence the static array for the
// program name and the by-value strings, which must not be changed once their data() is stored.
std::string parse_error(std::vector<std::string> args) {
    std::vector<char*> argv;
    static char name[] = "ostrel";
    argv.push_back(name);
    for (auto& a : args) argv.push_back(a.data());
    try {
        fv::parse_options(static_cast<int>(argv.size()), argv.data());
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// The rows also fix which message wins. On (3,4), --orbit without --epsilon gets the epsilon
// message, and the row that gives --epsilon 1 gets the one about the missing symmetry. The last
// row expects an empty message: qvx27 is accepted here.
TEST(Edition20, PairsProfilesAndValidationOrder) {
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--degrees", "1", "8"}, "supported degree pairs are (3,3), (3,4), (2,6), and (2,5)"},
        {{"--degrees", "9", "1"}, "supported degree pairs are (3,3), (3,4), (2,6), and (2,5)"},
        {{"--profile", "qvx23"}, "profile must be baseline, qvx57, or qvx27"},
        {{"--profile", "qvx38"}, "profile must be baseline, qvx57, or qvx27"},
        {{"--degrees", "3", "4", "--mode", "full", "--orbit", "00"}, "--orbit requires --epsilon -1 or 1"},
        {{"--degrees", "3", "4", "--orbit", "00", "--epsilon", "1"}, "--orbit requires a configured finite symmetry"},
        {{"--degrees", "2", "5", "--orbit", "c0", "--epsilon", "0"}, "--orbit requires --epsilon -1 or 1"},
        {{"--epsilon", "1"}, "--epsilon requires --orbit"},
        {{"--profile", "qvx27", "--m", "3", "--t", "1"}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_error(c.args), c.message) << c.args[1];
    EXPECT_THROW(fv::curve_config(1, 9), std::runtime_error);
    // The degrees may come in either order: given as (6,2), the curve of degree 2 still becomes A
    // and the one of degree 6 becomes B.
    EXPECT_EQ(fv::curve_config(6, 2).description(), "A=XY+Z^2, B=X^6+Y^6+Z^6");

    // Each range ends at the last m whose twist is 3. For baseline, m=12 gives ceil(12/4)=3 and
    // m=13 would give 4; for qvx57, m=14 gives ceil(15/5)=3; for qvx27, m=20 gives ceil(21/7)=3.
    // The number of cases in the summary equals that last m.
    const fv::CurveConfig cubic = fv::curve_config(3, 3);
    EXPECT_EQ(fv::finite_range_description(cubic, "baseline"), "minimal twists t=ceil(m/4), 1<=m<=12");
    EXPECT_EQ(fv::finite_range_description(cubic, "qvx57"), "QVX-57 profile: t=ceil((m+1)/5), 1<=m<=14");
    EXPECT_EQ(fv::finite_range_description(cubic, "qvx27"), "QVX-27 profile: t=ceil((m+1)/7), 1<=m<=20");
    EXPECT_EQ(fv::profile_summary("qvx27"), "All 20 QVX-27 minimal-twist cases vanished.");
    EXPECT_EQ(fv::profile_summary("qvx57"), "All 14 QVX-57 minimal-twist cases vanished.");
    EXPECT_EQ(fv::profile_summary("baseline"), "All 12 baseline minimal-twist cases vanished.");
    // For (2,5) the range is a list and not a formula. The text and the cases that --all selects
    // are checked side by side, since a change to one must be made in the other too.
    const fv::CurveConfig conic = fv::curve_config(2, 5);
    EXPECT_EQ(fv::finite_range_description(conic, "baseline"), "(m,t)=(3,2),(4,2),(5,2),(6,3),(7,3)");
    fv::Options o;
    o.all = true;
    EXPECT_EQ(fv::selected_cases(o, conic), (fv::CaseList{{3, 2}, {4, 2}, {5, 2}, {6, 3}, {7, 3}}));
}

TEST(Edition20, UntaggedRowKeys) {
    // Tag 0 keys are the same numbers as in the main edition; e1 takes the whole byte.
    EXPECT_EQ(fv::row_key(4, 1, 3, 5, 7), (std::uint64_t{3} << 56) | (std::uint64_t{3} << 48) | (7ull << 24) | 5);
    // The top byte holds the first argument less the second, here 1 - 0 = 1, and above 4 - 1 = 3.
    // Next come the byte for e1, then the last argument from bit 24 and the fourth from bit 0. The
    // value 200 needs the highest bit of its byte, so it would not fit if a tag took that bit.
    EXPECT_EQ(fv::row_key(1, 0, 200, 3, 4), (1ull << 56) | (200ull << 48) | (4ull << 24) | 3);
    // The key stores only the difference, so decode_row needs the first argument again to get the
    // second back: 1 - 1 = 0.
    EXPECT_EQ(fv::decode_row(fv::row_key(1, 0, 200, 3, 4), 1), "(0,200,3,4)");
    // 256 is the first value that no longer fits the byte; it must throw and not spill into the
    // byte above.
    EXPECT_THROW(fv::row_key(1, 0, 256, 3, 4), std::runtime_error);
    // 1048576 is 2^20. It is refused although the next field starts only at bit 24, so the
    // accepted range is narrower than the room in the key.
    EXPECT_THROW(fv::row_key(0, 0, 0, 1048576, 0), std::runtime_error);
}

// Checks the texts that users and scripts see. The help is compared as a whole, so any change to
// an option's wording must be repeated here.
TEST(Edition20, AsAProcess) {
    ScratchDir dir;
    const auto help = run_process(OSTREL_2_0_BIN, {"--help"}, dir.path());
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out,
              "Usage:\n  ostrel --self-test\n  ostrel --m M --t T [options]\n  ostrel --all [options]\n\nOptions:\n"
              "  --prime P             prime modulus, P != 2,3 (default 5)\n"
              "  --degrees D1 D2       supported pair (default 3 3)\n"
              "  --mode auto|diagonal|full\n"
              "  --profile baseline|qvx57|qvx27  cubic finite-range profile\n"
              "  --jobs N              parallel character blocks (default 1)\n"
              "  --orbit NAME          one symmetry orbit (cubic: 00,...; cyclic: c0,...)\n"
              "  --epsilon -1|1        with --orbit, run one involution eigenspace\n"
              "  --certificate FILE    write JSONL certificates to FILE\n"
              "  --report FILE         write a human-readable rank report\n"
              "  --shard-prefix PREFIX derive unique case/block output names from PREFIX\n"
              "  --resume              keep the cases that a stopped run of this command\n"
              "                        wrote, run only those still missing\n"
              "  --full-certificate    include every pivot-row label\n"
              "  --estimate-only       print exact variable/block counts; build no matrices\n"
              "  --list-shards         print one reproducible command per symmetry shard\n"
              "  --all-explicit        run all 24 pairs instead of 12 minimal twists\n");
    // The pair (1,8), which the main edition's resume tests run, is refused by this edition with
    // status 2.
    auto r = run_process(OSTREL_2_0_BIN, {"--degrees", "1", "8", "--m", "3", "--t", "2"}, dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "ERROR: supported degree pairs are (3,3), (3,4), (2,6), and (2,5)\n");
    r = run_process(OSTREL_2_0_BIN, {"--degrees", "2", "5", "--profile", "qvx57", "--m", "3", "--t", "2"}, dir.path());
    EXPECT_EQ(r.err, "ERROR: the qvx57 and qvx27 profiles are defined only for (3,3)\n");
    r = run_process(OSTREL_2_0_BIN, {"--degrees", "2", "5", "--all", "--estimate-only"}, dir.path());
    EXPECT_EQ(lines_of(r.out).size(), 6u);  // header and five cases
    r = run_process(OSTREL_2_0_BIN, {"--degrees", "2", "5", "--all", "--list-shards"}, dir.path());
    const auto shards = lines_of(r.out);
    // Five cases with orbits c0 to c2 and two values of epsilon give 5 * 3 * 2 = 30 commands.
    ASSERT_EQ(shards.size(), 30u);
    // A shard command spells out profile, prime and mode even though the call above left them to
    // their defaults, so it can be run by itself. The first and last entries fix the order: cases
    // as in the range, epsilon -1 on c0 first and epsilon 1 on c2 last.
    EXPECT_EQ(shards[0],
              "ostrel --degrees 2 5 --profile baseline --m 3 --t 2 --prime 5 --mode full --orbit c0 "
              "--epsilon -1 --shard-prefix SHARD");
    EXPECT_EQ(shards.back(),
              "ostrel --degrees 2 5 --profile baseline --m 7 --t 3 --prime 5 --mode full --orbit c2 "
              "--epsilon 1 --shard-prefix SHARD");
    r = run_process(OSTREL_2_0_BIN, {"--self-test"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "SELF-TEST PASSED: formulas, counts, symmetry blocks, and m=1,2 vanishing.\n");
}

// Runs the case (4,1) with both programs and compares what they certify. The names "old" and "new"
// keep the outputs apart in the one scratch directory.
TEST(Edition20, HeaderAndFingerprintsMatchTheMainEdition) {
    ScratchDir dir;
    for (const auto& [bin, name] : {std::pair<const char*, const char*>{OSTREL_2_0_BIN, "old"}, {OSTREL_BIN, "new"}}) {
        const auto r = run_process(bin,
                                   {"--m", "4", "--t", "1", "--mode", "full", "--jobs", "4", "--certificate",
                                    std::string(name) + ".jsonl", "--report", std::string(name) + ".txt"},
                                   dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
    }
    const auto old_lines = lines_of(read_file(dir / "old.jsonl"));
    const auto new_lines = lines_of(read_file(dir / "new.jsonl"));
    // One run header and one case line; the indexes below rely on it.
    ASSERT_EQ(old_lines.size(), 2u);
    ASSERT_EQ(new_lines.size(), 2u);
    // Only the older header is spelled out, and the two headers are not compared with each other,
    // because the match between editions is asked of the case line alone.
    EXPECT_EQ(old_lines[0],
              "{\"kind\":\"finite-vanishing-run\",\"version\":\"2.0-general-pairs\",\"d1\":3,\"d2\":3,"
              "\"prime\":5,\"mode\":\"full\",\"profile\":\"baseline\","
              "\"range\":\"minimal twists t=ceil(m/4), 1<=m<=12\"}");
    const std::regex seconds("\"seconds\":[0-9.]+");
    // Just the timings are removed. All else in the case line, fingerprints included, must be the
    // same byte for byte, though four jobs may finish their blocks in any order.
    EXPECT_EQ(std::regex_replace(old_lines[1], seconds, ""), std::regex_replace(new_lines[1], seconds, ""));
}

}  // namespace
