// Faults during a proving run, each met by ostrel as a process: the run
// killed between cases, a disk that fills up, an output directory removed
// while the run goes on, two names of one file, threads that cannot start and
// allocations that fail on a worker. Whatever happens, the certificate keeps
// only whole lines, and pellior judges what is left cleanly.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/process.hpp"

namespace {

namespace fs = std::filesystem;
using fvtest::lines_of;
using fvtest::read_file;
using fvtest::run_process;
using fvtest::ScratchDir;

// What a child is started with beyond its arguments.
struct Conditions {
    std::optional<rlim_t> file_size_limit;      // RLIMIT_FSIZE, with SIGXFSZ ignored so writes fail instead
    std::optional<rlim_t> stack_limit;          // RLIMIT_STACK, the default stack size of new threads
    std::optional<rlim_t> address_space_limit;  // RLIMIT_AS
    std::string fault;                          // FV_FAULT for ostrel_fault
    bool stderr_full = false;                   // hand it a standard error pipe that is already full
};

// A program running in the background with both output streams on pipes.
class Child {
public:
    Child(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd,
          const Conditions& conditions = {}) {
        int out[2], err[2];
        if (pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe failed");
        if (conditions.stderr_full) fill(err[1]);
        std::vector<std::string> storage{program};
        storage.insert(storage.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : storage) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            // A test run started in the background inherits SIGINT ignored;
            // the child gets it at its default, as from a terminal.
            signal(SIGINT, SIG_DFL);
            if (chdir(cwd.c_str()) != 0) _exit(127);
            const int in = open("/dev/null", O_RDONLY);
            dup2(in, 0);
            dup2(out[1], 1);
            dup2(err[1], 2);
            close(out[0]);
            close(err[0]);
            if (conditions.file_size_limit) {
                signal(SIGXFSZ, SIG_IGN);
                const rlimit l{*conditions.file_size_limit, *conditions.file_size_limit};
                setrlimit(RLIMIT_FSIZE, &l);
            }
            if (conditions.stack_limit) {
                const rlimit l{*conditions.stack_limit, *conditions.stack_limit};
                setrlimit(RLIMIT_STACK, &l);
            }
            if (conditions.address_space_limit) {
                const rlimit l{*conditions.address_space_limit, *conditions.address_space_limit};
                setrlimit(RLIMIT_AS, &l);
            }
            if (!conditions.fault.empty()) setenv("FV_FAULT", conditions.fault.c_str(), 1);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        close(out[1]);
        close(err[1]);
        out_ = out[0];
        err_ = err[0];
    }
    ~Child() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            wait();
        }
        close(out_);
        close(err_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Reads standard output until it holds text (true) or ends (false).
    bool read_out_until(const std::string& text) {
        while (out_text_.find(text) == std::string::npos)
            if (!read_some(out_, out_text_)) return false;
        return true;
    }
    void signal_child(int sig) { kill(pid_, sig); }
    // Reads both streams to their end and returns the status (128 + signal when killed).
    int finish() {
        pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
        std::string* into[2] = {&out_text_, &err_text_};
        int open_streams = 2;
        while (open_streams > 0 && poll(fds, 2, -1) > 0)
            for (int i = 0; i < 2; ++i)
                if (fds[i].fd >= 0 && fds[i].revents != 0 && !read_some(fds[i].fd, *into[i])) {
                    fds[i].fd = -1;
                    --open_streams;
                }
        return wait();
    }
    const std::string& out() const { return out_text_; }
    // Standard error without the bytes that filled the pipe beforehand.
    std::string err() const { return err_text_.substr(std::min(prefill_, err_text_.size())); }

private:
    // Fills the pipe so that the child blocks at its first write to it.
    void fill(int fd) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        const std::string chunk(4096, '#');
        for (;;) {
            const ssize_t n = write(fd, chunk.data(), chunk.size());
            if (n > 0)
                prefill_ += static_cast<std::size_t>(n);
            else if (n < 0 && errno == EAGAIN && write(fd, "#", 1) == 1)
                ++prefill_;
            else
                break;
        }
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
    static bool read_some(int fd, std::string& into) {
        char buf[4096];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return false;
        into.append(buf, static_cast<std::size_t>(n));
        return true;
    }
    int wait() {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::size_t prefill_ = 0;
    std::string out_text_;
    std::string err_text_;
};

const char* const CERT = "finite_vanishing_certificate.jsonl";

// The lines of a certificate, which must consist of whole lines only.
std::vector<std::string> whole_lines(const std::string& text) {
    EXPECT_TRUE(text.empty() || text.back() == '\n')
        << "a line was cut: ..." << text.substr(text.size() > 40 ? text.size() - 40 : 0);
    return lines_of(text);
}

fvtest::ProcessResult pellior(const ScratchDir& dir, const std::vector<std::string>& args) {
    return run_process(PELLIOR_BIN, args, dir.path());
}

TEST(Faults, KilledBetweenCasesTheCertificateKeepsWholeLinesThatVerify) {
    for (const int sig : {SIGKILL, SIGINT}) {
        ScratchDir dir;
        Child run(OSTREL_BIN, {"--all", "--degrees", "1", "8", "--mode", "full"}, dir.path());
        ASSERT_TRUE(run.read_out_until("(m,t)=(3,2): VANISHING PROVED\n"));
        run.signal_child(sig);
        EXPECT_EQ(run.finish(), 128 + sig);
        // The case (3,2) is on disk before its verdict line; the run stopped in a later case.
        const auto lines = whole_lines(read_file(dir / CERT));
        ASSERT_GE(lines.size(), 2u);
        ASSERT_LT(lines.size(), 8u);
        EXPECT_EQ(lines[0].rfind("{\"kind\":\"finite-vanishing-run\",", 0), 0u);
        EXPECT_EQ(lines[1].rfind("{\"kind\":\"finite-vanishing-case\",\"m\":3,\"t\":2,", 0), 0u);
        const auto judged = pellior(dir, {"--degrees", "1", "8", CERT});
        EXPECT_EQ(judged.status, 1) << judged.err;
        const std::size_t missing = 48 - 8 * (lines.size() - 1);
        EXPECT_EQ(judged.err.rfind("CERTIFICATE SET INCOMPLETE: " + std::to_string(missing) + " missing block(s)\n", 0),
                  0u)
            << judged.err;
        EXPECT_EQ(judged.err.find("m=3 t=2"), std::string::npos);
    }
}

TEST(Faults, AFullDiskCutsOffTheLineItCouldNotWrite) {
    // The limit on file sizes stands for a full disk: the header fits, the
    // first case line or report section does not, and the write fails part way.
    const struct {
        std::vector<std::string> extra;
        const char* file;
        const char* message;
    } cases[] = {
        {{}, CERT, "ERROR: cannot write certificate file: finite_vanishing_certificate.jsonl\n"},
        {{"--certificate", "/dev/null"},
         "finite_vanishing_report.txt",
         "ERROR: cannot write report file: finite_vanishing_report.txt\n"},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        std::vector<std::string> args{"--degrees", "1", "9", "--m", "3", "--t", "3", "--mode", "full"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        Conditions conditions;
        conditions.file_size_limit = 600;
        Child run(OSTREL_BIN, args, dir.path(), conditions);
        EXPECT_EQ(run.finish(), 2);
        EXPECT_EQ(run.out(), "");
        const std::string err = run.err();
        EXPECT_EQ(err.substr(err.rfind("ERROR: ")), c.message);
        const std::string kept = read_file(dir / c.file);
        EXPECT_EQ(whole_lines(kept).size(), std::string(c.file) == CERT ? 1u : 7u) << kept;
        EXPECT_LT(kept.size(), 600u);
    }
    ScratchDir dir;
    Conditions conditions;
    conditions.file_size_limit = 600;
    Child run(OSTREL_BIN, {"--degrees", "1", "9", "--m", "3", "--t", "3", "--mode", "full"}, dir.path(), conditions);
    ASSERT_EQ(run.finish(), 2);
    // What is left is an audited header and no case: incomplete, not malformed.
    const auto judged = pellior(dir, {"--degrees", "1", "9", CERT});
    EXPECT_EQ(judged.status, 1);
    EXPECT_EQ(judged.err.rfind("CERTIFICATE SET INCOMPLETE: 18 missing block(s)\n", 0), 0u) << judged.err;
}

TEST(Faults, AnOutputDirectoryRemovedDuringTheRunFailsTheRun) {
    ScratchDir dir;
    fs::create_directory(dir / "out");
    Conditions conditions;
    // The child blocks at its first line on standard error, right after it has
    // written the headers, until the directory is gone.
    conditions.stderr_full = true;
    Child run(OSTREL_BIN, {"--m", "2", "--t", "1", "--certificate", "out/c.jsonl", "--report", "out/r.txt"}, dir.path(),
              conditions);
    for (int i = 0; i < 3000 && read_file(dir / "out" / "r.txt").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(read_file(dir / "out" / "c.jsonl").empty());
    fs::remove_all(dir / "out");
    EXPECT_EQ(run.finish(), 2);
    EXPECT_EQ(run.out(), "");
    const std::string err = run.err();
    EXPECT_EQ(err.substr(err.rfind("ERROR: ")), "ERROR: cannot write certificate file: out/c.jsonl\n");
}

TEST(Faults, TwoNamesOfOneFileAreRefusedBeforeEitherIsTruncated) {
    const struct {
        const char* name;
        void (*make)(const fs::path&);
        const char* certificate;
        const char* report;
    } cases[] = {
        {"hard link", [](const fs::path& d) { fs::create_hard_link(d / "a.txt", d / "b.txt"); }, "a.txt", "b.txt"},
        {"symbolic link", [](const fs::path& d) { fs::create_symlink("a.txt", d / "b.txt"); }, "b.txt", "a.txt"},
        {"dangling link", [](const fs::path& d) { fs::create_symlink("new.txt", d / "b.txt"); }, "b.txt", "new.txt"},
        {"link chain",
         [](const fs::path& d) {
             fs::create_symlink("c.txt", d / "b.txt");
             fs::create_symlink("new.txt", d / "c.txt");
         },
         "new.txt", "b.txt"},
        {"linked directory", [](const fs::path& d) { fs::create_directory_symlink(".", d / "here"); }, "here/a.txt",
         "a.txt"},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        fvtest::write_file(dir / "a.txt", "keep\n");
        c.make(dir.path());
        const auto r = run_process(
            OSTREL_BIN, {"--m", "1", "--t", "1", "--certificate", c.certificate, "--report", c.report}, dir.path());
        EXPECT_EQ(r.status, 2) << c.name;
        EXPECT_EQ(r.err, std::string("ERROR: certificate and report name the same file: ") + c.certificate + "\n")
            << c.name;
        EXPECT_EQ(read_file(dir / "a.txt"), "keep\n") << c.name;
        EXPECT_FALSE(fs::exists(dir / "new.txt")) << c.name;
    }
}

// Nothing of the case may be reported as proved: no verdict, no case line, and
// the run ends through the error line rather than a crash.
void expect_failed_before_any_case(const ScratchDir& dir, Child& run, const std::string& message) {
    EXPECT_EQ(run.finish(), 2);
    EXPECT_EQ(run.out(), "");
    const std::string err = run.err();
    ASSERT_NE(err.rfind("ERROR: "), std::string::npos) << err;
    EXPECT_EQ(err.substr(err.rfind("ERROR: ")), message);
    EXPECT_EQ(whole_lines(read_file(dir / CERT)).size(), 1u);
}

// Two names of one file that does not exist yet, through a bind mount: no
// name-based check can see it, so the opened files themselves are compared,
// before anything is truncated, and what was created is removed again.
// Needs a private mount namespace (root); skipped where there is none.
TEST(Faults, TwoNamesOfOneNewFileThroughABindMountAreRefused) {
    ScratchDir probe;
    if (run_process("/usr/bin/unshare", {"--mount", "--propagation", "private", "true"}, probe.path()).status != 0)
        GTEST_SKIP() << "no private mount namespace here (needs root and unshare)";
    for (const bool exists : {false, true}) {
        ScratchDir dir;
        fs::create_directory(dir / "a");
        fs::create_directory(dir / "b");
        if (exists) fvtest::write_file(dir / "a/x", "keep\n");
        const auto r =
            run_process("/usr/bin/unshare",
                        {"--mount", "--propagation", "private", "sh", "-c",
                         "mount --bind a b && exec \"$0\" --m 1 --t 1 --certificate a/x --report b/x", OSTREL_BIN},
                        dir.path());
        EXPECT_EQ(r.status, 2) << exists;
        EXPECT_EQ(r.err, "ERROR: certificate and report name the same file: a/x\n") << exists;
        EXPECT_EQ(r.out, "") << exists;
        if (exists)
            EXPECT_EQ(read_file(dir / "a/x"), "keep\n");
        else
            EXPECT_FALSE(fs::exists(dir / "a/x"));
        EXPECT_TRUE(fs::is_empty(dir / "b"));
    }
}

// Under an address-space limit too small for the block, the run ends with
// the budget's error, which says how much was needed and how much there was,
// instead of a bare "std::bad_alloc". (Not under the sanitizers, which reserve
// far more address space than any such limit allows.)
TEST(Faults, AnAddressSpaceLimitIsSeenAndNamedWhenTheBlockDoesNotFit) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' address space does not fit an address-space limit";
#endif
    ScratchDir dir;
    Conditions conditions;
    conditions.address_space_limit = 40 << 20;
    Child run(OSTREL_BIN, {"--m", "10", "--t", "3", "--orbit", "12", "--epsilon", "1", "--mode", "full"}, dir.path(),
              conditions);
    EXPECT_EQ(run.finish(), 2);
    EXPECT_EQ(run.out(), "");
    const std::vector<std::string> err = lines_of(run.err());
    ASSERT_FALSE(err.empty());
    // One block at --jobs 1: the need is more than the memory there is, and
    // fewer --jobs would not help.
    EXPECT_EQ(
        err.back().rfind("ERROR: not enough memory for the blocks running at once: the block needs more than the ", 0),
        0u)
        << run.err();
    EXPECT_EQ(err.back().substr(err.back().size() - std::min<std::size_t>(err.back().size(), 14)), " MiB available")
        << run.err();
}

TEST(Faults, TheRealProgramReportsAThreadThatCannotStart) {
    // A default thread stack larger than any memory. (ThreadSanitizer cannot
    // run a program with such a stack limit; its run skips this test.)
    ScratchDir dir;
    Conditions conditions;
    conditions.stack_limit = rlim_t(1) << 46;
    Child run(OSTREL_BIN, {"--m", "2", "--t", "1", "--jobs", "3"}, dir.path(), conditions);
    expect_failed_before_any_case(dir, run, "ERROR: thread constructor failed: Resource temporarily unavailable\n");
}

TEST(Faults, AThreadThatCannotStartEndsTheRunWithAnError) {
    // The third start fails: in the first pass, and (with two workers) as the
    // first start of the auto-mode fallback pass of (3,1).
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--m", "4", "--t", "1", "--jobs", "4"}, {"--m", "3", "--t", "1", "--jobs", "2"}}) {
        ScratchDir dir;
        Conditions conditions;
        conditions.fault = "start:3";
        Child run(OSTREL_FAULT_BIN, args, dir.path(), conditions);
        expect_failed_before_any_case(dir, run, "ERROR: thread constructor failed: Resource temporarily unavailable\n");
        if (args[1] == "4") {
            EXPECT_EQ(run.err().find("FULL-RANK"), std::string::npos) << "a block ran although a start had failed";
        } else {
            EXPECT_NE(run.err().find("Diagonal test deficient in "), std::string::npos);
        }
    }
}

TEST(Faults, AnAllocationFailingInsideAWorkerEndsTheRunWithAnError) {
    for (const char* fault : {"alloc:1", "alloc:2000"}) {
        ScratchDir dir;
        Conditions conditions;
        conditions.fault = fault;
        Child run(OSTREL_FAULT_BIN, {"--m", "4", "--t", "1", "--jobs", "3"}, dir.path(), conditions);
        expect_failed_before_any_case(dir, run, "ERROR: std::bad_alloc\n");
    }
    // One block whose matrix all four threads share: the failure may hit
    // any of them, at the start or deep in the elimination.
    for (const char* fault : {"alloc:1000", "alloc:50000"}) {
        ScratchDir dir;
        Conditions conditions;
        conditions.fault = fault;
        Child run(OSTREL_FAULT_BIN,
                  {"--m", "8", "--t", "2", "--orbit", "12", "--epsilon", "1", "--mode", "full", "--jobs", "4"},
                  dir.path(), conditions);
        expect_failed_before_any_case(dir, run, "ERROR: std::bad_alloc\n");
    }
    // Without a fault the test build proves the case like ostrel.
    ScratchDir dir;
    Child run(OSTREL_FAULT_BIN, {"--m", "4", "--t", "1", "--jobs", "3"}, dir.path());
    EXPECT_EQ(run.finish(), 0);
    EXPECT_EQ(run.out(), "(m,t)=(4,1): VANISHING PROVED\n");
}

}  // namespace
