// ostrel: proves finite vanishing cases by exact linear algebra over F_p.
//
// Parse, dispatch, run the cases one after another, and report: one
// certificate line and one report section per case, each on disk before the
// case's verdict line reaches standard output.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

#include "arith/field.hpp"
#include "driver/case_run.hpp"
#include "driver/guarded_main.hpp"
#include "driver/options.hpp"
#include "driver/planning.hpp"
#include "driver/profiles.hpp"
#include "driver/self_test.hpp"
#include "driver/standard_streams.hpp"
#include "editions/edition.hpp"
#include "model/curve_config.hpp"
#include "output/certificate.hpp"
#include "output/report.hpp"

namespace {

// Output names of a shard run, unique to the pair, the case, the prime and the block.
void derive_shard_names(fv::Options& o, const fv::CurveConfig& config) {
    std::string base = o.shard_prefix + "_d" + std::to_string(config.d1) + "_" + std::to_string(config.d2) +
                       "_m" + std::to_string(o.m) + "_t" + std::to_string(o.t) + "_p" + std::to_string(o.prime);
    if (!o.orbit.empty()) base += "_chi" + o.orbit + "_eps" + (o.epsilon > 0 ? "plus" : "minus");
    o.certificate = base + ".jsonl";
    o.report = base + ".txt";
}

// The file a name leads to once every symbolic link on the way is followed,
// also a link whose target does not exist yet: opening such a link creates
// its target.
std::filesystem::path resolved(const std::string& name) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path p = fs::absolute(name, ec);
    // 40 links, as many as the system itself follows before giving up.
    for (int hops = 0; hops < 40 && fs::is_symlink(fs::symlink_status(p, ec)); ++hops) {
        const fs::path target = fs::read_symlink(p, ec);
        if (ec) break;
        p = target.is_absolute() ? target : p.parent_path() / target;
    }
    const fs::path canonical = fs::weakly_canonical(p, ec);
    return ec ? p.lexically_normal() : canonical;
}

// The certificate and the report must be two different files: written
// through two streams, one file would end up as an interleaving of both.
// Checked before either is opened, so that neither is truncated.
void require_distinct_outputs(const fv::Options& o) {
    namespace fs = std::filesystem;
    bool same = resolved(o.certificate) == resolved(o.report);
    std::error_code ec;
    // Two names of one existing file (hard links) resolve to different paths.
    if (!same && fs::exists(o.certificate, ec) && fs::exists(o.report, ec))
        same = fs::equivalent(o.certificate, o.report, ec);
    if (same) throw std::runtime_error("certificate and report name the same file: " + o.certificate);
}

// An output file that takes whole pieces of text: each piece (one certificate
// line, one report section) is formatted beforehand and handed to the system
// in one write, then flushed, so that a run stopped at any moment, even by
// SIGKILL, leaves only whole pieces behind. A piece that fails to be written
// (a full disk) is cut off again before the error is raised.
class OutputFile {
public:
    // Opens name with truncation; error "cannot open " + what + " file: " + name.
    OutputFile(std::string name, std::string what)
        : name_(std::move(name)), what_(std::move(what)), stream_(name_, std::ios::out | std::ios::trunc) {
        if (!stream_) throw std::runtime_error("cannot open " + what_ + " file: " + name_);
    }

    // Writes and flushes text; error "cannot write " + what + " file: " + name
    // when that fails or when the file has lost its name (its directory was
    // removed), since the output would then reach no one.
    void append(const std::string& text) {
        namespace fs = std::filesystem;
        stream_.write(text.data(), static_cast<std::streamsize>(text.size()));
        stream_.flush();
        if (!stream_) {
            // Closing first, so that nothing still buffered is written after the cut.
            stream_.close();
            std::error_code ec;
            if (fs::is_regular_file(name_, ec)) fs::resize_file(name_, written_, ec);
            fail();
        }
        written_ += text.size();
        std::error_code ec;
        if (!fs::exists(name_, ec)) fail();
    }

private:
    [[noreturn]] void fail() const { throw std::runtime_error("cannot write " + what_ + " file: " + name_); }

    std::string name_;
    std::string what_;
    std::ofstream stream_;
    std::uintmax_t written_ = 0;
};

int run(int argc, char** argv) {
    fv::Options options = fv::parse_options(argc, argv);
    const fv::CurveConfig config = fv::curve_config(options.d1, options.d2);
    fv::MODULUS = options.prime;
    fv::warn_legacy_profile(options.profile);

    if (options.self_test) {
        fv::self_test();
        return 0;
    }
    if (!options.all && (options.m < 1 || options.t < 1)) {
        fv::usage(std::cerr);
        return 2;
    }
    if (config.symmetry_kind == 0 && options.mode != "full")
        throw std::runtime_error("unequal-degree cases require --mode full");
    if (fv::cubic_only_profile(options.profile) && !(config.d1 == 3 && config.d2 == 3))
        throw std::runtime_error(fv::edition().cubic_only_message);
    if (!options.shard_prefix.empty()) {
        if (options.all) throw std::runtime_error("--shard-prefix is intended for one --m/--t case");
        derive_shard_names(options, config);
    }
    const fv::CaseList cases = fv::selected_cases(options, config);
    if (options.estimate_only || options.list_shards) {
        if (options.estimate_only) fv::print_estimates(config, cases);
        if (options.list_shards) fv::print_shards(options, config, cases);
        return 0;
    }

    require_distinct_outputs(options);
    OutputFile certificate(options.certificate, "certificate");
    OutputFile report(options.report, "report");

    std::ostringstream text;
    fv::write_human_header(text, options.prime, options.mode, config, options.profile);
    const std::string report_header = text.str();
    text.str("");
    fv::write_run_header(text, options, config);
    certificate.append(text.str());
    report.append(report_header);

    bool all_proved = true;
    for (const auto& [m, t] : cases) {
        std::cerr << "=== finite vanishing m=" << m << " t=" << t << " mod " << options.prime << " ===\n";
        const std::vector<fv::BlockResult> blocks = fv::run_case(options, m, t);
        bool proved = true;
        for (const fv::BlockResult& b : blocks) proved = proved && b.proved;
        std::ostringstream line;
        fv::write_case_json(line, m, t, options.prime, config, blocks, options.full_certificate);
        certificate.append(line.str());
        std::ostringstream section;
        fv::write_human_case(section, m, t, blocks);
        report.append(section.str());
        std::cout << "(m,t)=(" << m << "," << t << "): " << (proved ? "VANISHING PROVED" : "NOT PROVED") << "\n";
        // A verdict that cannot be written ends the run at once.
        fv::finish_standard_output();
        all_proved = all_proved && proved;
    }
    if (options.all && !options.all_explicit && config.symmetry_kind == 1 && all_proved)
        std::cout << fv::profile_summary(options.profile) << "\n";
    return all_proved ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) { return fv::guarded_main(run, argc, argv); }
