/*
 * Reads Slurm's accounting listings and the shard logs, and turns them into one figures file per
 * shard and a reason for each task that died. Both the completeness check and the writing of
 * figures start from last_arrays, which picks the array job that counts for a shard, and look its
 * task up as ARRAY_N. They take different listings: the check reads job and state, the figures
 * need five fields per line. A field that cannot be read is left empty or skipped, while a figures
 * file that cannot be written raises an error.
 */
#include "cluster_accounting.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "shard_account.hpp"

namespace fvexport {

namespace fs = std::filesystem;

namespace {

std::vector<std::string> split(const std::string& line, char separator) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, separator)) fields.push_back(field);
    // getline reports no empty field after a trailing separator, so "7_3|RUNNING|" would give two
    // fields instead of three. An empty line gives no fields at all.
    if (!line.empty() && line.back() == separator) fields.emplace_back();
    return fields;
}

std::optional<double> plain_number(const std::string& text) {
    // strtod would also take signs, exponents, hex, "inf" and leading blanks, so the characters
    // are checked first. "1.2.3" passes this test but stops strtod at the second point, and the
    // end check below rejects it.
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return std::nullopt;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (*end != '\0' || !std::isfinite(v)) return std::nullopt;
    return v;
}

}  // namespace

std::optional<double> accounting_seconds(const std::string& text) {
    // Days and hours are optional, minutes and seconds are not. "1-02:03:04" gives ((24 + 2) * 60
    // + 3) * 60 + 4 = 93784, and "05:07.25" gives 307.25.
    static const std::regex form(R"(^(?:(\d+)-)?(?:(\d+):)?(\d+):(\d+(?:\.\d+)?)$)");
    std::smatch m;
    if (!std::regex_match(text, m, form)) return std::nullopt;
    const double days = m[1].matched ? std::stod(m[1]) : 0, hours = m[2].matched ? std::stod(m[2]) : 0;
    return ((days * 24 + hours) * 60 + std::stod(m[3])) * 60 + std::stod(m[4]);
}

std::optional<double> accounting_kilobytes(const std::string& text) {
    if (text.empty()) return std::nullopt;
    const char unit = text.back();
    // Factors to kibibytes: "1.5M" gives 1536. A text without one of these letters is a byte
    // count, so "2048" gives 2, and a lone "K" has no number and gives nothing.
    const std::map<char, double> scale = {{'K', 1}, {'M', 1024}, {'G', 1024.0 * 1024}, {'T', 1024.0 * 1024 * 1024}};
    if (const auto it = scale.find(unit); it != scale.end()) {
        const auto v = plain_number(text.substr(0, text.size() - 1));
        if (!v) return std::nullopt;
        return *v * it->second;
    }
    const auto bytes = plain_number(text);
    if (!bytes) return std::nullopt;
    return *bytes / 1024;
}

std::optional<std::string> accounting_figures(const std::vector<std::string>& table, const std::string& job,
                                              const std::string& attempts) {
    std::string wall, host, cpu, rss;
    bool found = false;
    for (const std::string& line : table) {
        const std::vector<std::string> f = split(line, '|');
        if (f.size() < 5) continue;
        // Only a numeric elapsed time on the task's own line sets found, so a batch line alone
        // yields no figures. If a job is listed twice, the later readable values replace the
        // earlier ones.
        if (f[0] == job) {
            if (plain_number(f[1])) wall = f[1], found = true;
            host = f[4];
        } else if (f[0] == job + ".batch") {
            if (const auto s = accounting_seconds(f[2])) {
                char text[32];
                std::snprintf(text, sizeof text, "%.2f", *s);
                cpu = text;
            }
            // No sample yet reads as 0 (or nothing): not a peak memory.
            if (const auto kb = accounting_kilobytes(f[3]); kb && *kb >= 1)
                rss = std::to_string(static_cast<long long>(*kb));
        }
    }
    if (!found) return std::nullopt;
    // A node list is one word; a host that is not one is left out.
    if (host.find_first_of(" \t=") != std::string::npos) host.clear();
    // Every key is written even when its value is unknown, as in "wall=12 cpu= rss_kb= host=n1
    // attempts=1".
    return "wall=" + wall + " cpu=" + cpu + " rss_kb=" + rss + " host=" + host + " attempts=" + attempts;
}

std::map<int, std::string> last_arrays(const fs::path& dir) {
    std::map<int, std::string> array_of;
    std::vector<fs::path> rounds;
    if (fs::is_directory(dir / "slurm"))
        for (const auto& entry : fs::directory_iterator(dir / "slurm"))
            if (std::regex_match(entry.path().filename().string(), std::regex("round-[0-9]+")))
                rounds.push_back(entry.path());
    // Rounds are ordered by number, after the six characters of "round-". Ordered as text,
    // round-10 would come before round-2 and the older round would win in the map below.
    std::sort(rounds.begin(), rounds.end(), [](const fs::path& a, const fs::path& b) {
        return std::stol(a.filename().string().substr(6)) < std::stol(b.filename().string().substr(6));
    });
    for (const fs::path& round : rounds) {
        std::ifstream in(round);
        int n = 0;
        std::string level, array;
        for (std::string line; std::getline(in, line);) {
            std::istringstream words(line);
            // Overwriting is what lets the later round win. A line that does not start with a
            // number followed by two words is skipped.
            if (words >> n >> level >> array) array_of[n] = array;
        }
    }
    return array_of;
}

bool accounting_complete(const fs::path& dir, const std::vector<std::string>& states) {
    static const char* const unfinished[] = {"PENDING",  "RUNNING",     "REQUEUED",  "SUSPENDED", "COMPLETING",
                                             "RESIZING", "CONFIGURING", "SIGNALING", "STAGE_OUT"};
    std::map<std::string, bool> ended;
    for (const std::string& line : states) {
        const std::vector<std::string> f = split(line, '|');
        if (f.size() < 2) continue;
        // An empty state counts as unfinished. The unfinished names are compared as prefixes, so
        // text after the state name does not make it final.
        bool final = !f[1].empty();
        for (const char* state : unfinished)
            if (f[1].rfind(state, 0) == 0) final = false;
        ended[f[0]] = final;
    }
    for (const auto& [n, array] : last_arrays(dir)) {
        const auto it = ended.find(array + "_" + std::to_string(n));
        // A task the listing does not name is treated like a running one. With no shard submitted
        // the loop has nothing to check and the answer is true.
        if (it == ended.end() || !it->second) return false;
    }
    return true;
}

int write_accounting_figures(const fs::path& dir, const std::vector<std::string>& table) {
    const std::map<int, std::string> array_of = last_arrays(dir);
    int written = 0;
    for (const auto& [n, array] : array_of) {
        std::string attempts;
        {
            // The attempt count comes from the second line of the shard's result file, because the
            // accounting table has no such column. Without that entry, attempts stays empty.
            std::ifstream result(dir / "results" / std::to_string(n));
            std::string first, second;
            std::getline(result, first);
            std::getline(result, second);
            const auto figures = parse_figures(second);
            if (const auto it = figures.find("attempts"); it != figures.end()) attempts = it->second;
        }
        const auto figures = accounting_figures(table, array + "_" + std::to_string(n), attempts);
        if (!figures) continue;
        fs::create_directories(dir / "figures");
        std::string name = std::to_string(n);
        const fs::path file = dir / "figures" / name;
        // Shard 12 is written to ".12.new" and then renamed to "12" in the same directory, so a
        // reader does not find a half-written figures file under the final name. The inner scope
        // closes the stream before the rename.
        name.insert(0, 1, '.');
        name.append(".new");
        const fs::path tmp = dir / "figures" / name;
        {
            std::ofstream out(tmp);
            out << *figures << '\n';
            if (!out.flush()) throw std::runtime_error("cannot write " + tmp.string());
        }
        fs::rename(tmp, file);
        ++written;
    }
    return written;
}

std::string kill_reason(const std::string& state, const std::string& task_output) {
    // The accounting's state is asked first and the task's output only when the state names
    // neither cause. The short prefix also matches a state cut to "OUT_OF_ME+".
    if (state.rfind("OUT_OF_ME", 0) == 0) return "memory";
    if (state.rfind("TIMEOUT", 0) == 0) return "time";
    static const std::regex memory("exceeded (job )?memory limit|oom[-_]kill|out of memory", std::regex::icase);
    if (std::regex_search(task_output, memory)) return "memory";
    if (task_output.find("DUE TO TIME LIMIT") != std::string::npos) return "time";
    return "other";
}

bool last_attempt_out_of_memory(const std::vector<std::string>& log) {
    static const std::regex attempt(R"(^=== [0-9-]+ [0-9:]+ on [^ ]+: ostrel )");
    bool hit = false;
    for (const std::string& line : log) {
        // Each opening line clears the flag, so a memory error counts only if no later attempt
        // follows it.
        if (std::regex_search(line, attempt))
            hit = false;
        else if (line.find(OUT_OF_MEMORY_PREFIX) != std::string::npos)
            hit = true;
    }
    return hit;
}

}  // namespace fvexport
