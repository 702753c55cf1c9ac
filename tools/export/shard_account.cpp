/*
 * Turns the text files a sharded run leaves in its directory into one account per shard, and those
 * accounts into a JSON summary, a closing table, and a data file with its gnuplot script.
 * read_account joins the files by shard number, which is the shard's line in shards.txt, and
 * leaves a missing figure unset. summary_json and closing_table take their sums and extremes from
 * totals_of, while plot_files groups the measured shards by m and t. recorded_time_left reads the
 * directory itself, so it can be asked while shards are still running.
 */
#include "shard_account.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

#include "duration_text.hpp"
#include "json_text.hpp"
#include "time_left.hpp"
#include "version.hpp"

namespace fvexport {

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives no lines, just like an empty one, and callers take that as
// nothing recorded. Blank lines are kept, so that line numbers still match shard numbers.
std::vector<std::string> file_lines(const fs::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Gives a value only for a finite number, not negative, that fills the whole text: "12.5" passes,
// while "12.5s", "nan" and "-1" count as not known and stay out of the sums.
std::optional<double> number_of(const std::map<std::string, std::string>& figures, const std::string& name) {
    const auto it = figures.find(name);
    if (it == figures.end()) return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(it->second.c_str(), &end);
    if (end == it->second.c_str() || *end != '\0' || !std::isfinite(value) || value < 0) return std::nullopt;
    return value;
}

std::string first_word(const std::string& line) {
    std::istringstream in(line);
    std::string word;
    in >> word;
    return word;
}

std::string pair_text(const ShardBlock& b) { return std::to_string(b.d1) + "_" + std::to_string(b.d2); }

std::string opt_number(const std::optional<double>& v, int decimals) { return v ? json_number(*v, decimals) : "null"; }

std::string opt_string(const std::string& v) { return v.empty() ? "null" : json_string(v); }

std::string megabytes(double kb) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", kb / 1024);
    return text;
}

std::string join(const std::vector<std::string>& parts, const char* separator) {
    std::string out;
    for (const std::string& p : parts) out += (out.empty() ? "" : separator) + p;
    return out;
}

// A gnuplot string in single quotes, which read no escapes; a quote inside
// is doubled.
std::string gnuplot_string(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += '\'';
        if (c == '\n') c = ' ';
        out += c;
    }
    return out + "'";
}

// A constant of the size model, six significant digits (a JSON number and
// a gnuplot one alike).
std::string model_number(double v) {
    if (!std::isfinite(v)) return "null";
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", v);
    return text;
}

// largest and peak point into the vector given to totals_of, so a Totals must not be used once
// that vector is changed or gone. They stay null when no shard has the figure.
struct Totals {
    int proved = 0, not_proved = 0, failed = 0;
    double cpu = 0, shard_wall = 0;
    const ShardAccount* largest = nullptr;
    const ShardAccount* peak = nullptr;
    bool any_figures = false;
};

Totals totals_of(const std::vector<ShardAccount>& shards) {
    Totals t;
    for (const ShardAccount& s : shards) {
        // An outcome other than these two words counts as failed, an empty one too, so the three
        // counts add up to the number of shards.
        if (s.outcome == "proved")
            ++t.proved;
        else if (s.outcome == "not-proved")
            ++t.not_proved;
        else
            ++t.failed;
        if (s.cpu_seconds) t.cpu += *s.cpu_seconds;
        if (s.wall_seconds) t.shard_wall += *s.wall_seconds;
        // The comparison is strict, so the first of equal shards wins. For the peak below, 0 kB is
        // taken as not measured.
        if (s.columns && (!t.largest || *s.columns > *t.largest->columns)) t.largest = &s;
        if (s.peak_memory_kb && *s.peak_memory_kb > 0 && (!t.peak || *s.peak_memory_kb > *t.peak->peak_memory_kb))
            t.peak = &s;
        if (!s.figures_from.empty()) t.any_figures = true;
    }
    return t;
}

std::string range_title(const RunRange& r) {
    std::string title = "pair (" + std::to_string(r.d1) + "," + std::to_string(r.d2) + ")";
    if (!r.profile.empty()) title += ", profile " + r.profile;
    return title + ", prime " + std::to_string(r.prime);
}

}  // namespace

// Splits at white space, then at the first = of each word. A word lacking a name or a value is
// skipped, and a repeated name keeps its last value: "wall=12.5 cpu= opt=a=b" gives wall "12.5"
// and opt "a=b" but no cpu, which read_account may then take from its other source.
std::map<std::string, std::string> parse_figures(const std::string& line) {
    std::map<std::string, std::string> figures;
    std::istringstream in(line);
    for (std::string word; in >> word;) {
        const std::size_t eq = word.find('=');
        if (eq == std::string::npos || eq == 0 || eq + 1 == word.size()) continue;
        figures[word.substr(0, eq)] = word.substr(eq + 1);
    }
    return figures;
}

// Makes one ShardAccount per line of shards.txt, the one file that has to be there. Shard n,
// counted from 1, is completed from line n of sizes.txt and the files named n in results, figures
// and classes. The line order is thus the shards' identity: a line inserted or removed in
// shards.txt alone would give later shards the figures of others.
std::vector<ShardAccount> read_account(const fs::path& dir) {
    std::ifstream list(dir / "shards.txt");
    if (!list) throw std::runtime_error("cannot read " + (dir / "shards.txt").string());
    const std::vector<std::string> sizes = file_lines(dir / "sizes.txt");
    std::vector<ShardAccount> shards;
    for (std::string line; std::getline(list, line);) {
        ShardAccount s;
        s.shard = static_cast<int>(shards.size()) + 1;
        s.block = parse_shard_line(line);
        const std::string n = std::to_string(s.shard);
        if (static_cast<std::size_t>(s.shard) <= sizes.size()) {
            std::istringstream in(sizes[s.shard - 1]);
            std::int64_t columns = 0;
            if (in >> columns) s.columns = columns;
        }
        // The accounting's figures where it has them; a figure it lacks (a
        // peak memory not yet recorded, say) is the shard's own, and the
        // source then names both.
        std::map<std::string, std::string> figures;
        const std::vector<std::string> result = file_lines(dir / "results" / n);
        if (!result.empty() && !first_word(result[0]).empty()) s.outcome = first_word(result[0]);
        if (result.size() > 1 && !result[1].empty()) {
            figures = parse_figures(result[1]);
            s.figures_from = "shard";
        }
        const std::vector<std::string> accounted = file_lines(dir / "figures" / n);
        if (!accounted.empty()) {
            const std::map<std::string, std::string> cluster = parse_figures(accounted[0]);
            bool mixed = false;
            // With "wall=10 rss_kb=2048" from the shard and "wall=12 cpu=9" from the accounting,
            // wall is 12, cpu 9 and rss_kb 2048, and the rss_kb kept from the shard makes the
            // source "sacct+shard". A name that neither has does not count as mixed.
            for (const char* name : {"wall", "cpu", "rss_kb", "host", "attempts"}) {
                if (const auto it = cluster.find(name); it != cluster.end())
                    figures[name] = it->second;
                else if (figures.count(name))
                    mixed = true;
            }
            s.figures_from = mixed ? "sacct+shard" : "sacct";
        }
        s.wall_seconds = number_of(figures, "wall");
        s.cpu_seconds = number_of(figures, "cpu");
        s.peak_memory_kb = number_of(figures, "rss_kb");
        if (const auto it = figures.find("host"); it != figures.end()) s.host = it->second;
        if (const auto a = number_of(figures, "attempts")) s.attempts = static_cast<int>(*a);
        const std::vector<std::string> classes = file_lines(dir / "classes" / n);
        if (!classes.empty()) {
            // The class is the text after the first space of line one; later lines that are not
            // blank are the retries.
            const std::size_t space = classes[0].find(' ');
            if (space != std::string::npos) s.resource_class = classes[0].substr(space + 1);
            for (std::size_t i = 1; i < classes.size(); ++i)
                if (!classes[i].empty()) s.retries.push_back(classes[i]);
        }
        shards.push_back(std::move(s));
    }
    return shards;
}

// Sorts the shards into pending, finished since start and finished earlier, and leaves the
// estimate to TimeLeft. A result that begins with proved or not-proved is finished; another word,
// or no result, means pending. Results older than start are left out, since their work took none
// of the time from start to now: with start at 1000, a file written at 1500 counts and one at 900
// does not.
std::optional<double> recorded_time_left(const fs::path& dir, double start, double now) {
    const std::vector<std::string> sizes = file_lines(dir / "sizes.txt");
    const std::size_t count = file_lines(dir / "shards.txt").size();
    TimeLeft left;
    for (std::size_t n = 1; n <= count; ++n) {
        // Column counts serve as weights only when sizes.txt has exactly one line per shard;
        // otherwise each shard weighs 1, so the two kinds of weight are not mixed.
        const std::int64_t columns = sizes.size() == count ? std::atoll(sizes[n - 1].c_str()) : 1;
        const fs::path result = dir / "results" / std::to_string(n);
        const std::vector<std::string> lines = file_lines(result);
        const std::string word = lines.empty() ? "" : first_word(lines[0]);
        if (word != "proved" && word != "not-proved") {
            left.add_pending(columns);
            continue;
        }
        struct stat info {};
        if (stat(result.c_str(), &info) != 0) continue;
        const double written =
            static_cast<double>(info.st_mtim.tv_sec) + 1e-9 * static_cast<double>(info.st_mtim.tv_nsec);
        // A shard passed to finished has first gone through add_pending with the same columns;
        // keep the two calls paired.
        if (written >= start) {
            left.add_pending(columns);
            left.finished(columns);
        }
    }
    return left.seconds_left(now - start);
}

// The first shard speaks for the whole run, so the caller must pass shards that share one pair,
// profile and prime. An empty list gives the defaults of RunRange.
RunRange run_range(const std::vector<ShardAccount>& shards) {
    RunRange r;
    if (shards.empty()) return r;
    const ShardBlock& b = shards.front().block;
    r.d1 = b.d1;
    r.d2 = b.d2;
    r.profile = b.profile;
    r.prime = b.prime;
    return r;
}

std::string utc_time(double seconds) {
    const std::time_t t = static_cast<std::time_t>(std::floor(seconds));
    std::tm parts{};
    gmtime_r(&t, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

// Unknown values are written as null with their key kept, so each shard's object has the same
// keys.
std::string summary_json(const std::vector<ShardAccount>& shards, const RunFacts& run) {
    const RunRange range = run_range(shards);
    const Totals t = totals_of(shards);
    std::ostringstream out;
    out << "{\n  \"command\": " << json_string(run.command) << ",\n";
    out << "  \"version\": " << json_string(FV_PROJECT_VERSION) << ",\n";
    out << "  \"work_directory\": " << json_string(run.work_directory) << ",\n";
    out << "  \"pair\": " << json_string(std::to_string(range.d1) + "_" + std::to_string(range.d2))
        << ", \"profile\": " << opt_string(range.profile) << ", \"prime\": " << range.prime << ",\n";
    out << "  \"started\": " << json_string(utc_time(run.started))
        << ", \"ended\": " << json_string(utc_time(run.ended)) << ",\n";
    out << "  \"verdict\": ";
    if (run.verdict_status)
        out << "{\"status\": " << *run.verdict_status << ", \"line\": " << json_string(run.verdict_line) << "}";
    else
        out << "null";
    out << ",\n  \"size_model\": {";
    for (std::size_t i = 0; i < run.size_model.size(); ++i)
        out << (i ? ", " : "") << json_string(run.size_model[i].first) << ": "
            << model_number(run.size_model[i].second);
    out << "},\n  \"shards\": [\n";
    for (std::size_t i = 0; i < shards.size(); ++i) {
        const ShardAccount& s = shards[i];
        out << "    {\"shard\": " << s.shard << ", \"pair\": " << json_string(pair_text(s.block))
            << ", \"m\": " << s.block.m << ", \"t\": " << (s.block.t < 0 ? "null" : std::to_string(s.block.t))
            << ", \"orbit\": " << json_string(s.block.orbit.empty() ? "all" : s.block.orbit)
            << ", \"epsilon\": " << s.block.epsilon << ", \"outcome\": " << json_string(s.outcome)
            << ", \"columns\": " << (s.columns ? std::to_string(*s.columns) : "null")
            << ", \"wall_seconds\": " << opt_number(s.wall_seconds, 4)
            << ", \"cpu_seconds\": " << opt_number(s.cpu_seconds, 4)
            << ", \"peak_memory_mb\": " << (s.peak_memory_kb ? megabytes(*s.peak_memory_kb) : "null")
            << ", \"host\": " << opt_string(s.host)
            << ", \"attempts\": " << (s.attempts ? std::to_string(*s.attempts) : "null")
            << ", \"class\": " << opt_string(s.resource_class) << ", \"retries\": " << opt_string(join(s.retries, ";"))
            << ", \"figures_from\": " << opt_string(s.figures_from) << "}" << (i + 1 < shards.size() ? ",\n" : "\n");
    }
    // The two hour figures are sums over the shards, while wall_seconds runs from the start to the
    // end of the run: two shards of 1800 s side by side make 1 shard wall hour but about 1800 wall
    // seconds. The floor of 0 covers a clock set back during the run.
    char hours[96];
    std::snprintf(hours, sizeof hours, "\"cpu_hours\": %.6f, \"shard_wall_hours\": %.6f, \"wall_seconds\": %.1f, ",
                  t.cpu / 3600, t.shard_wall / 3600, std::max(0.0, run.ended - run.started));
    out << "  ],\n  \"totals\": {\"shards\": " << shards.size() << ", \"proved\": " << t.proved
        << ", \"not_proved\": " << t.not_proved << ", \"failed\": " << t.failed << ", " << hours;
    out << "\"largest_shard\": " << (t.largest ? std::to_string(t.largest->shard) : "null")
        << ", \"largest_columns\": " << (t.largest ? std::to_string(*t.largest->columns) : "null")
        << ", \"peak_memory_mb\": " << (t.peak ? megabytes(*t.peak->peak_memory_kb) : "null")
        << ", \"peak_memory_shard\": " << (t.peak ? std::to_string(t.peak->shard) : "null") << "}\n}\n";
    return out.str();
}

std::string closing_table(const std::vector<ShardAccount>& shards, const RunFacts& run,
                          const std::string& summary_path) {
    const Totals t = totals_of(shards);
    std::ostringstream out;
    char text[160];
    out << "account of the run (" << summary_path << "):\n";
    std::snprintf(text, sizeof text, "  shards         %zu: %d proved, %d not proved, %d failed\n", shards.size(),
                  t.proved, t.not_proved, t.failed);
    out << text;
    std::snprintf(text, sizeof text, "  CPU hours      %.4f (shards together %s of wall time)\n", t.cpu / 3600,
                  duration_text(t.shard_wall).c_str());
    out << text;
    out << "  wall time      " << duration_text(run.ended - run.started) << "\n";
    // Counts the shards by source. The line appears only if the accounting gave figures for some
    // shard, and operator[] then supplies 0 for a source that did not occur.
    std::map<std::string, int> sources;
    for (const ShardAccount& s : shards)
        if (!s.figures_from.empty()) ++sources[s.figures_from];
    if (sources.count("sacct") || sources.count("sacct+shard")) {
        out << "  figures        " << sources["sacct"] << " shard(s) from the job accounting, "
            << sources["sacct+shard"] << " from it and the shard's record, " << sources["shard"]
            << " from the shard's record\n";
    }
    if (t.largest) {
        const ShardAccount& s = *t.largest;
        out << "  largest shard  " << s.shard << " (m=" << s.block.m << " t=" << s.block.t
            << " orbit=" << (s.block.orbit.empty() ? "all" : s.block.orbit) << " epsilon=" << s.block.epsilon
            << "): " << *s.columns << " columns, "
            << (s.wall_seconds ? duration_text(*s.wall_seconds) : std::string("time not known")) << ", "
            << (s.peak_memory_kb ? megabytes(*s.peak_memory_kb) + " MB" : std::string("memory not known")) << "\n";
    }
    if (t.peak)
        out << "  peak memory    " << megabytes(*t.peak->peak_memory_kb) << " MB (shard " << t.peak->shard << ")\n";
    else if (t.any_figures)
        out << "  peak memory    not measured (GNU time is not installed where the shards ran)\n";
    else
        out << "  peak memory    not measured (no shard ran)\n";
    for (const ShardAccount& s : shards)
        for (const std::string& r : s.retries) out << "  retried: shard " << s.shard << ": " << r << "\n";
    return out.str();
}

// With m from 1 to 5, m = 3 gives x = 0.5 and at = 1.85, so the colour lies 0.85 of the way from
// stop 1 to stop 2: 36.9, 135.55 and 139.85 round to 37, 136 and 140, or "#25888c". When all m are
// equal there is no range to divide by, and this middle colour is used.
std::string m_colour(int m, int m_low, int m_high) {
    // A sequential scale from dark blue through teal and green to yellow,
    // darkest for the smallest m: neighbouring m stay apart, and the order
    // reads in grey too.
    static const double stops[][3] = {{68, 1, 84}, {59, 82, 139}, {33, 145, 140}, {94, 201, 98}, {253, 231, 37}};
    const double x = m_high > m_low ? static_cast<double>(m - m_low) / (m_high - m_low) : 0.5;
    const double at = std::clamp(x, 0.0, 1.0) * 3.7;  // short of the palest yellow
    const int i = std::min(3, static_cast<int>(at));
    const double f = at - i;
    char text[8];
    int rgb[3];
    for (int k = 0; k < 3; ++k)
        rgb[k] = static_cast<int>(std::lround(stops[i][k] + f * (stops[i + 1][k] - stops[i][k])));
    std::snprintf(text, sizeof text, "#%02x%02x%02x", rgb[0], rgb[1], rgb[2]);
    return text;
}

// Makes two texts that belong together: the script picks its points by block number from the data,
// which must be stored at data_path before gnuplot runs. A shard without a column count or a wall
// time has no point and is left out; if none remains, the result is nullopt.
std::optional<PlotFiles> plot_files(const std::vector<ShardAccount>& shards, const RunFacts& run,
                                    const std::string& data_path, const std::string& png_path) {
    // The map's order, by m and then t, numbers the cases. The loop that writes the data and the
    // one that writes the plot commands both follow it, which keeps index in step with the blocks.
    std::map<std::pair<int, int>, std::vector<const ShardAccount*>> cases;
    for (const ShardAccount& s : shards)
        if (s.columns && s.wall_seconds) cases[{s.block.m, s.block.t}].push_back(&s);
    if (cases.empty()) return std::nullopt;
    std::set<int> twists;
    for (const auto& [key, members] : cases) twists.insert(key.second);
    const int m_low = cases.begin()->first.first, m_high = cases.rbegin()->first.first;
    PlotFiles files;
    std::ostringstream data;
    for (const auto& [key, members] : cases) {
        data << "\"(m,t) = (" << key.first << "," << key.second << ")\"\n";
        for (const ShardAccount* s : members) {
            // The plots use these fields as 1, 2 and 3. A missing memory figure is written as nan,
            // so the row keeps its three fields and only the memory plot loses the point.
            data << *s->columns << ' ' << json_number(*s->wall_seconds, 6) << ' '
                 << (s->peak_memory_kb ? json_number(*s->peak_memory_kb / 1024, 3) : "nan") << '\n';
        }
        // gnuplot's index counts blocks parted by two blank lines; with a single one the cases
        // would run together.
        data << "\n\n";
    }
    files.data = data.str();

    std::map<std::string, double> model(run.size_model.begin(), run.size_model.end());
    const auto constant = [&](const char* name) { return model_number(model.count(name) ? model[name] : 0); };
    const int point_types[] = {7, 5, 9, 13, 11, 15};
    std::string memory_plot, time_plot;
    double fastest = 0;
    int index = 0;
    for (const auto& [key, members] : cases) {
        // Times of 0 are passed over because a logarithmic axis cannot start there. Half the
        // fastest time becomes the lower end, so 0.4 s gives 0.2.
        for (const ShardAccount* s : members)
            if (*s->wall_seconds > 0 && (fastest == 0 || *s->wall_seconds < fastest)) fastest = *s->wall_seconds;
        // The shape follows the rank of t among the distinct values and the colour follows m: with
        // t of 0, 2 and 5, t = 2 has rank 1 and point type 5. A seventh value starts the shapes
        // again.
        const std::string shape =
            std::to_string(point_types[std::distance(twists.begin(), twists.find(key.second)) % 6]);
        const std::string points = gnuplot_string(data_path) + " index " + std::to_string(index) + " using 1:";
        const std::string look =
            " with points pt " + shape + " ps 0.9 lc rgb \"" + m_colour(key.first, m_low, m_high) + "\"";
        // Both lists end in a comma and a line continuation, so the model's curve has to follow
        // them in the script.
        memory_plot += points + "3" + look + " title columnheader(1), \\\n  ";
        time_plot += points + "2" + look + " notitle, \\\n  ";
        ++index;
    }
    const std::string title = range_title(run_range(shards)) + ": " + std::to_string(shards.size()) +
                              " shards as measured, and the size model";
    std::ostringstream gp;
    // The key of the cases on the memory plot only, where the small blocks
    // leave its upper left corner free; the time axis starts just below the
    // fastest shard, so that the model's line does not squeeze the points.
    gp << "set terminal pngcairo size 1400,620 font \",10\"\n"
       << "set output " << gnuplot_string(png_path) << "\n"
       << "set multiplot layout 1,2 title " << gnuplot_string(title) << " font \",12\"\n"
       << "set logscale xy\nset xlabel \"columns of the block\"\nset xrange [1:*]\nset grid\nset format y \"%g\"\n"
       << "set key left top font \",8\" maxrows 24 spacing 0.9 box opaque\n"
       << "memory(c) = " << constant("memory_base") << " + " << constant("memory_coeff") << " * c**"
       << constant("memory_power") << "\n"
       << "seconds(c) = " << constant("time_coeff") << " * c**" << constant("time_power") << "\n"
       << "set ylabel \"peak memory (MB)\"\n"
       << "plot " << memory_plot << "memory(x) with lines lw 2 lc \"black\" title \"model\"\n"
       << "set ylabel \"wall time (s)\"\n"
       << "set key left top font \",8\" box opaque\n"
       << "set yrange [" << model_number(fastest > 0 ? fastest / 2 : 1e-4) << ":*]\n"
       << "plot " << time_plot << "seconds(x) with lines lw 2 lc \"black\" title \"model\"\n"
       << "unset multiplot\n";
    files.script = gp.str();
    return files;
}

}  // namespace fvexport
