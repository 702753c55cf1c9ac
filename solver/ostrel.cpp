// ostrel: proves finite vanishing cases by exact linear algebra over F_p.
//
// Parse, dispatch, run the cases one after another, and report: one
// certificate line and one report section per case, each on disk before the
// case's verdict line reaches standard output.
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>

#include "arith/field.hpp"
#include "driver/case_run.hpp"
#include "driver/options.hpp"
#include "driver/planning.hpp"
#include "driver/profiles.hpp"
#include "driver/self_test.hpp"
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

// The certificate and the report must be two different files: written
// through two streams, one file would end up as an interleaving of both.
void require_distinct_outputs(const fv::Options& o) {
    namespace fs = std::filesystem;
    std::error_code ec1, ec2;
    const fs::path a = fs::weakly_canonical(fs::absolute(o.certificate), ec1);
    const fs::path b = fs::weakly_canonical(fs::absolute(o.report), ec2);
    bool same = !ec1 && !ec2 && a == b;
    std::error_code ec3;
    if (!same && fs::exists(o.certificate, ec3) && fs::exists(o.report, ec3))
        same = fs::equivalent(o.certificate, o.report, ec3);
    if (same) throw std::runtime_error("certificate and report name the same file: " + o.certificate);
}

void flush_or_fail(std::ofstream& out, const std::string& what, const std::string& name) {
    out.flush();
    if (!out) throw std::runtime_error("cannot write " + what + " file: " + name);
}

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
    std::ofstream certificate(options.certificate, std::ios::out | std::ios::trunc);
    if (!certificate) throw std::runtime_error("cannot open certificate file: " + options.certificate);
    std::ofstream report(options.report, std::ios::out | std::ios::trunc);
    if (!report) throw std::runtime_error("cannot open report file: " + options.report);

    fv::write_human_header(report, options.prime, options.mode, config, options.profile);
    fv::write_run_header(certificate, options, config);
    flush_or_fail(certificate, "certificate", options.certificate);
    flush_or_fail(report, "report", options.report);

    bool all_proved = true;
    for (const auto& [m, t] : cases) {
        std::cerr << "=== finite vanishing m=" << m << " t=" << t << " mod " << options.prime << " ===\n";
        const std::vector<fv::BlockResult> blocks = fv::run_case(options, m, t);
        bool proved = true;
        for (const fv::BlockResult& b : blocks) proved = proved && b.proved;
        fv::write_case_json(certificate, m, t, options.prime, config, blocks, options.full_certificate);
        flush_or_fail(certificate, "certificate", options.certificate);
        fv::write_human_case(report, m, t, blocks);
        flush_or_fail(report, "report", options.report);
        std::cout << "(m,t)=(" << m << "," << t << "): " << (proved ? "VANISHING PROVED" : "NOT PROVED") << "\n";
        std::cout.flush();
        all_proved = all_proved && proved;
    }
    if (options.all && !options.all_explicit && config.symmetry_kind == 1 && all_proved)
        std::cout << fv::profile_summary(options.profile) << "\n";
    return all_proved ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::cout.flush();
        std::cerr << "ERROR: " << e.what() << "\n";
    } catch (...) {
        std::cerr << "ERROR: unknown failure\n";
    }
    return 2;
}
