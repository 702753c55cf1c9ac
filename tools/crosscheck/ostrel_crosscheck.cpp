// ostrel-crosscheck: an outside check of the blocks a certificate set
// records as proved by their full matrix. Each matrix is rebuilt with the
// reference column assembly and tied to the certificate by its matrix_hash;
// the square its pivot rows cut out must then have the determinant that the
// certificate's det_mod_p implies, computed here by FLINT or LinBox. A
// nonsingular square proves full column rank by itself.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "arith/field.hpp"
#include "block_check.hpp"
#include "certificate_blocks.hpp"
#include "crosscheck_options.hpp"
#include "determinant.hpp"
#include "driver/guarded_main.hpp"
#include "driver/options.hpp"
#include "model/context.hpp"
#include "model/curve_config.hpp"
#include "output/certificate.hpp"
#include "runtime/memory_limit.hpp"

namespace {

using fvcross::BlockOutcome;
using fvcross::CertifiedBlock;
using fvcross::Engine;

// Squares up to this many rows go to LinBox's sparse elimination (under
// --engine auto where LinBox is built, and under --engine linbox): it is as
// fast as the dense LU there. Larger ones go to LinBox's dense elimination
// where its fields hold the prime. On one thread it beats FLINT's LU on all
// of the block's threads: the largest m = 20 square (31931 rows) took 284 s
// and 5.2 GB against FLINT's 409 s on 15 threads and 10.3 GB, so large
// squares run side by side, one thread each, while their assembly takes the
// block's threads.
constexpr std::uint64_t AUTO_LINBOX_MAX = 1000;
// A block gets one thread per this many columns (at most --jobs): dense LU
// gains little from threads on small squares, which run side by side instead.
constexpr std::uint64_t COLUMNS_PER_THREAD = 2000;

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::uint64_t peak_memory_bytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
}

// The lines on standard error and, on a terminal, a status line kept below
// them.
class Board {
public:
    explicit Board(std::size_t total) : total_(total), terminal_(isatty(2) != 0) {}
    ~Board() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (terminal_) std::cerr << "\r\033[K" << std::flush;
    }
    void line(const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (terminal_) std::cerr << "\r\033[K";
        std::cerr << text << "\n";
        draw();
    }
    void started() {
        std::lock_guard<std::mutex> lock(mutex_);
        ++running_;
        draw();
    }
    void finished() {
        std::lock_guard<std::mutex> lock(mutex_);
        --running_;
        ++done_;
        draw();
    }

private:
    void draw() {
        if (!terminal_) return;
        std::cerr << "\rcross-check: " << done_ << " of " << total_ << " block(s) checked, " << running_ << " running, "
                  << std::fixed << std::setprecision(0) << seconds_since(start_) << " s" << std::defaultfloat
                  << std::flush;
    }

    std::mutex mutex_;
    std::size_t total_;
    std::size_t done_ = 0;
    std::size_t running_ = 0;
    bool terminal_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// One case's Context, built by the first of its blocks to start and released
// after the last one ends.
struct CaseContext {
    std::once_flag built;
    std::unique_ptr<fv::Context> ctx;
    std::mutex mutex;
    std::size_t remaining = 0;
};

struct Job {
    std::size_t index = 0;  // in the input order
    const CertifiedBlock* block = nullptr;
    Engine engine = Engine::flint;
    int threads = 1;
    std::uint64_t bytes = 0;
    CaseContext* context = nullptr;
};

struct Result {
    bool done = false;
    BlockOutcome outcome;
    Engine engine = Engine::flint;
    double seconds = 0;
    std::string error;
};

Engine engine_for(fvcross::EngineChoice choice, const CertifiedBlock& block) {
    if (choice == fvcross::EngineChoice::flint) return Engine::flint;
    const bool dense = block.columns > AUTO_LINBOX_MAX &&
                       fvcross::linbox_dense_cell_bytes(static_cast<std::uint64_t>(block.prime)) != 0;
    if (choice == fvcross::EngineChoice::linbox) return dense ? Engine::linbox_dense : Engine::linbox;
    if (!fvcross::have_linbox()) return Engine::flint;
    if (block.columns <= AUTO_LINBOX_MAX) return Engine::linbox;
    return dense ? Engine::linbox_dense : Engine::flint;
}

std::string mib(std::uint64_t bytes) { return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MiB"; }

std::string record_line(const CertifiedBlock& b, const Result& r, int threads) {
    std::ostringstream s;
    s << "{\"pair\":\"(" << b.d1 << "," << b.d2 << ")\",\"prime\":" << b.prime << ",\"m\":" << b.m << ",\"t\":" << b.t
      << ",\"orbit\":\"" << fv::json_escape(b.orbit) << "\",\"epsilon\":" << b.epsilon << ",\"columns\":" << b.columns
      << ",\"engine\":\"" << fvcross::engine_name(r.engine) << "\",\"engine_version\":\""
      << fv::json_escape(fvcross::engine_version(r.engine)) << "\",\"method\":\"" << fvcross::engine_method(r.engine)
      << "\",\"threads\":" << threads
      << ",\"det_mod_p\":" << b.det_mod_p << ",\"determinant\":";
    if (r.outcome.determinant_taken)
        s << r.outcome.determinant;
    else
        s << "null";
    s << ",\"expected\":";
    if (r.outcome.determinant_taken)
        s << r.outcome.expected;
    else
        s << "null";
    s << ",\"agrees\":" << (r.outcome.agrees ? "true" : "false");
    if (!r.outcome.agrees) s << ",\"difference\":\"" << fv::json_escape(r.outcome.difference) << "\"";
    s << ",\"seconds\":" << std::fixed << std::setprecision(6) << r.seconds
      << ",\"assembly_seconds\":" << r.outcome.assembly_seconds
      << ",\"determinant_seconds\":" << r.outcome.determinant_seconds
      << ",\"peak_memory_bytes\":" << peak_memory_bytes() << "}\n";
    return s.str();
}

// Runs the jobs of one prime: the largest first, each once its threads and
// its square's memory are free.
void run_jobs(std::vector<Job>& jobs, std::vector<Result>& results, int total_threads, std::uint64_t budget,
              Board& board, std::ofstream* record, std::mutex& record_mutex) {
    std::stable_sort(jobs.begin(), jobs.end(),
                     [](const Job& a, const Job& b) { return a.block->columns > b.block->columns; });
    std::mutex mutex;
    std::condition_variable freed;
    int free_threads = total_threads;
    std::uint64_t free_bytes = budget;
    bool failed = false;

    const auto work = [&](const Job& job) {
        Result& r = results[job.index];
        r.engine = job.engine;
        const auto start = std::chrono::steady_clock::now();
        // The dense LinBox elimination takes one thread: the others go back
        // once the square is filled.
        int held = job.threads;
        const auto assembled = [&] {
            if (job.engine != Engine::linbox_dense || held <= 1) return;
            std::lock_guard<std::mutex> lock(mutex);
            free_threads += held - 1;
            held = 1;
            freed.notify_all();
        };
        try {
            CaseContext& c = *job.context;
            std::call_once(c.built, [&] {
                auto ctx = std::make_unique<fv::Context>(job.block->m, job.block->t,
                                                         fv::curve_config(job.block->d1, job.block->d2));
                ctx->precompute(fv::Flavour::full);
                c.ctx = std::move(ctx);
            });
            r.outcome = fvcross::check_block(*job.block, *c.ctx, job.engine, job.threads, assembled);
            r.seconds = seconds_since(start);
            r.done = true;
            {
                std::lock_guard<std::mutex> lock(c.mutex);
                if (--c.remaining == 0) c.ctx.reset();
            }
            std::ostringstream line;
            line << "cross-check: " << fvcross::block_name(*job.block) << ": " << job.block->columns << " columns, ";
            if (r.outcome.determinant_taken)
                line << "determinant " << r.outcome.determinant << " by " << fvcross::engine_name(job.engine);
            else
                line << "no determinant taken";
            line << ", " << std::fixed << std::setprecision(3) << r.seconds
                 << " s: " << (r.outcome.agrees ? "agrees" : "DIFFERS: " + r.outcome.difference);
            board.line(line.str());
            if (record) {
                std::lock_guard<std::mutex> lock(record_mutex);
                *record << record_line(*job.block, r, job.threads) << std::flush;
            }
        } catch (const std::exception& e) {
            r.error = fvcross::block_name(*job.block) + ": " + e.what();
        }
        board.finished();
        std::lock_guard<std::mutex> lock(mutex);
        if (!r.error.empty()) failed = true;
        free_threads += held;
        free_bytes += job.bytes;
        freed.notify_all();
    };

    std::vector<std::thread> running;
    for (std::size_t k = 0; k < jobs.size(); ++k) {
        Job& job = jobs[k];
        std::unique_lock<std::mutex> lock(mutex);
        // A dense LinBox block starts with any free thread (it takes up to
        // its share for the assembly); the others wait for their share.
        const int needed = job.engine == Engine::linbox_dense ? 1 : job.threads;
        freed.wait(lock, [&] { return failed || (free_threads >= needed && free_bytes >= job.bytes); });
        if (failed) break;
        // Threads that the blocks still to start cannot use go to this one
        // (the last blocks of a run, a single large block).
        const int left = static_cast<int>(jobs.size() - k);
        if (job.engine == Engine::linbox_dense)
            job.threads = std::max(std::min(job.threads, free_threads), free_threads / left);
        else
            job.threads = std::max(job.threads, free_threads / left);
        free_threads -= job.threads;
        free_bytes -= job.bytes;
        lock.unlock();
        board.started();
        running.emplace_back(work, std::cref(job));
    }
    for (std::thread& t : running) t.join();
}

int run(int argc, char** argv) {
    const fvcross::CrossCheckOptions o = fvcross::parse_crosscheck_options(argc, argv);

    std::vector<CertifiedBlock> all;
    for (const std::string& file : o.files) {
        std::vector<CertifiedBlock> blocks = fvcross::read_certificate(file);
        all.insert(all.end(), std::make_move_iterator(blocks.begin()), std::make_move_iterator(blocks.end()));
    }
    const auto selected = [&](const CertifiedBlock& b) {
        return (!o.m || b.m == *o.m) && (!o.t || b.t == *o.t) && (!o.orbit || b.orbit == *o.orbit) &&
               (!o.epsilon || b.epsilon == *o.epsilon);
    };

    const std::uint64_t budget =
        o.memory_mib ? *o.memory_mib << 20 : static_cast<std::uint64_t>(fv::memory_available()) / 10 * 9;
    std::vector<const CertifiedBlock*> checked;
    std::vector<std::string> skipped;
    bool any_selected = false;
    for (const CertifiedBlock& b : all) {
        if (!selected(b)) continue;
        any_selected = true;
        if (!b.proved) {
            skipped.push_back(fvcross::block_name(b) + ": skipped, not proved");
            continue;
        }
        if (!b.full_proof) {
            skipped.push_back(fvcross::block_name(b) + ": skipped, proved by the diagonal test only");
            continue;
        }
        if (!b.has_pivot_rows)
            throw std::runtime_error("no pivot rows recorded for " + fvcross::block_name(b) +
                                     ": rerun the solver with --full-certificate");
        if (!fv::supported_pair(b.d1, b.d2))
            throw std::runtime_error("unsupported pair in " + b.file + ": (" + std::to_string(b.d1) + "," +
                                     std::to_string(b.d2) + ")");
        fv::check_prime(b.prime);
        fv::check_case_bounds(b.m, b.t);
        checked.push_back(&b);
    }
    if (!any_selected) throw std::runtime_error("no block of the certificates matches the selection");
    if (checked.empty()) throw std::runtime_error("no selected block is recorded as proved by its full matrix");

    // Every square must fit the budget on its own, before any work starts.
    std::vector<Job> jobs(checked.size());
    std::map<std::tuple<int, int, int, int, int>, CaseContext> contexts;
    for (std::size_t i = 0; i < checked.size(); ++i) {
        const CertifiedBlock& b = *checked[i];
        Job& j = jobs[i];
        j.index = i;
        j.block = &b;
        j.engine = engine_for(o.engine, b);
        j.threads = static_cast<int>(
            std::clamp<std::uint64_t>(b.columns / COLUMNS_PER_THREAD, 1, static_cast<std::uint64_t>(o.jobs)));
        j.bytes = fvcross::square_bytes(j.engine, b.columns, static_cast<std::uint64_t>(b.prime));
        if (j.bytes > budget)
            throw std::runtime_error("the square of " + fvcross::block_name(b) + " needs " + mib(j.bytes) +
                                     ", more than the memory budget of " + mib(budget));
        CaseContext& c = contexts[{b.prime, b.d1, b.d2, b.m, b.t}];
        ++c.remaining;
        j.context = &c;
    }

    std::unique_ptr<std::ofstream> record;
    if (!o.record.empty()) {
        record = std::make_unique<std::ofstream>(o.record, std::ios::trunc);
        if (!*record) throw std::runtime_error("cannot write record file: " + o.record);
    }
    std::mutex record_mutex;

    fvcross::set_engine_threads(o.jobs);
    auto board = std::make_unique<Board>(checked.size());
    for (const std::string& s : skipped) board->line("cross-check: " + s);

    // The prime is one setting of the whole process: the primes go one after
    // another, in the order they first appear.
    std::vector<Result> results(checked.size());
    std::vector<int> primes;
    for (const CertifiedBlock* b : checked)
        if (std::find(primes.begin(), primes.end(), b->prime) == primes.end()) primes.push_back(b->prime);
    for (int prime : primes) {
        fv::MODULUS = prime;
        std::vector<Job> of_prime;
        for (const Job& j : jobs)
            if (j.block->prime == prime) of_prime.push_back(j);
        run_jobs(of_prime, results, o.jobs, budget, *board, record.get(), record_mutex);
        for (const Result& r : results)
            if (!r.error.empty()) throw std::runtime_error(r.error);
    }
    if (record && !record->flush()) throw std::runtime_error("cannot write record file: " + o.record);

    board.reset();  // the status line goes before the verdict comes

    std::size_t by_flint = 0, by_linbox = 0, differing = 0;
    const Result* first = nullptr;
    const CertifiedBlock* first_block = nullptr;
    for (std::size_t i = 0; i < results.size(); ++i) {
        const Result& r = results[i];
        if (!r.done) throw std::runtime_error("internal error: a block was not checked");
        if (r.outcome.determinant_taken) (r.engine == Engine::flint ? by_flint : by_linbox) += 1;
        if (r.outcome.agrees) continue;
        ++differing;
        if (!first) {
            first = &r;
            first_block = checked[i];
        }
    }
    if (first) {
        std::cout << "CROSS-CHECK FAILED: " << fvcross::block_name(*first_block) << ": " << first->outcome.difference;
        if (differing > 1) std::cout << " (" << differing << " of " << results.size() << " block(s) differ)";
        std::cout << "\n";
        return 1;
    }
    std::cout << "CROSS-CHECK PASSED: " << results.size() << " block(s), determinants recomputed by FLINT (" << by_flint
              << ") and LinBox (" << by_linbox << ")\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) { return fv::guarded_main(run, argc, argv); }
