// ostrel --resume as a process: what a stopped run left is kept, the rest is
// run, and the outputs end as those of one whole run; outputs of another run,
// or a certificate and a report that disagree, are refused untouched.
#include <gtest/gtest.h>

#include <regex>

#include "support/process.hpp"

namespace {

using fvtest::read_file;
using fvtest::run_process;
using fvtest::ScratchDir;
using fvtest::write_file;

// Six cases of the pair (1,8), six blocks each: a whole run takes about a second.
const std::vector<std::string> RUN{"--degrees", "1", "8", "--all", "--mode", "full", "--jobs", "2"};

// Takes args by value and appends to that copy, so RUN stays as it is for the next test. Calls
// nest: with(with(RUN, refusal.args), {"--resume"}) puts --resume last, after the options of the
// row.
std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// The outputs with every timing replaced, for comparing runs.
std::string without_seconds(const std::string& text) {
    // Masks only a number with exactly six decimals. If the program printed another precision, the
    // timing would stay in the text and the comparisons of whole files would start to fail.
    const std::string json = std::regex_replace(text, std::regex("\"seconds\":[0-9]+\\.[0-9]{6}"), "\"seconds\":T");
    // The report's timings have three decimals and are known by the two spaces and the verdict
    // behind them. The verdict is put back through $1, so a ZERO that turned into UNRESOLVED still
    // shows as a difference.
    return std::regex_replace(json, std::regex("[0-9]+\\.[0-9]{3}  (ZERO|UNRESOLVED)"), "T  $1");
}

// The first `lines` lines of text (0 for none), then `extra` bytes of the next.
std::string first_lines(const std::string& text, std::size_t lines, std::size_t extra = 0) {
    // After each step `at` is the start of the next line. The text must have at least `lines`
    // newlines: past the last one find returns npos, npos + 1 wraps to 0, and the count starts
    // again from the top.
    std::size_t at = 0;
    for (std::size_t i = 0; i < lines; ++i) at = text.find('\n', at) + 1;
    return text.substr(0, at + extra);
}

// The report's header and first `sections` case sections, then `extra` bytes.
std::string first_sections(const std::string& text, std::size_t sections, std::size_t extra = 0) {
    // The header ends at the first blank line. A section ends at the first blank line after its
    // "CASE RESULT: ", so the inner find skips blank lines earlier in the section. As in
    // first_lines, the text must hold as many sections as are asked for.
    std::size_t at = text.find("\n\n") + 2;
    for (std::size_t i = 0; i < sections; ++i) at = text.find("\n\n", text.find("CASE RESULT: ", at)) + 2;
    return text.substr(0, at + extra);
}

// The reference that the tests cut pieces from and compare with: exit status and streams in
// `process`, and the full text of both output files.
struct WholeRun {
    fvtest::ProcessResult process;
    std::string certificate;
    std::string report;
};

// The static is filled on the first call, so all tests in one process share a single full run. The
// files are read into strings inside the lambda because the scratch directory object ends with it.
const WholeRun& whole_run() {
    static const WholeRun run = [] {
        ScratchDir dir;
        WholeRun r;
        r.process = run_process(OSTREL_BIN, RUN, dir.path());
        r.certificate = read_file(dir / "finite_vanishing_certificate.jsonl");
        r.report = read_file(dir / "finite_vanishing_report.txt");
        return r;
    }();
    return run;
}

// How far each file had got when the run stopped. A case counts as kept only if both its
// certificate line and its report section are complete, so `kept` is the smaller of
// certificate_lines - 1 and report_sections. With 5 lines and 3 sections that is min(4, 3) = 3.
struct Stop {
    const char* what;
    std::size_t certificate_lines;  // run header included
    std::size_t certificate_extra;  // bytes of the next line
    std::size_t report_sections;
    std::size_t report_extra;
    std::size_t kept;
};

// Rebuilds each stopped state from pieces of the whole run, resumes it, and checks three things:
// the stated number of kept cases, the untouched start of both files, and the final outputs.
TEST(Resume, GoesOnWhereAStoppedRunEnded) {
    const WholeRun& whole = whole_run();
    // Every expected value below comes from this run, so a failed one must end the test here.
    ASSERT_EQ(whole.process.status, 0) << whole.process.err;
    const Stop stops[] = {
        {"a cut last line, its section not begun", 3, 40, 2, 0, 2},
        {"a cut last line and a cut last section", 4, 1, 3, 25, 3},
        {"a whole last line whose section is missing", 5, 0, 3, 0, 3},
        {"the headers alone, a section begun", 1, 0, 0, 7, 0},
        {"everything written", 7, 0, 6, 0, 6},
    };
    for (const Stop& stop : stops) {
        SCOPED_TRACE(stop.what);
        ScratchDir dir;
        const std::string certificate = first_lines(whole.certificate, stop.certificate_lines, stop.certificate_extra);
        const std::string report = first_sections(whole.report, stop.report_sections, stop.report_extra);
        write_file(dir / "finite_vanishing_certificate.jsonl", certificate);
        write_file(dir / "finite_vanishing_report.txt", report);
        const fvtest::ProcessResult r = run_process(OSTREL_BIN, with(RUN, {"--resume"}), dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        // Standard output is compared without masking and must be that of a whole run even in the
        // last row, where no case is left to run.
        EXPECT_EQ(r.out, whole.process.out);
        EXPECT_NE(r.err.find("Resuming: " + std::to_string(stop.kept) +
                             " of 6 case(s) kept from "
                             "finite_vanishing_certificate.jsonl, " +
                             std::to_string(6 - stop.kept) + " to run.\n"),
                  std::string::npos)
            << r.err;
        // The cases kept are not run again: their lines stay byte for byte.
        const std::string new_certificate = read_file(dir / "finite_vanishing_certificate.jsonl");
        const std::string new_report = read_file(dir / "finite_vanishing_report.txt");
        // The + 1 is for the run header. Only kept cases are compared with their timings: in the
        // third row the fourth case's line was on disk too, but the case is run again and its
        // seconds may differ.
        EXPECT_EQ(new_certificate.substr(0, first_lines(whole.certificate, stop.kept + 1).size()),
                  first_lines(whole.certificate, stop.kept + 1));
        EXPECT_EQ(new_report.substr(0, first_sections(whole.report, stop.kept).size()),
                  first_sections(whole.report, stop.kept));
        // The cases run again have new timings, so the complete files can be compared only with
        // these masked. A cut line or section left in place would show up here.
        EXPECT_EQ(without_seconds(new_certificate), without_seconds(whole.certificate));
        EXPECT_EQ(without_seconds(new_report), without_seconds(whole.report));
        std::size_t runs = 0;
        // Counts the banners on standard error, as a check of the work done that does not rest on
        // the "Resuming" message. The ++at steps off the banner just found; without it the same
        // one would be found forever.
        for (std::size_t at = 0; (at = r.err.find("=== finite vanishing", at)) != std::string::npos; ++at) ++runs;
        EXPECT_EQ(runs, 6 - stop.kept);
    }
}

// A state that must be turned down, with the start of the expected message. An empty `args` means
// the command is the same and the files themselves are at fault.
struct Refusal {
    const char* what;
    std::vector<std::string> args;  // besides RUN and --resume
    std::size_t certificate_lines;  // 0: no certificate file at all
    std::size_t report_sections;
    const char* message;
};

// The last two rows mark the limits of a valid stop. The certificate may lead the report by one
// case, as the test above accepts, but not by two (5 lines hold 4 cases against 2 sections), and
// the report may never lead.
TEST(Resume, RefusesWhatIsNotOneStoppedRunOfTheCommand) {
    const WholeRun& whole = whole_run();
    const Refusal refusals[] = {
        {"no certificate", {}, 0, 2, "no certificate file: finite_vanishing_certificate.jsonl"},
        {"another prime", {"--prime", "7"}, 3, 2, "the certificate's run header is not this run's"},
        {"one block of each case",
         {"--orbit", "c0"},
         3,
         2,
         "certificate line 2 holds other blocks than this run proves in case (m,t)=(3,2)"},
        {"pivot rows asked for",
         {"--full-certificate"},
         3,
         2,
         "certificate line 2 lists no pivot rows (the earlier run had no --full-certificate)"},
        {"a report ahead of the certificate", {}, 3, 3, "the report holds a case the certificate does not"},
        {"a certificate two lines ahead", {}, 5, 2, "the certificate holds 4 case lines but the report only 2"},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.what);
        ScratchDir dir;
        const std::string certificate = first_lines(whole.certificate, refusal.certificate_lines);
        const std::string report = first_sections(whole.report, refusal.report_sections);
        // Zero lines means that the file is absent, which differs from an empty file, so nothing
        // is written.
        if (refusal.certificate_lines > 0) write_file(dir / "finite_vanishing_certificate.jsonl", certificate);
        write_file(dir / "finite_vanishing_report.txt", report);
        const fvtest::ProcessResult r =
            run_process(OSTREL_BIN, with(with(RUN, refusal.args), {"--resume"}), dir.path());
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        // rfind with position 0 can match only at the very start, so this is a prefix test and
        // more text may follow the message.
        EXPECT_EQ(r.err.rfind(std::string("ERROR: cannot resume: ") + refusal.message, 0), 0u) << r.err;
        EXPECT_EQ(read_file(dir / "finite_vanishing_report.txt"), report);
        // Refusing must not leave a trace either way: an existing certificate keeps its bytes, and
        // a missing one is not created.
        if (refusal.certificate_lines > 0)
            EXPECT_EQ(read_file(dir / "finite_vanishing_certificate.jsonl"), certificate);
        else
            EXPECT_FALSE(std::filesystem::exists(dir / "finite_vanishing_certificate.jsonl"));
    }
}

TEST(Resume, RefusesAReportThatDisagreesWithTheCertificate) {
    const WholeRun& whole = whole_run();
    // `from` is a regular expression and `to` a replacement text, so the parentheses are escaped
    // only in `from`. The $ in the last row ties the match to the end of the report: only section
    // 2 changes, while section 1 still agrees with its certificate line.
    const struct {
        const char* what;
        const char* from;
        const char* to;
        const char* message;
    } edits[] = {
        {"another report header", "Mode: full", "Mode: auto",
         "the report's header is not this run's (another command, prime, mode, profile or version wrote it)"},
        {"a section of another case", "CASE \\(m,t\\)=\\(4,2\\)", "CASE (m,t)=(5,2)",
         "report section 2 does not agree with certificate line 3 (the two files are not of one run)"},
        {"another verdict", "CASE RESULT: VANISHING PROVED\n\n$", "CASE RESULT: NOT PROVED\n\n",
         "report section 2 does not agree with certificate line 3 (the two files are not of one run)"},
    };
    for (const auto& edit : edits) {
        SCOPED_TRACE(edit.what);
        ScratchDir dir;
        const std::string certificate = first_lines(whole.certificate, 3);
        const std::string report = std::regex_replace(first_sections(whole.report, 2), std::regex(edit.from), edit.to);
        // Makes sure that the edit took hold. A pattern that no longer matches would leave a valid
        // stopped run, which is resumed and not refused.
        ASSERT_NE(report, first_sections(whole.report, 2));
        write_file(dir / "finite_vanishing_certificate.jsonl", certificate);
        write_file(dir / "finite_vanishing_report.txt", report);
        const fvtest::ProcessResult r = run_process(OSTREL_BIN, with(RUN, {"--resume"}), dir.path());
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, std::string("ERROR: cannot resume: ") + edit.message + "\n");
        EXPECT_EQ(read_file(dir / "finite_vanishing_certificate.jsonl"), certificate);
        EXPECT_EQ(read_file(dir / "finite_vanishing_report.txt"), report);
    }
}

TEST(Resume, WithoutItTheOutputsAreTruncated) {
    const WholeRun& whole = whole_run();
    ScratchDir dir;
    // Leftovers that would show if the run appended to its files: the old header and two case
    // lines would stand before the new ones.
    write_file(dir / "finite_vanishing_certificate.jsonl", first_lines(whole.certificate, 3));
    write_file(dir / "finite_vanishing_report.txt", "not a report\n");
    const fvtest::ProcessResult r = run_process(OSTREL_BIN, RUN, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(without_seconds(read_file(dir / "finite_vanishing_certificate.jsonl")),
              without_seconds(whole.certificate));
    EXPECT_EQ(without_seconds(read_file(dir / "finite_vanishing_report.txt")), without_seconds(whole.report));
}

}  // namespace
