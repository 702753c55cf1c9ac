/*
 * Works out how much of an interrupted run's two output files agrees with the run about to start.
 * resume_point checks both headers, walks the certificate line by line through check_case_line,
 * then walks the report section by section against the verdicts gathered from the certificate. The
 * certificate must go first, because its lines bound and validate the sections. Nothing is written
 * or truncated here: the result is a case count, two byte lengths and the verdicts, and each
 * mismatch ends in an exception from refuse.
 */
#include "output/resume.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fv {

namespace {

[[noreturn]] void refuse(const std::string& reason) { throw std::runtime_error("cannot resume: " + reason); }

std::string case_name(int m, int t) { return "(m,t)=(" + std::to_string(m) + "," + std::to_string(t) + ")"; }

// The verdict of a complete case line if it is the line of the expected
// case; the reason it is not otherwise.
bool check_case_line(const std::string& line, const ExpectedCase& want, bool list_pivot_rows, std::size_t index) {
    const std::string where = "certificate line " + std::to_string(index + 2) + " ";
    // The closing comma matters: without it, a wanted t of 1 would also match a line with t of 12.
    const std::string head = "{\"kind\":\"finite-vanishing-case\",\"m\":" + std::to_string(want.m) +
                             ",\"t\":" + std::to_string(want.t) + ",";
    if (line.compare(0, head.size(), head) != 0)
        refuse(where + "is not the line of case " + case_name(want.m, want.t) + ", the next case of this run");
    const std::size_t proved_at = line.find(",\"proved\":");
    // The line is passed with its newline, so a whole one ends in these three characters. The
    // length test keeps the subtraction from wrapping below zero.
    if (proved_at == std::string::npos || line.size() < 3 || line.compare(line.size() - 3, 3, "]}\n") != 0)
        refuse(where + "is not a whole case line");
    // The offset 10 is the length of the searched key, which puts the comparison on the first
    // character of the value.
    const bool proved = line.compare(proved_at + 10, 4, "true") == 0;
    // The blocks in order: each begins with its orbit label and epsilon.
    std::size_t at = proved_at;
    for (const auto& [orbit, epsilon] : want.blocks) {
        const std::string key = "{\"character_orbit\":\"" + orbit + "\",\"epsilon\":" + std::to_string(epsilon) + ",";
        // Searching from the end of the previous match enforces the order of the blocks. A
        // missing, swapped or extra block in between makes the next label found differ from the
        // expected key.
        const std::size_t found = line.find("{\"character_orbit\":", at);
        if (found == std::string::npos || line.compare(found, key.size(), key) != 0)
            refuse(where + "holds other blocks than this run proves in case " + case_name(want.m, want.t));
        at = found + key.size();
    }
    // Catches surplus blocks after the last expected one; with no blocks expected, any block is
    // refused.
    if (line.find("{\"character_orbit\":", at) != std::string::npos)
        refuse(where + "holds other blocks than this run proves in case " + case_name(want.m, want.t));
    if ((line.find("\"pivot_rows\":") != std::string::npos) != list_pivot_rows)
        refuse(where + (list_pivot_rows ? "lists no pivot rows (the earlier run had no --full-certificate)"
                                        : "lists pivot rows (the earlier run had --full-certificate)"));
    return proved;
}

}  // namespace

ResumePoint resume_point(const std::string& certificate, const std::string& report, const std::string& run_header,
                         const std::string& report_header, const std::vector<ExpectedCase>& cases,
                         bool list_pivot_rows) {
    // A file shorter than the header fails this comparison too, so the offsets below start inside
    // the text.
    if (certificate.compare(0, run_header.size(), run_header) != 0)
        refuse(
            "the certificate's run header is not this run's (another command, prime, mode, profile or "
            "version wrote it)");
    if (report.compare(0, report_header.size(), report_header) != 0)
        refuse("the report's header is not this run's (another command, prime, mode, profile or version wrote it)");

    // The complete case lines and their verdicts.
    std::vector<std::size_t> line_ends;
    std::vector<bool> verdicts;
    std::size_t at = run_header.size();
    // Only text up to a newline counts as a line, so an unfinished tail is never checked and falls
    // outside the kept length.
    for (std::size_t nl; (nl = certificate.find('\n', at)) != std::string::npos; at = nl + 1) {
        // Must come before cases[i] is read, as it keeps the index in range.
        if (line_ends.size() == cases.size()) refuse("the certificate holds more case lines than this run has cases");
        const std::size_t i = line_ends.size();
        verdicts.push_back(check_case_line(certificate.substr(at, nl + 1 - at), cases[i], list_pivot_rows, i));
        // Stored as the offset just past the newline, so it serves directly as a file length.
        line_ends.push_back(nl + 1);
    }

    // The complete report sections, each of the case line at its place.
    std::vector<std::size_t> section_ends;
    const std::string result_key = "CASE RESULT: ";
    at = report_header.size();
    while (true) {
        // The search runs from the end of the previous section. If the label or its closing empty
        // line is missing, the section is unfinished and the walk stops.
        const std::size_t result = report.find(result_key, at);
        if (result == std::string::npos) break;
        const std::size_t end = report.find("\n\n", result);
        if (end == std::string::npos) break;
        const std::size_t i = section_ends.size();
        // Guards the reads of cases[i] and verdicts[i], and ensures there are never more sections
        // than certificate lines.
        if (i >= line_ends.size())
            refuse("the report holds a case the certificate does not (the two files are not of one run)");
        const ExpectedCase& want = cases[i];
        const std::string head = "CASE " + case_name(want.m, want.t) + "\n";
        const std::string verdict = report.substr(result + result_key.size(), end - result - result_key.size());
        // The heading must stand exactly where the last section ended, so stray text between
        // sections is refused.
        if (report.compare(at, head.size(), head) != 0 || verdict != (verdicts[i] ? "VANISHING PROVED" : "NOT PROVED"))
            refuse("report section " + std::to_string(i + 1) + " does not agree with certificate line " +
                   std::to_string(i + 2) + " (the two files are not of one run)");
        section_ends.push_back(end + 2);
        at = end + 2;
    }
    // One line ahead is the normal trace of a stop between the two writes. With 3 lines, 2
    // sections pass and the third case is run again, while 1 section is refused.
    if (line_ends.size() > section_ends.size() + 1)
        refuse("the certificate holds " + std::to_string(line_ends.size()) + " case lines but the report only " +
               std::to_string(section_ends.size()) + " sections (the two files are not of one run)");

    ResumePoint point;
    point.kept = section_ends.size();
    // With nothing kept, only the header remains; the separate case also avoids indexing at kept -
    // 1 when kept is 0.
    point.certificate_bytes = point.kept == 0 ? run_header.size() : line_ends[point.kept - 1];
    point.report_bytes = point.kept == 0 ? report_header.size() : section_ends[point.kept - 1];
    point.proved.assign(verdicts.begin(), verdicts.begin() + static_cast<std::ptrdiff_t>(point.kept));
    return point;
}

std::string read_whole_file(const std::string& name, const std::string& what) {
    // Binary mode keeps string positions equal to byte offsets in the file, which the cut lengths
    // rely on.
    std::ifstream in(name, std::ios::binary);
    std::ostringstream text;
    if (in) text << in.rdbuf();
    // An empty file is not an error here: inserting no characters sets the fail state on text, not
    // on in, and an empty string is returned.
    if (!in || in.bad()) refuse("cannot read " + what + " file: " + name);
    return text.str();
}

}  // namespace fv
