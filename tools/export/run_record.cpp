/*
 * Gathers what is needed to cite and repeat a run and writes it as one JSON text. build_facts
 * returns values fixed at compile time, while machine_facts asks the running system;
 * run_record_json joins both with the caller's RunRecord. certificates_and_reports lists paths of
 * the kind RunRecord::judged holds. The digests are computed only while the JSON is built, so the
 * judged files must still be in place and unchanged by then.
 */
#include "run_record.hpp"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include "build_facts.hpp"
#include "json_text.hpp"
#include "sha256.hpp"
#include "shard_account.hpp"
#include "version.hpp"

namespace fvexport {

namespace fs = std::filesystem;

BuildFacts build_facts() { return {FV_BUILD_COMPILER, FV_BUILD_FLAGS, FV_BUILD_BUILD_TYPE, FV_BUILD_GIT_COMMIT}; }

MachineFacts machine_facts() {
    MachineFacts m;
    char host[256] = {};
    // The call gets one byte less than the zeroed buffer holds, so the text ends in a zero even if
    // a long name is cut.
    if (gethostname(host, sizeof host - 1) == 0) m.host = host;
    std::ifstream info("/proc/cpuinfo");
    for (std::string line; std::getline(info, line);) {
        if (line.rfind("model name", 0) != 0) continue;
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        m.cpu = line.substr(colon + 1);
        m.cpu.erase(0, m.cpu.find_first_not_of(" \t"));
        break;
    }
    // The library gives 0 where it cannot tell the number, and the record then says 0.
    m.cores = std::thread::hardware_concurrency();
    return m;
}

std::string run_record_json(const RunRecord& r, const BuildFacts& build, const MachineFacts& machine) {
    // An empty value means not known and becomes null; flags go round this helper, since a build
    // without flags is a fact in itself.
    const auto text = [](const std::string& v) { return v.empty() ? std::string("null") : json_string(v); };
    std::ostringstream out;
    out << "{\n  \"suite_version\": " << json_string(FV_PROJECT_VERSION) << ",\n";
    out << "  \"solver\": " << text(r.solver_version) << ",\n";
    out << "  \"git_commit\": " << text(build.git_commit) << ",\n";
    out << "  \"compiler\": " << text(build.compiler) << ", \"flags\": " << json_string(build.flags)
        << ", \"build_type\": " << text(build.build_type) << ",\n";
    out << "  \"host\": " << text(machine.host) << ", \"cpu\": " << text(machine.cpu)
        << ", \"cores\": " << machine.cores << ",\n";
    out << "  \"command_line\": [";
    for (std::size_t i = 0; i < r.command_line.size(); ++i) out << (i ? ", " : "") << json_string(r.command_line[i]);
    out << "],\n";
    out << "  \"started\": " << json_string(utc_time(r.started)) << ", \"ended\": " << json_string(utc_time(r.ended))
        << ",\n";
    out << "  \"verdict\": ";
    if (r.verdict_status)
        out << "{\"status\": " << *r.verdict_status << ", \"line\": " << json_string(r.verdict_line) << "}";
    else
        out << "null";
    out << ",\n  \"judged\": [";
    for (std::size_t i = 0; i < r.judged.size(); ++i)
        out << (i ? ",\n" : "\n") << "    {\"file\": " << json_string(r.judged[i].filename().string())
            << ", \"sha256\": " << json_string(sha256_file(r.judged[i])) << "}";
    out << (r.judged.empty() ? "]\n}\n" : "\n  ]\n}\n");
    return out.str();
}

std::vector<fs::path> certificates_and_reports(const fs::path& dir) {
    std::vector<fs::path> files;
    if (!fs::is_directory(dir)) return files;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string ext = entry.path().extension().string();
        if (entry.is_regular_file() && (ext == ".jsonl" || ext == ".txt")) files.push_back(entry.path());
    }
    // Directory order is unspecified; sorting makes the list repeatable.
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace fvexport
