/*
 * Names, opens, locks and writes the two output files of a run without harming what they already
 * hold. Opening leaves the content alone; the names, the opened files and the standard streams are
 * compared, both files are locked, and a resumed run reads its old output, all before anything is
 * cut. After that each append adds one piece and moves written_, the length that a failed append
 * cuts back to. The lock belongs to the open descriptor, so it lasts as long as the OutputFile
 * that owns it.
 */
#include "output/output_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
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
    // The calls below report through ec instead of throwing, so an odd path still yields something
    // to compare.
    std::error_code ec;
    fs::path p = fs::absolute(name, ec);
    // 40 links, as many as the system itself follows before giving up.
    for (int hops = 0; hops < 40 && fs::is_symlink(fs::symlink_status(p, ec)); ++hops) {
        const fs::path target = fs::read_symlink(p, ec);
        if (ec) break;
        // A relative target counts from the directory that holds the link: /a/link pointing to
        // ../b/out leads to /a/../b/out.
        p = target.is_absolute() ? target : p.parent_path() / target;
    }
    // Resolves the part of the path that exists and keeps the rest as text, so it also works for a
    // file not yet created.
    const fs::path canonical = fs::weakly_canonical(p, ec);
    return ec ? p.lexically_normal() : canonical;
}

}  // namespace

OutputNames shard_output_names(const Options& o, const CurveConfig& config) {
    std::string base = o.shard_prefix + "_d" + std::to_string(config.d1) + "_" + std::to_string(config.d2) + "_m" +
                       std::to_string(o.m) + "_t" + std::to_string(o.t) + "_p" + std::to_string(MODULUS);
    // With orbit 2 and epsilon 1 this adds _chi2_epsplus; zero or a negative epsilon gives minus.
    if (!o.orbit.empty()) base += "_chi" + o.orbit + "_eps" + (o.epsilon > 0 ? "plus" : "minus");
    return {base + ".jsonl", base + ".txt"};
}

bool same_output_file(const std::string& a, const std::string& b) {
    namespace fs = std::filesystem;
    if (resolved(a) == resolved(b)) return true;
    // Comparing by file identity needs files that exist, hence the two checks before equivalent.
    std::error_code ec;
    // Two names of one existing file (hard links) resolve to different paths.
    return fs::exists(a, ec) && fs::exists(b, ec) && fs::equivalent(a, b, ec);
}

void require_distinct_outputs(const std::string& certificate, const std::string& report) {
    if (same_output_file(certificate, report))
        throw std::runtime_error("certificate and report name the same file: " + certificate);
}

bool names_descriptor_file(const std::string& name, int fd) {
    struct stat file {
    }, open_file{};
    // stat follows symbolic links, so the file at the end of a link is compared. A name that does
    // not exist yet is no clash.
    if (stat(name.c_str(), &file) != 0 || fstat(fd, &open_file) != 0) return false;
    const bool keeps_offsets = S_ISREG(file.st_mode) || S_ISBLK(file.st_mode);
    return keeps_offsets && file.st_dev == open_file.st_dev && file.st_ino == open_file.st_ino;
}

OutputFile::OutputFile(std::string name, std::string what) : name_(std::move(name)), what_(std::move(what)) {
    struct stat before {};
    // open with O_CREAT does not tell whether it created the file, so this is found out
    // beforehand. Failures other than ENOENT do not count as absence, which keeps discard from
    // removing a file that may have been there.
    created_ = stat(name_.c_str(), &before) != 0 && errno == ENOENT;
    // O_TRUNC is left out on purpose: the file may belong to a running process, and its content
    // has to survive until the lock is held.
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
    // Without this the moved-from object's destructor would close the descriptor the new object
    // uses, and the lock would go with it.
    other.fd_ = -1;
}

OutputFile::~OutputFile() {
    if (fd_ >= 0) close(fd_);
}

bool OutputFile::same_file(const OutputFile& other) const {
    struct stat a {
    }, b{};
    if (fstat(fd_, &a) != 0 || fstat(other.fd_, &b) != 0) return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool OutputFile::clashes_with_descriptor(int fd) const {
    struct stat mine {
    }, theirs{};
    if (fstat(fd_, &mine) != 0 || fstat(fd, &theirs) != 0) return false;
    const bool keeps_offsets = S_ISREG(mine.st_mode) || S_ISBLK(mine.st_mode);
    return keeps_offsets && mine.st_dev == theirs.st_dev && mine.st_ino == theirs.st_ino;
}

bool OutputFile::lock() {
    struct stat st {};
    if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return true;
    int r;
    // LOCK_NB makes a lock held elsewhere fail at once with EWOULDBLOCK instead of waiting for the
    // other run to end.
    do r = flock(fd_, LOCK_EX | LOCK_NB);
    while (r != 0 && errno == EINTR);
    return r == 0 || errno != EWOULDBLOCK;
}

void OutputFile::truncate(std::uintmax_t keep) {
    struct stat st {};
    if (fstat(fd_, &st) != 0) throw std::runtime_error("cannot open " + what_ + " file: " + name_);
    if (!S_ISREG(st.st_mode)) keep = 0;
    // ftruncate does not move the write position, which is still 0 after opening. With keep = 120
    // the seek makes the next piece start at byte 120 instead of overwriting the kept ones.
    if (S_ISREG(st.st_mode) &&
        (ftruncate(fd_, static_cast<off_t>(keep)) != 0 || lseek(fd_, static_cast<off_t>(keep), SEEK_SET) < 0))
        throw std::runtime_error("cannot open " + what_ + " file: " + name_);
    written_ = keep;
}

void OutputFile::discard(bool remove_created) {
    if (fd_ >= 0) close(fd_);
    // Marks the descriptor as closed, so that the destructor does not close it a second time.
    fd_ = -1;
    // The file a link led to is the one that was created, not the link.
    std::error_code ec;
    if (created_ && remove_created) std::filesystem::remove(resolved(name_), ec);
    created_ = false;
}

void OutputFile::append(const std::string& text) {
    namespace fs = std::filesystem;
    std::size_t done = 0;
    // write may take less than it was given: if 60 of 100 bytes go out, the next turn sends the
    // other 40. A result of 0 counts as a failure, or the loop might never end.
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
    // Advanced only once the whole piece is out, so written_ marks the end of the last complete
    // piece.
    written_ += text.size();
    std::error_code ec;
    // A deleted file still accepts writes through its open descriptor, so the name has to be
    // checked separately.
    if (!fs::exists(name_, ec)) fail();
}

OutputFiles open_outputs(const std::string& certificate_name, const std::string& report_name,
                         const std::function<KeptBytes()>& keep) {
    require_distinct_outputs(certificate_name, report_name);
    OutputFile certificate(certificate_name, "certificate");
    std::optional<OutputFile> report;
    try {
        report.emplace(report_name, "report");
    } catch (...) {
        // The destructor closes the file but does not remove it, so a certificate just created has
        // to be discarded explicitly.
        certificate.discard();
        throw;
    }
    // A file locked by another run stays, even if this call seemed to create it:
    // the other run may have created it in the meantime.
    const auto refuse = [&](const std::string& message, bool certificate_in_use = false, bool report_in_use = false) {
        // Always ends by throwing, so the checks below need no return after it. Each flag protects
        // the file whose lock failed from removal; the other one is still removed if it was
        // created here.
        report->discard(!report_in_use);
        certificate.discard(!certificate_in_use);
        throw std::runtime_error(message);
    };
    if (certificate.same_file(*report)) refuse("certificate and report name the same file: " + certificate_name);
    const std::pair<const OutputFile*, const std::string*> files[] = {{&certificate, &certificate_name},
                                                                      {&*report, &report_name}};
    const std::pair<int, const char*> streams[] = {{STDOUT_FILENO, "standard output"},
                                                   {STDERR_FILENO, "standard error"}};
    for (const auto& [file, name] : files)
        for (const auto& [fd, stream] : streams)
            if (file->clashes_with_descriptor(fd))
                refuse(std::string(file == &certificate ? "certificate" : "report") + " and " + stream +
                       " name the same file: " + *name);
    if (!certificate.lock()) refuse("certificate file is in use by another run: " + certificate_name, true);
    if (!report->lock()) refuse("report file is in use by another run: " + report_name, false, true);
    KeptBytes kept;
    if (keep) {
        try {
            // Runs while both files are locked and still uncut. An exception from it comes out as
            // a runtime_error with the same message, after the files are discarded.
            kept = keep();
        } catch (const std::exception& e) {
            refuse(e.what());
        }
    }
    // Without keep both counts are 0 and the files are emptied.
    certificate.truncate(kept.certificate);
    report->truncate(kept.report);
    // Moving hands the descriptors, and with them the locks, to the caller.
    return OutputFiles{std::move(certificate), std::move(*report)};
}

void OutputFile::fail() const { throw std::runtime_error("cannot write " + what_ + " file: " + name_); }

}  // namespace fv
