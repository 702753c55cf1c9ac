// shard-sizes: the sharded-run commands' reader of shard lines and of what
// their runs leave in the work directory. Without an option: for each shard
// line on standard input (the form that `ostrel --list-shards` prints), one
// output line "COLUMNS MEMORY_MB SECONDS": the block's exact column count and
// the memory and time the size model predicts for it. Builds no matrix. The
// other modes are listed in USAGE.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "cluster_accounting.hpp"
#include "driver/guarded_main.hpp"
#include "driver/standard_streams.hpp"
#include "duration_text.hpp"
#include "run_record.hpp"
#include "shard_account.hpp"
#include "shard_size.hpp"
#include "time_left.hpp"
#include "version.hpp"

namespace {

namespace fs = std::filesystem;

// Printed whole by --help and -h only; a wrong call gets a one-line error instead. The dispatch in
// run compares option names on its own, so a new mode has to be added both here and there.
const char* const USAGE =
    "Usage:\n"
    "  shard-sizes < SHARD-LIST    one line per shard: COLUMNS MEMORY_MB SECONDS\n"
    "  shard-sizes --model         the size model's constants, one NAME VALUE a line\n"
    "  shard-sizes --account DIR COMMAND START [STATUS VERDICT-FILE] [PNG]\n"
    "                              writes DIR/summary.json and prints the closing\n"
    "                              table; with PNG, the plot's DIR/.plot.dat and\n"
    "                              DIR/.plot.gp (START: seconds since 1970; STATUS\n"
    "                              and the last line of VERDICT-FILE: the verdict)\n"
    "  shard-sizes --progress DIR START\n"
    "                              passes the lines of standard input through and,\n"
    "                              after each shard that finished, prints on standard\n"
    "                              error the shards done, the time since START and\n"
    "                              the time left\n"
    "  shard-sizes --time-left DIR START\n"
    "                              \"about 3m05s left\" from the shards finished since\n"
    "                              START and those still without an outcome\n"
    "  shard-sizes --sacct-figures DIR < SACCT-TABLE\n"
    "                              DIR/figures/N of each shard from the accounting\n"
    "  shard-sizes --accounting-complete DIR < SACCT-STATES\n"
    "                              status 0 when the accounting has the end of the\n"
    "                              last task of every shard, 1 otherwise\n"
    "  shard-sizes --kill-reason STATE TASK-OUTPUT\n"
    "                              memory, time or other\n"
    "  shard-sizes --out-of-memory LOG\n"
    "                              status 0 when the last attempt in LOG ended with\n"
    "                              the solver's memory error, 1 otherwise\n"
    "  shard-sizes --run-record FILE START STATUS VERDICT-FILE SOLVER-VERSION DIR -- COMMAND...\n"
    "                              writes FILE, the run's record: the build, this\n"
    "                              machine, the command, the times, the verdict and\n"
    "                              the SHA-256 of each certificate and report in DIR\n"
    "  shard-sizes --duration SECONDS\n"
    "                              SECONDS as 12s, 3m05s or 1h02m05s\n"
    "  shard-sizes --help          this text\n"
    "  shard-sizes --version       the version\n";

// Keeps empty lines, so line N of a file stays at index N - 1, which the shard numbering of
// shards.txt and sizes.txt relies on. A newline at the end of the input adds no empty last
// element.
std::vector<std::string> lines_of(std::istream& in) {
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A file that cannot be opened gives an empty list, not an error. Callers build on this: without a
// verdict file the verdict line stays empty, and without sizes.txt the progress mode falls back to
// equal shards.
std::vector<std::string> file_lines(const fs::path& file) {
    std::ifstream in(file);
    return lines_of(in);
}

// Uses the system clock rather than a steady one, because the result is compared with a START that
// another process took as seconds since 1970.
double now_seconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Also reads the STATUS arguments, whose callers cut the value to an int.
double seconds_argument(const std::string& text) {
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // The empty text needs its own test: strtod then stops at the terminator, just as after a
    // complete number. Writing !(v >= 0) instead of v < 0 rejects NaN as well as negative values.
    if (text.empty() || *end != '\0' || !(v >= 0)) throw std::runtime_error("not a number of seconds: " + text);
    return v;
}

// Serves both --model and the size_model of the run facts, so the two carry the same names in the
// same order.
std::vector<std::pair<std::string, double>> model_constants() {
    const fvexport::SizeModel& s = fvexport::size_model();
    return {{"memory_base", s.memory_base},   {"memory_coeff", s.memory_coeff},
            {"memory_power", s.memory_power}, {"time_coeff", s.time_coeff},
            {"time_power", s.time_power},     {"memory_per_thread", s.memory_per_thread}};
}

// Writes a hidden sibling first and renames it over the target, so a reader finds the old contents
// or the new, not half a file: summary.json goes through .summary.json.new. The sibling lies in
// the same directory because a rename does not work across file systems.
void write_file(const fs::path& file, const std::string& text) {
    std::string name = file.filename().string();
    name.insert(0, 1, '.');
    name.append(".new");
    const fs::path tmp = file.parent_path() / name;
    {
        std::ofstream out(tmp, std::ios::binary);
        out << text;
        // The explicit flush brings out a write error, such as a full disk, while it can still be
        // reported; the destructor would drop it. The throw comes before the rename, so the old
        // target stays as it was.
        if (!out.flush()) throw std::runtime_error("cannot write " + tmp.string());
    }
    fs::rename(tmp, file);
}

// The number of arguments alone tells which optional ones are there: 3 is DIR COMMAND START, 4
// adds PNG, 5 adds STATUS and VERDICT-FILE, 6 adds both.
int account(const std::vector<std::string>& args) {
    if (args.size() != 3 && args.size() != 4 && args.size() != 5 && args.size() != 6)
        throw std::runtime_error("--account needs DIR COMMAND START [STATUS VERDICT-FILE] [PNG]");
    const fs::path dir = args[0];
    const std::vector<fvexport::ShardAccount> shards = fvexport::read_account(dir);
    fvexport::RunFacts run;
    run.command = args[1];
    run.work_directory = dir.string();
    run.started = seconds_argument(args[2]);
    run.ended = now_seconds();
    run.size_model = model_constants();
    std::string png;
    if (args.size() >= 5) {
        // Set only when a status was given, so that a run without a verdict stays distinct from
        // one with status 0.
        run.verdict_status = static_cast<int>(seconds_argument(args[3]));
        for (const std::string& line : file_lines(args[4]))
            if (!line.empty()) run.verdict_line = line;
    }
    // PNG is the last argument exactly when the count is even.
    if (args.size() == 4 || args.size() == 6) png = args.back();
    const std::string summary = (dir / "summary.json").string();
    // Written before the table is printed, since the table's first line names this path.
    write_file(summary, fvexport::summary_json(shards, run));
    std::cout << fvexport::closing_table(shards, run, summary);
    if (!png.empty()) {
        // The script refers to the data by this path, so the same string goes to plot_files and to
        // write_file. The picture itself is not drawn here.
        const std::string data = (dir / ".plot.dat").string();
        const auto plot = fvexport::plot_files(shards, run, data, png);
        if (!plot) {
            std::cerr << "shard-sizes: no measured shard to plot\n";
            // By now the summary and the table are already out; status 1 says only that there is
            // no plot.
            return 1;
        }
        write_file(data, plot->data);
        write_file(dir / ".plot.gp", plot->script);
    }
    return 0;
}

// After the option come FILE, START, STATUS, VERDICT-FILE, SOLVER-VERSION and DIR at indexes 0 to
// 5, then "--" at 6; whatever follows is the recorded command, even words that look like options.
int run_record(const std::vector<std::string>& args) {
    // The size test comes first and guards args[6]. With exactly 7 arguments the command is empty,
    // and the range from begin() + 7 is still valid.
    if (args.size() < 7 || args[6] != "--")
        throw std::runtime_error("--run-record needs FILE START STATUS VERDICT-FILE SOLVER-VERSION DIR -- COMMAND...");
    fvexport::RunRecord record;
    record.started = seconds_argument(args[1]);
    // Taken before the certificates and reports are gone through, so the time for that does not
    // count towards the run.
    record.ended = now_seconds();
    record.verdict_status = static_cast<int>(seconds_argument(args[2]));
    for (const std::string& line : file_lines(args[3]))
        if (!line.empty()) record.verdict_line = line;
    record.solver_version = args[4];
    record.judged = fvexport::certificates_and_reports(args[5]);
    record.command_line.assign(args.begin() + 7, args.end());
    write_file(args[0], fvexport::run_record_json(record, fvexport::build_facts(), fvexport::machine_facts()));
    return 0;
}

// The outcome line run-shard prints when shard N finished: "shard N:
// proved: ..." or "shard N: NOT PROVED: ..."; 0 for any other line.
int finished_shard(const std::string& line) {
    // rfind with position 0 tests only the start of the line. For "shard 12: proved: x" the digits
    // start at 6, two are counted, the rest is ": proved: x" and the result is 12.
    if (line.rfind("shard ", 0) != 0) return 0;
    std::size_t i = 6, digits = 0;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i, ++digits;
    // At most nine digits keep the number within the range of int, so stoi below cannot throw.
    if (digits == 0 || digits > 9) return 0;
    const std::string rest = line.substr(i);
    if (rest.rfind(": proved: ", 0) != 0 && rest.rfind(": NOT PROVED: ", 0) != 0) return 0;
    return std::stoi(line.substr(6, digits));
}

// Works as a filter: the jobs' lines go unchanged to standard output, the progress lines to
// standard error. The results directory is read once at the start; after that, only the lines
// passing through change the counts.
int progress(const std::vector<std::string>& args) {
    if (args.size() != 2) throw std::runtime_error("--progress needs DIR START");
    const fs::path dir = args[0];
    // Two clocks: START gives the elapsed time shown, round_start the pace, because only shards
    // finished during this call are reported to TimeLeft. With START 1000, a call at 1600 and a
    // shard done at 1700, 700 s are shown as elapsed but the pace rests on 100 s.
    const double start = seconds_argument(args[1]), round_start = now_seconds();
    // A lost standard output ends no read: the jobs' lines are drained to
    // the end, and the failed writes are reported once, at the end.
    std::signal(SIGPIPE, SIG_IGN);
    const std::vector<std::string> shard_lines = file_lines(dir / "shards.txt");
    const std::vector<std::string> sizes = file_lines(dir / "sizes.txt");
    const std::size_t count = shard_lines.size();
    // When sizes.txt does not have one line per shard, every shard counts as 1 column and the
    // estimate goes by number of shards. Otherwise atoll reads the leading COLUMNS and stops at
    // the blank after it.
    const auto columns = [&](int n) -> std::int64_t {
        if (sizes.size() != count || n < 1 || static_cast<std::size_t>(n) > count) return 1;
        return std::atoll(sizes[n - 1].c_str());
    };
    fvexport::TimeLeft left;
    // One element more than there are shards, so that shard numbers from 1 index it directly.
    std::vector<bool> pending(count + 1, false);
    std::size_t finished = 0;
    for (std::size_t n = 1; n <= count; ++n) {
        std::ifstream result(dir / "results" / std::to_string(n));
        std::string word;
        result >> word;
        // A missing result leaves word empty and a failed one reads "failed"; both count as work
        // still to do.
        if (word == "proved" || word == "not-proved") {
            ++finished;
        } else {
            pending[n] = true;
            left.add_pending(columns(static_cast<int>(n)));
        }
    }
    for (std::string line; std::getline(std::cin, line);) {
        // Flushed line by line so that the output can be followed live. The loop does not test
        // std::cout, so it goes on reading after a failed write.
        std::cout << line << '\n' << std::flush;
        const int n = finished_shard(line);
        if (n == 0) continue;
        // Clearing the flag makes sure a shard leaves the pending work once, even if its line
        // comes again; a number beyond the list is kept away from both the vector and the
        // estimate.
        if (static_cast<std::size_t>(n) <= count && pending[n]) {
            pending[n] = false;
            left.finished(columns(n));
        }
        ++finished;
        const double now = now_seconds();
        std::string text = "shard " + std::to_string(finished) + "/" + std::to_string(count) + ", " +
                           fvexport::duration_text(now - start) + " elapsed";
        if (const auto seconds = left.seconds_left(now - round_start))
            text += ", about " + fvexport::duration_text(*seconds) + " left";
        std::cerr << text << '\n' << std::flush;
    }
    return 0;
}

// Prints nothing and still returns 0 while there is no estimate, so a caller must look at the
// output, not the status.
int time_left_of_run(const std::vector<std::string>& args) {
    if (args.size() != 2) throw std::runtime_error("--time-left needs DIR START");
    if (const auto seconds = fvexport::recorded_time_left(args[0], seconds_argument(args[1]), now_seconds()))
        std::cout << "about " << fvexport::duration_text(*seconds) << " left\n";
    return 0;
}

int run(int argc, char** argv) {
    const std::vector<std::string> all(argv + 1, argv + argc);
    const std::string arg = all.empty() ? "" : all[0];
    // With no arguments begin() + 1 would lie past the end, hence the 0.
    const std::vector<std::string> args(all.begin() + (all.empty() ? 0 : 1), all.end());
    fv::open_standard_descriptors();
    int status = 0;
    if (arg == "--help" || arg == "-h" || arg == "--version") {
        if (!args.empty()) throw std::runtime_error("unknown option: " + args[0]);
        if (arg == "--version")
            std::cout << "shard-sizes " << FV_PROJECT_VERSION << "\n";
        else
            std::cout << USAGE;
    } else if (arg == "--model") {
        if (!args.empty()) throw std::runtime_error("unknown option: " + args[0]);
        char text[64];
        for (const auto& [name, value] : model_constants()) {
            // Six significant digits reproduce the fitted constants as they are written in
            // size_model; 1.24579e-4 prints as 0.000124579.
            std::snprintf(text, sizeof text, "%.6g", value);
            std::cout << name << ' ' << text << '\n';
        }
    } else if (arg == "--account") {
        status = account(args);
    } else if (arg == "--progress") {
        status = progress(args);
    } else if (arg == "--sacct-figures") {
        if (args.size() != 1) throw std::runtime_error("--sacct-figures needs DIR");
        const int written = fvexport::write_accounting_figures(args[0], lines_of(std::cin));
        // An accounting table that yields no figures file at all gives status 1.
        status = written > 0 ? 0 : 1;
    } else if (arg == "--accounting-complete") {
        if (args.size() != 1) throw std::runtime_error("--accounting-complete needs DIR");
        status = fvexport::accounting_complete(args[0], lines_of(std::cin)) ? 0 : 1;
    } else if (arg == "--kill-reason") {
        if (args.size() != 2) throw std::runtime_error("--kill-reason needs STATE TASK-OUTPUT");
        std::ifstream in(args[1], std::ios::binary);
        // The output is taken whole as bytes; a file that cannot be opened gives an empty string.
        const std::string output((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::cout << fvexport::kill_reason(args[0], output) << '\n';
    } else if (arg == "--out-of-memory") {
        if (args.size() != 1) throw std::runtime_error("--out-of-memory needs LOG");
        status = fvexport::last_attempt_out_of_memory(file_lines(args[0])) ? 0 : 1;
    } else if (arg == "--time-left") {
        status = time_left_of_run(args);
    } else if (arg == "--run-record") {
        status = run_record(args);
    } else if (arg == "--duration") {
        if (args.size() != 1) throw std::runtime_error("--duration needs SECONDS");
        // Tests all, not arg: an empty string passed as an argument also makes arg empty, but is
        // an unknown option.
        std::cout << fvexport::duration_text(seconds_argument(args[0])) << '\n';
    } else if (all.empty()) {
        char text[64];
        for (std::string line; std::getline(std::cin, line);) {
            // A line that does not parse, a blank one included, throws and ends the run after the
            // lines before it were handled, so fewer output lines than input lines go with an
            // error.
            const std::int64_t columns = fvexport::shard_columns(fvexport::parse_shard_line(line));
            // For 1000 columns the model gives 4.3 + 5.0 MB and 0.09 s, so the line reads "1000
            // 9.3 0.1".
            std::snprintf(text, sizeof text, " %.1f %.1f", fvexport::predicted_memory_mb(columns),
                          fvexport::predicted_seconds(columns));
            std::cout << columns << text << '\n';
        }
    } else {
        throw std::runtime_error("unknown option: " + arg);
    }
    // Every mode that returns passes here, also with status 1; one that throws does not.
    fv::finish_standard_output();
    return status;
}

}  // namespace

// The modes report wrong arguments and failed writes by throwing, and run catches nothing, so
// these errors reach guarded_main.
int main(int argc, char** argv) { return fv::guarded_main(run, argc, argv); }
