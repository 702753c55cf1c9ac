#include "output/output_file.hpp"

#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace fv {

namespace {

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

}  // namespace

OutputNames shard_output_names(const Options& o, const CurveConfig& config) {
    std::string base = o.shard_prefix + "_d" + std::to_string(config.d1) + "_" + std::to_string(config.d2) +
                       "_m" + std::to_string(o.m) + "_t" + std::to_string(o.t) + "_p" + std::to_string(o.prime);
    if (!o.orbit.empty()) base += "_chi" + o.orbit + "_eps" + (o.epsilon > 0 ? "plus" : "minus");
    return {base + ".jsonl", base + ".txt"};
}

void require_distinct_outputs(const std::string& certificate, const std::string& report) {
    namespace fs = std::filesystem;
    bool same = resolved(certificate) == resolved(report);
    std::error_code ec;
    // Two names of one existing file (hard links) resolve to different paths.
    if (!same && fs::exists(certificate, ec) && fs::exists(report, ec)) same = fs::equivalent(certificate, report, ec);
    if (same) throw std::runtime_error("certificate and report name the same file: " + certificate);
}

OutputFile::OutputFile(std::string name, std::string what)
    : name_(std::move(name)), what_(std::move(what)), stream_(name_, std::ios::out | std::ios::trunc) {
    if (!stream_) throw std::runtime_error("cannot open " + what_ + " file: " + name_);
}

void OutputFile::append(const std::string& text) {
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

void OutputFile::fail() const { throw std::runtime_error("cannot write " + what_ + " file: " + name_); }

}  // namespace fv
