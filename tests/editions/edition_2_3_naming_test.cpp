// The naming variant of edition 2.3: qvx38 is the primary name of the 14-case
// profile, qvx57 and qvx27 are deprecated; computations are those of 2.3.
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

#include "driver/options.hpp"
#include "driver/profiles.hpp"
#include "driver/selection.hpp"
#include "support/process.hpp"

namespace {

// Calls the warning function in this process and returns what it wrote to std::cerr. The old
// buffer must be put back before the return, because `captured` ends with the function and
// std::cerr would be left pointing at a dead buffer.
std::string warning_of(const std::string& profile) {
    std::ostringstream captured;
    std::streambuf* saved = std::cerr.rdbuf(captured.rdbuf());
    fv::warn_legacy_profile(profile);
    std::cerr.rdbuf(saved);
    return captured.str();
}

// An empty warning means that nothing at all may be written, as for the names that are not
// deprecated. The 168 shards in the qvx57 warning are 14 cases of 12 blocks each. The qvx23 range
// ends at m=17, where ceil(18/6)=3; m=18 would already give 4.
TEST(NamingVariant, ProfileTexts) {
    const fv::CurveConfig cubic = fv::curve_config(3, 3);
    const struct {
        const char *profile, *range, *summary, *warning;
    } rows[] = {
        {"baseline", "minimal twists t=ceil(m/4), 1<=m<=12", "All 12 baseline minimal-twist cases vanished.", ""},
        {"qvx57", "deprecated qvx57 alias of QVX-38: t=ceil((m+1)/5), 1<=m<=14",
         "All 14 QVX-38 minimal-twist cases vanished.",
         "WARNING: --profile qvx57 is a deprecated compatibility alias of --profile qvx38; both enumerate the same 14 "
         "cases and 168 symmetry shards.\n"},
        {"qvx38", "QVX-38 profile: t=ceil((m+1)/5), 1<=m<=14", "All 14 QVX-38 minimal-twist cases vanished.", ""},
        {"qvx23", "QVX-23 profile: t=ceil((m+1)/6), 1<=m<=17", "All 17 QVX-23 minimal-twist cases vanished.", ""},
        {"qvx27", "deprecated legacy qvx27 profile: t=ceil((m+1)/7), 1<=m<=20",
         "All 20 legacy qvx27 minimal-twist cases vanished.",
         "WARNING: --profile qvx27 is a deprecated legacy profile that retains t=ceil((m+1)/7), 1<=m<=20.  Use qvx23 "
         "for the revised 17-case range.\n"},
    };
    for (const auto& r : rows) {
        EXPECT_TRUE(fv::known_profile(r.profile));
        EXPECT_EQ(fv::finite_range_description(cubic, r.profile), r.range);
        EXPECT_EQ(fv::profile_summary(r.profile), r.summary);
        EXPECT_EQ(warning_of(r.profile), r.warning) << r.profile;
    }
    // The alias has its own range text but must select the very same cases, in the same order, as
    // the name it stands for.
    fv::Options o;
    o.all = true;
    o.profile = "qvx57";
    const fv::CaseList q57 = fv::selected_cases(o, cubic);
    o.profile = "qvx38";
    EXPECT_EQ(fv::selected_cases(o, cubic), q57);
    EXPECT_EQ(q57.size(), 14u);
}

// Builds the expected help from the main edition's by exchanging the profile passage. Any other
// difference between the two help texts fails, so an option added to one program must appear in
// both.
TEST(NamingVariant, AsAProcess) {
    fvtest::ScratchDir dir;
    const auto help = fvtest::run_process(OSTREL_2_3_NAMING_BIN, {"--help"}, dir.path());
    const auto main_help = fvtest::run_process(OSTREL_BIN, {"--help"}, dir.path());
    std::string expected = main_help.out;
    const std::string from =
        "  --profile baseline|qvx57|qvx27|qvx38|qvx23\n"
        "                        cubic finite-range profile; qvx38 and qvx23 are historical\n";
    const std::string to =
        "  --profile baseline|qvx38|qvx23|qvx57|qvx27\n"
        "                        cubic finite-range profile; qvx57 and qvx27 are legacy\n";
    // If the main help is reworded, the test stops here with a clear failure; otherwise replace
    // would be called with npos and throw.
    ASSERT_NE(expected.find(from), std::string::npos);
    expected.replace(expected.find(from), from.size(), to);
    EXPECT_EQ(help.out, expected);

    const auto bad = fvtest::run_process(OSTREL_2_3_NAMING_BIN, {"--profile", "qvx99"}, dir.path());
    EXPECT_EQ(bad.err, "ERROR: profile must be baseline, qvx38, qvx23, qvx57, or qvx27\n");
    const auto q57 =
        fvtest::run_process(OSTREL_2_3_NAMING_BIN, {"--profile", "qvx57", "--all", "--estimate-only"}, dir.path());
    const auto q38 =
        fvtest::run_process(OSTREL_2_3_NAMING_BIN, {"--profile", "qvx38", "--all", "--estimate-only"}, dir.path());
    EXPECT_EQ(q57.status, 0);
    // The alias shows only on standard error. Standard output is the same for both names, so a
    // script that reads the estimates sees no difference.
    EXPECT_EQ(q57.out, q38.out);
    // A header line and 14 cases.
    EXPECT_EQ(fvtest::lines_of(q57.out).size(), 15u);
    EXPECT_EQ(q57.err,
              "WARNING: --profile qvx57 is a deprecated compatibility alias of --profile qvx38; both "
              "enumerate the same 14 cases and 168 symmetry shards.\n");
    EXPECT_EQ(q38.err, "");
    const auto self = fvtest::run_process(OSTREL_2_3_NAMING_BIN, {"--self-test"}, dir.path());
    EXPECT_EQ(self.status, 0);
    EXPECT_EQ(self.out, "SELF-TEST PASSED: formulas, counts, symmetry blocks, and m=1,2 vanishing.\n");
    // The same computations: a case gives the same certificate line as the main edition.
    for (const char* bin : {OSTREL_BIN, OSTREL_2_3_NAMING_BIN}) {
        // The main edition writes a.jsonl and the variant b.jsonl. The paths are compared as
        // strings, since comparing the char pointers would not compare their text.
        const auto r = fvtest::run_process(bin,
                                           {"--m", "3", "--t", "1", "--mode", "full", "--certificate",
                                            std::string(bin) == OSTREL_BIN ? "a.jsonl" : "b.jsonl"},
                                           dir.path());
        EXPECT_EQ(r.status, 0);
    }
    // Drops each "seconds" key with its number and copies all other characters.
    const auto strip = [](const std::string& text) {
        std::string out;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text.compare(i, 10, "\"seconds\":") == 0) {
                // Ten is the length of the key with its quotes and colon. The loop after it stops
                // at the first character behind the number, which is then copied as usual:
                // "seconds":0.125} becomes }.
                i += 10;
                while (i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.')) ++i;
            }
            out += text[i];
        }
        return out;
    };
    // The complete files are compared, so the run headers must agree as well as the case lines.
    EXPECT_EQ(strip(fvtest::read_file(dir / "a.jsonl")), strip(fvtest::read_file(dir / "b.jsonl")));
}

}  // namespace
