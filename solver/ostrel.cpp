// ostrel: proves finite vanishing cases by exact linear algebra over F_p.
//
// Parse, dispatch, run the cases one after another, and report: one
// certificate line and one report section per case, each on disk before the
// case's verdict line reaches standard output.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "arith/field.hpp"
#include "driver/case_run.hpp"
#include "driver/guarded_main.hpp"
#include "driver/options.hpp"
#include "driver/planning.hpp"
#include "driver/profiles.hpp"
#include "driver/selection.hpp"
#include "driver/self_test.hpp"
#include "driver/standard_streams.hpp"
#include "driver/status_line.hpp"
#include "model/curve_config.hpp"
#include "output/certificate.hpp"
#include "output/output_file.hpp"
#include "output/report.hpp"
#include "output/resume.hpp"

namespace {

// Where a --resume run goes on: the earlier outputs (already opened and
// locked by this run) are read and checked against this run's headers and
// cases (see resume_point), and what is kept is said on standard error.
fv::ResumePoint resume_point(const fv::Options& options, const fv::CurveConfig& config, const fv::CaseList& cases,
                             const std::string& run_header, const std::string& report_header) {
    // The blocks depend on the options and the pair, not on m and t, so one list serves for each
    // expected case.
    std::vector<std::pair<std::string, int>> blocks;
    for (const fv::Block& block : fv::selected_blocks(options, config))
        blocks.emplace_back(block.orbit.name(), block.epsilon);
    std::vector<fv::ExpectedCase> expected;
    for (const auto& [m, t] : cases) expected.push_back({m, t, blocks});
    const fv::ResumePoint point = fv::resume_point(fv::read_whole_file(options.certificate, "certificate"),
                                                   fv::read_whole_file(options.report, "report"), run_header,
                                                   report_header, expected, options.list_pivot_rows);
    // The subtraction is unsigned and relies on kept being no larger than the number of cases.
    std::cerr << "Resuming: " << point.kept << " of " << cases.size() << " case(s) kept from " << options.certificate
              << ", " << cases.size() - point.kept << " to run.\n";
    return point;
}

// Exit status: 0 when every selected case is proved or when the run only tests, estimates or
// lists; 1 when some case is not proved; 2 when a single case was asked for without a usable m and
// t. Other failures leave as exceptions.
int run(int argc, char** argv) {
    fv::Options options = fv::parse_options(argc, argv);
    const fv::CurveConfig config = fv::curve_config(options.d1, options.d2);
    // MODULUS is shared by the whole program. The shard names, the run header and the case lines
    // all read it, so it has to be set before any of them is made.
    fv::MODULUS = options.prime;
    fv::warn_legacy_profile(options.profile);

    if (options.self_test) {
        fv::self_test();
        return 0;
    }
    // The self-test has already returned, so it needs no case. Otherwise, unless all is set, both
    // m and t must be at least 1; m = 6 with t = 0 ends here.
    if (!options.all && (options.m < 1 || options.t < 1)) {
        fv::usage(std::cerr);
        return 2;
    }
    fv::check_run_rules(options, config);
    // The shard names replace any names given in the options. This has to come before the resume
    // check and the opening, which both read the names from options.
    if (!options.shard_prefix.empty()) {
        const fv::OutputNames names = fv::shard_output_names(options, config);
        options.certificate = names.certificate;
        options.report = names.report;
    }
    const fv::CaseList cases = fv::selected_cases(options, config);
    if (options.estimate_only || options.list_shards) {
        if (options.estimate_only) fv::print_estimates(config, cases);
        if (options.list_shards) fv::print_shards(options, config, cases);
        return 0;
    }

    // Refused before the outputs are opened, so that the files already at
    // their paths stay as they were.
    if (fv::selected_blocks(options, config).empty())
        throw std::runtime_error("requested symmetry orbit does not exist");
    // Opening a file creates it when it is absent, so a missing one has to be noticed here, before
    // open_outputs. A failed existence query counts as missing too.
    if (options.resume)
        for (const auto& [name, what] : {std::pair{&options.certificate, "certificate"}, {&options.report, "report"}})
            if (std::error_code ec; !std::filesystem::exists(*name, ec))
                throw std::runtime_error(std::string("cannot resume: no ") + what + " file: " + *name);

    const fv::RunDescription run{fv::mode_name(options.mode), options.profile,
                                 fv::finite_range_description(config, options.profile)};
    std::ostringstream text;
    fv::write_human_header(text, run, config);
    const std::string report_header = text.str();
    // The stream is used for both headers; without emptying it, the run header would begin with
    // the report header.
    text.str("");
    fv::write_run_header(text, run, config);
    const std::string run_header = text.str();

    // Stays at its defaults, nothing kept, unless resuming. The callback below fills it from
    // inside open_outputs, once both files are locked, so what it read cannot be changed by
    // another run that honours the lock.
    fv::ResumePoint kept;
    std::function<fv::KeptBytes()> keep;
    if (options.resume)
        keep = [&]() -> fv::KeptBytes {
            kept = resume_point(options, config, cases, run_header, report_header);
            return {kept.certificate_bytes, kept.report_bytes};
        };
    auto [certificate, report] = fv::open_outputs(options.certificate, options.report, keep);
    // Zero kept bytes means a new run, or a resumed one that could keep nothing. Both files then
    // start empty and need their headers; otherwise the headers are among the kept bytes. The
    // certificate's count decides for both files.
    if (kept.certificate_bytes == 0) {
        certificate.append(run_header);
        report.append(report_header);
    }

    bool all_proved = true;
    // Verdicts of kept cases are printed again, so standard output covers the whole selection, and
    // an earlier case that was not proved still makes the exit status 1.
    for (std::size_t i = 0; i < kept.kept; ++i) {
        std::cout << "(m,t)=(" << cases[i].first << "," << cases[i].second
                  << "): " << (kept.proved[i] ? "VANISHING PROVED" : "NOT PROVED") << "\n";
        all_proved = all_proved && kept.proved[i];
    }
    if (kept.kept > 0) fv::finish_standard_output();
    // Kept cases are a prefix of the list: with 5 cases and 2 kept, cases[2] to cases[4] are run.
    const fv::CaseList missing(cases.begin() + static_cast<std::ptrdiff_t>(kept.kept), cases.end());
    const fv::StatusLine status(options, config, missing);
    for (const auto& [m, t] : missing) {
        std::cerr << "=== finite vanishing m=" << m << " t=" << t << " mod " << fv::MODULUS << " ===\n";
        fv::status_case_started(m, t);
        const fv::CaseResult result = fv::run_case(options, m, t);
        // The line is built in memory first, so that append receives it as one piece. The
        // certificate is written before the report, so a run stopped between the two can leave a
        // certificate line without its report section.
        std::ostringstream line;
        fv::write_case_json(line, config, result, options.list_pivot_rows);
        certificate.append(line.str());
        std::ostringstream section;
        fv::write_human_case(section, result);
        report.append(section.str());
        std::cout << "(m,t)=(" << m << "," << t << "): " << (result.proved ? "VANISHING PROVED" : "NOT PROVED") << "\n";
        // A verdict that cannot be written ends the run at once.
        fv::finish_standard_output();
        all_proved = all_proved && result.proved;
    }
    // all_proved also counts the kept cases, so a resumed run prints the summary only if the
    // earlier verdicts were good as well.
    if (options.all && !options.all_explicit && config.symmetry == fv::Symmetry::cubic && all_proved)
        std::cout << fv::profile_summary(options.profile) << "\n";
    return all_proved ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) { return fv::guarded_main(run, argc, argv); }
