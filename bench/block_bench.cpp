// block_bench: times the rank engines side by side on the same block matrices.
//
// For each matrix (by default the (3,3) block ("12", +1) in full mode at
// m = 8, 10, 12 with the baseline minimal twist, and one block of each other
// pair) the templates are built once; then every engine runs in a child
// process of its own, so that its peak memory is its own: the reference
// engine, the fast engine on each number of threads of --threads (the block
// alone on a pool of that many threads, which all share its matrix), LinBox's
// sparse elimination and FLINT's dense rank (the last two when the program
// was built with them). All ranks must agree, and the fast engine must give
// exactly the reference's figures on every number of threads. The speed-up
// column is the one-thread time of the fast engine over the row's time, and
// Gentries/s its applied pivot entries per second of the second pass.
//
// Usage: block_bench [--m LIST] [--t T] [--threads LIST] [--skip-reference LIST]
//                    [--skip-linbox LIST] [--skip-flint LIST] [--no-other-pairs] [--prime P]
//                    [--first-pass]
// LIST is a comma-separated list of m values of the (3,3) block, or "all";
// --t fixes the twist of the (3,3) blocks (default (m + 3) / 4); --threads
// lists thread counts (default 1,2,4,8,15). --first-pass times the fast
// engine's first pass alone (the row survey, in the assembly column) and
// checks that its row set is the same on every number of threads.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "arith/field.hpp"
#include "basis/blocks.hpp"
#include "basis/orbit.hpp"
#include "external_rank.hpp"
#include "matrix/fast/column_assembler.hpp"
#include "matrix/fast/fast_rank.hpp"
#include "matrix/fast/kernels.hpp"
#include "matrix/fast/row_survey.hpp"
#include "matrix/reference/rank.hpp"
#include "model/context.hpp"
#include "model/curve_config.hpp"
#include "runtime/worker_pool.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The first two engines are the solver's own and take the basis vectors directly; the last two
// take a matrix that assemble_matrix has built first.
enum class Engine { reference, fast, linbox, flint };

const char* engine_name(Engine e) {
    switch (e) {
        case Engine::reference: return "reference";
        case Engine::fast: return "fast";
        case Engine::linbox: return "linbox-sparse-elim";
        case Engine::flint: return "flint-dense";
    }
    // Reached only by a value outside the enumerators; it gives the function a result on every
    // path.
    return "?";
}

// What a child process reports back through its pipe.
struct Report {
    // The whole struct crosses the pipe as raw bytes, so its fields must stay plain values without
    // pointers or owning containers. With ok at 0 from the start, a Report that nobody filled
    // counts as a failure; run_engine sets it to 1 as its last step.
    int ok = 0;
    int threads = 1;
    std::uint64_t applied = 0;
    std::uint64_t rank = 0, rows = 0, columns = 0, nonzeros = 0;
    std::uint64_t stored_peak = 0, stored_end = 0;
    std::int32_t det = 0;
    std::uint64_t pivot_hash = 0, matrix_hash = 0, echelon_hash = 0;
    // A negative time means that the engine did not measure this part; the table in main then
    // shows "-" instead of a number.
    double assembly = -1, elimination = -1, total = 0;
    double waiting = 0, longest_waiting = 0, fold = 0, echelon_fold = 0, last_fold = 0;
    std::uint64_t waits = 0, polls = 0, blocked = 0, blocked_on_earliest = 0;
    std::uint64_t applications = 0, passes = 0;
    // Applied entries in passes serving 1 .. 8, 9 .. 16 and 17 or more columns.
    std::uint64_t by_lanes[10] = {};
    std::uint64_t echelon_pairs = 0, chain_segments = 0, chain_pairs = 0;
    std::uint64_t batches = 0, batched_pivots = 0, batched_entries = 0;
    // A buffer inside the struct, since a pointer into the child's memory would mean nothing to
    // the parent. snprintf cuts a longer message to 255 characters and a terminator.
    char error[256] = {0};
};

// One row group of the benchmark: the pair (d1, d2), the size m, the twist t and the block to
// rank. The label reads the global fv::MODULUS, so it is right only after main has set the prime.
struct BenchBlock {
    int d1, d2, m, t;
    fv::Block block;
    std::string label() const {
        std::ostringstream s;
        s << "(" << d1 << "," << d2 << ") m=" << m << " t=" << t << " p=" << fv::MODULUS << " block "
          << block.orbit.name() << " eps " << block.epsilon << " full";
        return s.str();
    }
};

// The assembled matrix with rows numbered in key order, for the libraries.
fvbench::SparseByColumns assemble_matrix(const fv::Context& ctx, const std::vector<fv::BasisVector>& vectors) {
    // Works in two passes: the first assembles each vector into its own keys and values and
    // gathers all keys, the second replaces each key by its row number. The numbers cannot be
    // given in one pass, because a later column may bring a smaller key.
    fv::ColumnAssembler assembler(ctx, fv::Flavour::full);
    std::vector<std::vector<std::uint64_t>> keys(vectors.size());
    std::vector<std::vector<std::uint32_t>> values(vectors.size());
    std::vector<std::uint64_t> all;
    for (std::size_t i = 0; i < vectors.size(); ++i) {
        assembler.assemble(vectors[i], keys[i], values[i]);
        all.insert(all.end(), keys[i].begin(), keys[i].end());
    }
    // After sorting and removing duplicates, a key's position is its row number. Columns with keys
    // 3, 7 and 3, 9 leave 3, 7, 9, so their rows become 0, 1 and 0, 2. The numbering keeps the
    // order of the keys, so keys that ascend within a column give ascending rows.
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    fvbench::SparseByColumns m;
    m.rows = all.size();
    // The leading 0 and one offset after each column make columns + 1 offsets; a column without
    // entries repeats the offset before it.
    m.begin.push_back(0);
    for (std::size_t i = 0; i < vectors.size(); ++i) {
        for (std::size_t e = 0; e < keys[i].size(); ++e) {
            // The search always finds the key, because every key of every column went into the
            // sorted list. The cast needs the number of rows to fit in 32 bits.
            m.row.push_back(
                static_cast<std::uint32_t>(std::lower_bound(all.begin(), all.end(), keys[i][e]) - all.begin()));
            m.value.push_back(values[i][e]);
        }
        m.begin.push_back(m.row.size());
        // Swapping with an empty vector gives the memory back at once, where clear() would keep
        // the capacity. Both forms of the matrix would otherwise stay in memory whole, and this
        // process's peak is one of the reported figures.
        std::vector<std::uint64_t>().swap(keys[i]);
        std::vector<std::uint32_t>().swap(values[i]);
    }
    return m;
}

// Set by --first-pass: the fast engine runs its first pass (the row survey) alone.
bool first_pass_only = false;

// Runs in the child process and fills only the fields that its engine can supply; the others keep
// their defaults, which main prints as "-" or 0. Exceptions pass through to run_in_child, which
// turns them into an error message.
Report run_engine(Engine engine, const fv::Context& ctx, const std::vector<fv::BasisVector>& vectors, int threads) {
    Report r;
    r.threads = threads;
    const auto start = Clock::now();
    if (engine == Engine::fast && first_pass_only) {
        // The pool gets a single task, and the survey inside it is handed the current crew of that
        // pool. The task writes to r by reference, and r is read again only after run_pool has
        // returned.
        fv::run_pool(threads, 1, [&](std::size_t) {
            fv::AssemblerPool assemblers(ctx, fv::Flavour::full);
            const fv::RowSurvey survey = fv::survey_rows(assemblers, vectors, fv::current_crew());
            r.nonzeros = survey.nonzeros;
            const fv::RowNumbering numbering = fv::number_rows(survey.met);
            r.rows = numbering.slot_key.size();
            // The row set and the first keys, hashed, must agree on every number of threads.
            std::uint64_t hash = 1469598103934665603u;
            // Each step depends on the hash so far, so the order of the keys counts as well as
            // their values: a row set numbered differently would give a different hash.
            const auto mix = [&](std::uint64_t word) { hash = (hash ^ word) * 1099511628211u; };
            for (const std::uint64_t key : numbering.slot_key) mix(key);
            for (const std::uint64_t key : survey.first_key) mix(key);
            // Stored as the matrix hash so that main's comparison between thread counts covers it
            // without a case of its own. Rank, determinant and the other hashes stay 0 in this
            // mode and therefore compare equal.
            r.matrix_hash = hash;
        });
        r.assembly = seconds_since(start);
        r.columns = vectors.size();
    } else if (engine == Engine::reference || engine == Engine::fast) {
        // Only the fast engine is given stats to fill. The reference engine runs on the calling
        // thread, outside any pool, and returns its result alone.
        fv::FastRankStats stats;
        fv::RankResult result;
        if (engine == Engine::reference)
            result = fv::sparse_column_rank(ctx, vectors, fv::Flavour::full, false);
        else
            fv::run_pool(threads, 1, [&](std::size_t) {
                result = fv::fast_column_rank(ctx, vectors, fv::Flavour::full, false, &stats);
            });
        r.rank = result.rank;
        r.rows = result.rows;
        r.columns = result.columns;
        r.det = result.det_mod_p;
        r.pivot_hash = result.pivot_hash;
        r.matrix_hash = result.matrix_hash;
        r.echelon_hash = result.echelon_hash;
        // For the reference engine these fields stay at their defaults, so its row has a total but
        // no split into assembly and elimination.
        if (engine == Engine::fast) {
            r.assembly = stats.assembly_seconds;
            r.elimination = stats.elimination_seconds;
            r.nonzeros = stats.nonzeros;
            r.stored_peak = stats.peak_stored_pivot_entries;
            r.stored_end = stats.stored_pivot_entries;
            const fv::EliminationCounts& counts = stats.elimination;
            r.applied = counts.applied_entries;
            // The counters are in nanoseconds and the report in seconds: 2500000000 becomes 2.5.
            r.waiting = static_cast<double>(counts.waiting_ns) / 1e9;
            r.longest_waiting = static_cast<double>(counts.longest_waiting_ns) / 1e9;
            r.fold = static_cast<double>(counts.fold_ns) / 1e9;
            r.echelon_fold = static_cast<double>(counts.echelon_fold_ns) / 1e9;
            r.last_fold = static_cast<double>(stats.last_fold_ns) / 1e9;
            r.waits = counts.waits;
            r.polls = counts.polls;
            r.blocked = counts.blocked;
            r.blocked_on_earliest = counts.blocked_on_earliest;
            r.applications = counts.pivot_applications;
            r.passes = counts.pivot_passes;
            // Index k stands for passes serving k + 1 columns. The first eight keep a slot each, k
            // = 8 .. 15 share slot 8 and the rest share slot 9; a pass serving 11 columns has k =
            // 10 and lands in slot 8.
            for (std::size_t k = 0; k < fv::EliminationCounts::COUNTED_LANES; ++k)
                r.by_lanes[k < 8 ? k : k < 16 ? 8 : 9] += counts.entries_by_lanes[k];
            r.echelon_pairs = counts.stored_nonzeros + result.rank;  // a head per pivot, then its nonzero values
            r.chain_segments = counts.chain_segments;
            r.chain_pairs = counts.chain_pairs;
            r.batches = counts.batches;
            r.batched_pivots = counts.batched_pivots;
            r.batched_entries = counts.batched_entries;
        }
    } else {
        // The libraries need the matrix in explicit form, so the assembly time here also includes
        // gathering, sorting and renumbering the keys, all on one thread.
        const fvbench::SparseByColumns matrix = assemble_matrix(ctx, vectors);
        r.assembly = seconds_since(start);
        r.rows = matrix.rows;
        r.columns = matrix.columns();
        r.nonzeros = matrix.row.size();
        const auto elimination_start = Clock::now();
        const auto p = static_cast<std::uint32_t>(fv::MODULUS);
        // The time from here on includes turning the matrix into the library's own form, which
        // happens inside these calls. A library gives only a rank, so the hashes stay 0 and main
        // leaves them out of its comparison.
        r.rank =
            engine == Engine::linbox ? fvbench::linbox_sparse_rank(matrix, p) : fvbench::flint_dense_rank(matrix, p);
        r.elimination = seconds_since(elimination_start);
    }
    r.total = seconds_since(start);
    r.ok = 1;
    return r;
}

// Runs one engine in a child process; its peak resident memory comes back
// through wait4.
Report run_in_child(Engine engine, const fv::Context& ctx, const std::vector<fv::BasisVector>& vectors, int threads,
                    long& peak_kb) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    // Text still buffered at the fork would exist in both processes. Emptying the buffer here, and
    // leaving the child through _exit, keeps it from being printed twice.
    std::cout.flush();
    // The child inherits the context with its templates, the vectors and the modulus, so nothing
    // has to be sent to it or built again. Fork copies only the calling thread; the pools of
    // run_engine are therefore started in the child, after this point.
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        close(fds[0]);
        Report r;
        // An exception must not leave this block: the child would otherwise unwind into main's
        // loop as a second copy of the benchmark.
        try {
            r = run_engine(engine, ctx, vectors, threads);
        } catch (const std::exception& e) {
            r.ok = 0;
            std::snprintf(r.error, sizeof r.error, "%s", e.what());
        }
        const char* data = reinterpret_cast<const char*>(&r);
        std::size_t left = sizeof r;
        // write may take fewer bytes than offered, so the loop goes on from where it stopped. On
        // an error it gives up, and the parent notices the short report.
        while (left > 0) {
            const ssize_t n = write(fds[1], data, left);
            if (n <= 0) break;
            data += n;
            left -= static_cast<std::size_t>(n);
        }
        // Ends the child without running exit handlers or flushing inherited buffers. The status
        // is 0 even when the engine threw, because that failure travels in ok and error; another
        // status means that the process ended in some other way.
        _exit(0);
    }
    // The parent must give up its own write end. While it stayed open, a child that died early
    // would never produce an end of file, and the read below would wait forever.
    close(fds[1]);
    Report r;
    char* data = reinterpret_cast<char*>(&r);
    std::size_t got = 0;
    // Reading comes before wait4, so the child cannot be stuck writing while the parent waits for
    // its end. A result of 0 is the end of file, reached early if the child died before it had
    // sent everything.
    while (got < sizeof r) {
        const ssize_t n = read(fds[0], data + got, sizeof r - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    close(fds[0]);
    int status = 0;
    struct rusage usage {};
    // Collects the ended child and its resource usage alone; getrusage with RUSAGE_CHILDREN would
    // give the largest peak over all children so far. On Linux ru_maxrss is in kilobytes.
    wait4(pid, &status, 0, &usage);
    peak_kb = usage.ru_maxrss;
    // A partial report may have overwritten some fields, so it is thrown away whole, which also
    // puts ok back to 0. The raw wait status tells how the child ended: one killed by SIGKILL, as
    // when memory runs out, shows status 9.
    if (got != sizeof r) {
        r = Report{};
        std::snprintf(r.error, sizeof r.error, "child ended without a result (status %d)", status);
    }
    return r;
}

// The set sorts the values and drops duplicates, and empty items are passed over: "10,8,,8" gives
// 8, 10. The word "all" stands for 1 .. 20. An item that does not begin with a number makes
// std::stoi throw.
std::set<int> parse_list(const std::string& text) {
    std::set<int> values;
    if (text == "all") {
        for (int m = 1; m <= 20; ++m) values.insert(m);
        return values;
    }
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ','))
        if (!item.empty()) values.insert(std::stoi(item));
    return values;
}

void usage() {
    std::cerr << "usage: block_bench [--m LIST] [--t T] [--threads LIST] [--skip-reference LIST]\n"
                 "                   [--skip-linbox LIST] [--skip-flint LIST] [--no-other-pairs] [--prime P]\n"
                 "                   [--first-pass]\n"
                 "LIST: comma-separated m values of the (3,3) block, or all; --threads: thread counts\n";
}

}  // namespace

int main(int argc, char** argv) {
    std::set<int> sizes{8, 10, 12};
    std::set<int> thread_counts{1, 2, 4, 8, 15};
    // Zero means that no twist was given; each (3,3) block then gets its default from its own m.
    int twist = 0;
    std::set<int> skip_reference, skip_linbox, skip_flint;
    bool other_pairs = true;
    int prime = 5;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the argument after the option and moves i onto it, so that the loop does not read
        // it again as an option. It may be called only once per option, and ends the program with
        // status 2 when nothing follows.
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                usage();
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--m")
            sizes = parse_list(value());
        else if (arg == "--t")
            twist = std::stoi(value());
        else if (arg == "--threads")
            thread_counts = parse_list(value());
        else if (arg == "--skip-reference")
            skip_reference = parse_list(value());
        else if (arg == "--skip-linbox")
            skip_linbox = parse_list(value());
        else if (arg == "--skip-flint")
            skip_flint = parse_list(value());
        else if (arg == "--no-other-pairs")
            other_pairs = false;
        else if (arg == "--prime")
            prime = std::stoi(value());
        else if (arg == "--first-pass")
            first_pass_only = true;
        else {
            usage();
            return 2;
        }
    }
    if (!fv::is_prime(prime) || prime < 5) {
        std::cerr << "block_bench: --prime must be a prime of at least 5\n";
        return 2;
    }
    // The modulus is global and must be set before the first context or label is made; the
    // children inherit it through fork.
    fv::MODULUS = prime;
    std::printf("vector unit of the kernels: %s\n", fv::vector_unit_name(fv::vector_unit()));

    std::vector<BenchBlock> chosen;
    // The default twist uses integer division: m = 8 gives 11 / 4 = 2, m = 10 gives 13 / 4 = 3 and
    // m = 12 gives 15 / 4 = 3.
    for (int m : sizes) chosen.push_back({3, 3, m, twist > 0 ? twist : (m + 3) / 4, {fv::ORBITS[5], 1}});
    if (other_pairs) {
        // These blocks have fixed sizes and twists, so --m and --t do not touch them.
        chosen.push_back({2, 5, 6, 3, {fv::cyclic_orbits(5)[1], 1}});
        chosen.push_back({2, 6, 6, 3, {fv::cyclic_orbits(6)[1], 1}});
        chosen.push_back({1, 8, 6, 3, {fv::cyclic_characters(8)[1], 0}});
        chosen.push_back({1, 9, 6, 3, {fv::cyclic_characters(9)[1], 0}});
        chosen.push_back({3, 4, 4, 3, fv::blocks_of(fv::curve_config(3, 4)).front()});
    }

    // Cleared by a failed run or a disagreement in any block and never set again; it decides the
    // exit status.
    bool agree = true;
    for (const BenchBlock& block : chosen) {
        const auto template_start = Clock::now();
        fv::Context ctx(block.m, block.t, fv::curve_config(block.d1, block.d2));
        // Done in the parent, before any fork, so that all engines of this block start from the
        // same finished templates. Its time is printed apart and is in no engine's total.
        ctx.precompute(fv::Flavour::full);
        const double template_seconds = seconds_since(template_start);
        const auto vectors = fv::block_columns(ctx.config, block.m, block.block);
        std::printf("\n%s: %zu columns; template precompute %.3f s\n", block.label().c_str(), vectors.size(),
                    template_seconds);
        std::printf("  %-19s %7s %10s %12s %10s %8s %10s %9s %7s %7s %10s %12s\n", "engine", "threads", "assembly",
                    "elimination", "total", "speed-up", "Gentries/s", "peak MB", "rank", "rows", "nonzeros",
                    "pivot peak");
        // The skip lists name sizes of the (3,3) block only: --skip-flint 6 does not skip FLINT on
        // the (2,5) block, although its m is 6.
        const bool cubic = block.d1 == 3 && block.d2 == 3;
        std::vector<std::pair<Engine, Report>> reports;
        // Total time of the fast engine on one thread. The thread counts are visited in ascending
        // order, so a count of 1 comes first and the later rows can use it; without a 1 in
        // --threads, or if that run fails, the speed-up column shows "-".
        double one_thread = 0;
        // The reference goes first, so when it ran, the first report, against which the ranks are
        // compared below, is its own.
        for (Engine engine : {Engine::reference, Engine::fast, Engine::linbox, Engine::flint}) {
            if (first_pass_only && engine != Engine::fast) continue;
            if (engine == Engine::linbox && !fvbench::have_linbox()) continue;
            if (engine == Engine::flint && !fvbench::have_flint()) continue;
            // The last branch makes a temporary, so the whole expression is a temporary set;
            // binding it to a const reference keeps it alive to the end of this loop step.
            const std::set<int>& skip = engine == Engine::reference ? skip_reference
                                        : engine == Engine::linbox  ? skip_linbox
                                        : engine == Engine::flint   ? skip_flint
                                                                    : std::set<int>{};
            if (cubic && skip.count(block.m) > 0) {
                std::printf("  %-19s skipped\n", engine_name(engine));
                continue;
            }
            const std::set<int> counts = engine == Engine::fast ? thread_counts : std::set<int>{1};
            for (const int threads : counts) {
                long peak_kb = 0;
                const Report r = run_in_child(engine, ctx, vectors, threads, peak_kb);
                // A failed run counts against the final verdict but gets no report, so its empty
                // figures do not enter the comparisons below. The remaining runs still go ahead.
                if (!r.ok) {
                    std::printf("  %-19s %7d FAILED: %s (peak %.1f MB)\n", engine_name(engine), threads, r.error,
                                static_cast<double>(peak_kb) / 1024.0);
                    agree = false;
                    continue;
                }
                const auto number = [](double v) {
                    char b[32];
                    if (v < 0) return std::string("-");
                    std::snprintf(b, sizeof b, "%.3f", v);
                    return std::string(b);
                };
                if (engine == Engine::fast && threads == 1) one_thread = r.total;
                // One thread taking 6 s and four threads taking 2 s give 3.000 in the row for
                // four.
                const std::string speedup =
                    engine == Engine::fast && one_thread > 0 ? number(one_thread / r.total) : "-";
                // Applied entries over elimination seconds, in units of 1e9: 3e9 entries in 1.5 s
                // give 2.000. The test also keeps out an elimination time that was not measured
                // and is still -1.
                const std::string rate = r.applied > 0 && r.elimination > 0
                                             ? number(static_cast<double>(r.applied) / r.elimination / 1e9)
                                             : "-";
                const std::string nonzeros = r.nonzeros > 0 ? std::to_string(r.nonzeros) : "-";
                const std::string pivots = r.stored_peak > 0 ? std::to_string(r.stored_peak) : "-";
                std::printf("  %-19s %7d %10s %12s %10.3f %8s %10s %9.1f %7llu %7llu %10s %12s\n", engine_name(engine),
                            threads, number(r.assembly).c_str(), number(r.elimination).c_str(), r.total,
                            speedup.c_str(), rate.c_str(), static_cast<double>(peak_kb) / 1024.0,
                            static_cast<unsigned long long>(r.rank), static_cast<unsigned long long>(r.rows),
                            nonzeros.c_str(), pivots.c_str());
                // Shows the row as soon as its run ends, and leaves no buffered text for the next
                // child to inherit.
                std::fflush(stdout);
                reports.emplace_back(engine, r);
            }
        }
        // Where the elimination threads of the fast engine spend their time.
        bool time_header = false;
        for (const auto& [engine, r] : reports) {
            // The survey alone has no elimination, so in that mode the table and its header are
            // left out.
            if (engine != Engine::fast || first_pass_only) continue;
            if (!time_header)
                std::printf("  %-19s %7s %12s %12s %12s %10s %10s %10s %10s %10s %12s %10s\n", "elimination threads",
                            "threads", "elimination", "idle total", "idle longest", "fold", "echelon", "last fold",
                            "waits", "polls/wait", "col blocked", "on earliest");
            time_header = true;
            std::printf("  %-19s %7d %12.3f %12.3f %12.3f %10.3f %10.3f %10.3f %10llu %10.1f %12llu %9.1f%%\n", "",
                        r.threads, r.elimination, r.waiting, r.longest_waiting, r.fold, r.echelon_fold, r.last_fold,
                        static_cast<unsigned long long>(r.waits),
                        r.waits > 0 ? static_cast<double>(r.polls) / static_cast<double>(r.waits) : 0.0,
                        static_cast<unsigned long long>(r.blocked),
                        r.blocked > 0
                            ? 100.0 * static_cast<double>(r.blocked_on_earliest) / static_cast<double>(r.blocked)
                            : 0.0);
        }
        // How many columns a pass over a pivot serves, the share of the
        // applied entries in passes serving 1 .. 8, 9 .. 16 and more columns; the
        // echelon fold's thread time against the elimination's wall, the
        // share of its pairs folded through the split chain, and the pivots
        // a batched pass adds on average with the share of the applied
        // entries that batched passes made.
        bool pass_header = false;
        for (const auto& [engine, r] : reports) {
            if (engine != Engine::fast) continue;
            if (!pass_header)
                std::printf("  %-19s %7s %12s %10s   %-59s %12s %9s %9s %10s %8s\n", "pivot passes", "threads",
                            "passes", "lanes/pass", "% of entries by lanes 1 2 3 4 5 6 7 8 9-16 17+", "echelon/wall",
                            "segments", "split", "pivots/bat", "batched");
            pass_header = true;
            // The sum over all lanes is the base both for the shares and for the batched
            // percentage: 30 entries in a lane out of 120 print as 25.0. Without any entries the
            // guards print 0.0 instead of dividing by zero.
            std::uint64_t entries = 0;
            for (const std::uint64_t e : r.by_lanes) entries += e;
            std::string shares;
            for (const std::uint64_t e : r.by_lanes) {
                char b[16];
                std::snprintf(b, sizeof b, " %5.1f",
                              entries > 0 ? 100.0 * static_cast<double>(e) / static_cast<double>(entries) : 0.0);
                shares += b;
            }
            // The echelon share divides time summed over threads by wall time, so it can pass
            // 100%: 3 s of folding in a 2 s elimination prints 150.0%.
            std::printf("  %-19s %7d %12llu %10.2f   %-59s %11.1f%% %9llu %8.1f%% %10.2f %7.1f%%\n", "", r.threads,
                        static_cast<unsigned long long>(r.passes),
                        r.passes > 0 ? static_cast<double>(r.applications) / static_cast<double>(r.passes) : 0.0,
                        shares.c_str(), r.elimination > 0 ? 100.0 * r.echelon_fold / r.elimination : 0.0,
                        static_cast<unsigned long long>(r.chain_segments),
                        r.echelon_pairs > 0
                            ? 100.0 * static_cast<double>(r.chain_pairs) / static_cast<double>(r.echelon_pairs)
                            : 0.0,
                        r.batches > 0 ? static_cast<double>(r.batched_pivots) / static_cast<double>(r.batches) : 0.0,
                        entries > 0 ? 100.0 * static_cast<double>(r.batched_entries) / static_cast<double>(entries)
                                    : 0.0);
        }
        // Every rank must agree; the two engines of the solver must agree on
        // everything, the fast one on every number of threads.
        const Report* reference = nullptr;
        // Both pointers point into reports, which does not grow any more, so they stay valid to
        // the end of this block.
        const Report* fast = nullptr;
        bool matrix_agree = true;
        bool threads_agree = true;
        for (const auto& [engine, r] : reports) {
            // The first successful run sets the standard for rank and row count, whichever engine
            // it was.
            if (r.rank != reports.front().second.rank || r.rows != reports.front().second.rows) matrix_agree = false;
            if (engine == Engine::reference) reference = &r;
            if (engine != Engine::fast) continue;
            if (fast == nullptr) fast = &r;
            // Determinant and hashes are compared with the first fast run, which has the smallest
            // thread count that succeeded.
            threads_agree = threads_agree && r.det == fast->det && r.pivot_hash == fast->pivot_hash &&
                            r.matrix_hash == fast->matrix_hash && r.echelon_hash == fast->echelon_hash;
        }
        // Stays true when one of the two engines has no report, since there is then nothing to
        // compare.
        bool same = true;
        if (reference != nullptr && fast != nullptr)
            same = reference->det == fast->det && reference->pivot_hash == fast->pivot_hash &&
                   reference->matrix_hash == fast->matrix_hash && reference->echelon_hash == fast->echelon_hash;
        matrix_agree = matrix_agree && same && threads_agree;
        agree = agree && matrix_agree;
        if (fast != nullptr)
            std::printf("  fast engine: det %d, pivot_hash %llx, matrix_hash %llx, echelon_hash %llx%s%s\n", fast->det,
                        static_cast<unsigned long long>(fast->pivot_hash),
                        static_cast<unsigned long long>(fast->matrix_hash),
                        static_cast<unsigned long long>(fast->echelon_hash),
                        reference == nullptr ? ""
                        : same               ? " (same as the reference)"
                                             : " (DIFFERENT from the reference)",
                        threads_agree ? "" : " (DIFFERENT between thread counts)");
        std::printf("  ranks agree: %s\n", matrix_agree ? "yes" : "NO");
    }
    std::printf("\n%s\n", agree ? "all engines agree" : "ENGINES DISAGREE");
    // Status 1 covers both failed runs and disagreements; status 2 is kept for bad arguments.
    return agree ? 0 : 1;
}
