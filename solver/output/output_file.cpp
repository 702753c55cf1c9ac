#include "output/output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "arith/field.hpp"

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
                       "_m" + std::to_string(o.m) + "_t" + std::to_string(o.t) + "_p" + std::to_string(MODULUS);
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

OutputFile::OutputFile(std::string name, std::string what) : name_(std::move(name)), what_(std::move(what)) {
    struct stat before {};
    created_ = stat(name_.c_str(), &before) != 0 && errno == ENOENT;
    do fd_ = open(name_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) throw std::runtime_error("cannot open " + what_ + " file: " + name_);
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : name_(std::move(other.name_)),
      what_(std::move(other.what_)),
      fd_(other.fd_),
      created_(other.created_),
      written_(other.written_) {
    other.fd_ = -1;
}

OutputFile::~OutputFile() {
    if (fd_ >= 0) close(fd_);
}

bool OutputFile::same_file(const OutputFile& other) const {
    struct stat a {}, b {};
    if (fstat(fd_, &a) != 0 || fstat(other.fd_, &b) != 0) return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void OutputFile::truncate(std::uintmax_t keep) {
    struct stat st {};
    if (fstat(fd_, &st) != 0) throw std::runtime_error("cannot open " + what_ + " file: " + name_);
    if (!S_ISREG(st.st_mode)) keep = 0;
    if (S_ISREG(st.st_mode) && (ftruncate(fd_, static_cast<off_t>(keep)) != 0 ||
                                lseek(fd_, static_cast<off_t>(keep), SEEK_SET) < 0))
        throw std::runtime_error("cannot open " + what_ + " file: " + name_);
    written_ = keep;
}

void OutputFile::discard() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    // The file a link led to is the one that was created, not the link.
    std::error_code ec;
    if (created_) std::filesystem::remove(resolved(name_), ec);
    created_ = false;
}

void OutputFile::append(const std::string& text) {
    namespace fs = std::filesystem;
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Cut back to the last whole piece (a regular file only; a device keeps
            // nothing). Should that fail too, the error below still reports the file.
            struct stat st {};
            if (fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) {
                const int cut = ftruncate(fd_, static_cast<off_t>(written_));
                (void)cut;
            }
            fail();
        }
        done += static_cast<std::size_t>(n);
    }
    written_ += text.size();
    std::error_code ec;
    if (!fs::exists(name_, ec)) fail();
}

OutputFiles open_outputs(const std::string& certificate_name, const std::string& report_name,
                         std::uintmax_t certificate_keep, std::uintmax_t report_keep) {
    require_distinct_outputs(certificate_name, report_name);
    OutputFile certificate(certificate_name, "certificate");
    std::optional<OutputFile> report;
    try {
        report.emplace(report_name, "report");
    } catch (...) {
        certificate.truncate(certificate_keep);
        throw;
    }
    if (certificate.same_file(*report)) {
        report->discard();
        certificate.discard();
        throw std::runtime_error("certificate and report name the same file: " + certificate_name);
    }
    certificate.truncate(certificate_keep);
    report->truncate(report_keep);
    return OutputFiles{std::move(certificate), std::move(*report)};
}

void OutputFile::fail() const { throw std::runtime_error("cannot write " + what_ + " file: " + name_); }

}  // namespace fv
