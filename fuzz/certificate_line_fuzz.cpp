// Fuzz target: one certificate line taken in by pellior, for a cubic, a
// degree-one and the unsplit pair, then the verdict on what was taken in.
// Every line must be taken in, ignored, or refused with one of the errors the
// verifier raises; nothing else may escape. A line that passes the strict
// reading (--strict) is one the field reader reads without a format error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>

#include "certificate_set.hpp"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

bool known_error(const std::string& m) {
    static const char* const exact[] = {
        "degree-one run header does not identify the audited model",
        "degree mismatch in certificate",
        "aggregator accepts only exact full-mode blocks",
        "non-full-rank or incomplete fingerprint",
        "conflicting duplicate shard fingerprint",
        "unexpected case/block in certificate set",
        "unterminated JSON string",
    };
    for (const char* e : exact)
        if (m == e) return true;
    for (const char* prefix :
         {"missing JSON field: ", "invalid string field: ", "invalid integer field: ",
          "integer overflow while parsing: ", "invalid Boolean field: ", "integer out of range in certificate: ",
          "modulus is not a prime from 5 to 2147483647: ", "impossible rank data: ",
          "fingerprint is not a 64-bit hexadecimal number: ", "pivot-row list does not match the rank: "})
        if (m.rfind(prefix, 0) == 0) return true;
    return false;
}

// True when line passes the strict reading; any other error escapes.
bool strictly_well_formed(const std::string& line) {
    try {
        check_strict_line(line);
        return true;
    } catch (const std::runtime_error& e) {
        check(std::string(e.what()).rfind("not a well-formed certificate line: ", 0) == 0);
        return false;
    }
}

void judge_line(int dmin, int dmax, const std::set<Key>& required, const std::string& line) {
    Position at;
    CertificateSet set(dmin, dmax, required, at);
    const bool strict_ok = strictly_well_formed(line);
    try {
        bool audited = false;
        // Twice, as the same line in two files: a repeat must agree with itself.
        set.read_line(line, audited);
        set.read_line(line, audited);
        std::ostringstream out, err;
        const int status = set.decide(out, err);
        check(status == 0 || status == 1);
        check(status == 0 ? out.str().rfind("CERTIFICATE SET VERIFIED: ", 0) == 0
                          : err.str().rfind("CERTIFICATE SET INCOMPLETE: ", 0) == 0);
    } catch (const std::out_of_range&) {
        // The reader's access past the end of the text.
        check(!strict_ok);
    } catch (const std::runtime_error& e) {
        check(known_error(e.what()));
        const std::string m = e.what();
        check(!strict_ok || (m.rfind("invalid ", 0) != 0 && m != "unterminated JSON string"));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string line(reinterpret_cast<const char*>(data), size);
    // A line as the reader gets it: without its terminator.
    line = line.substr(0, line.find('\n'));
    // Built once: building them is most of the work of a short input.
    static const std::set<Key> cubic = required_set(3, 3, "baseline");
    static const std::set<Key> line_pair = required_set(1, 8, "baseline");
    static const std::set<Key> unsplit = required_set(3, 4, "baseline");
    judge_line(3, 3, cubic, line);
    judge_line(1, 8, line_pair, line);
    judge_line(3, 4, unsplit, line);
    return 0;
}
