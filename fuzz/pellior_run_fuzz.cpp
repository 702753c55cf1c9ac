// Fuzz target: the whole of pellior in process, on fuzzed arguments and one
// fuzzed certificate file. Input: the first line holds the arguments after
// the program name, separated by spaces, where "@" names the certificate file
// (appended at the end when absent; arguments holding a '/' are dropped so
// that no other file is read); the rest of the input is the file's content.
// Every run must end in the verified line, the usage text or the version line
// (0), the incomplete report (1), or the usage text or one "ERROR: " line with
// the line that says where (2).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pellior_run.hpp"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// The certificate file of every run, removed when the fuzzer exits.
struct InputFile {
    std::string path = "/tmp/pellior-fuzz-" + std::to_string(getpid()) + ".jsonl";
    ~InputFile() { std::remove(path.c_str()); }
};

const std::string& file_path() {
    static const InputFile file;
    return file.path;
}

// One "ERROR: " line at the start of a line, then exactly one line that says
// where ("  in ..."), and nothing after it.
bool ends_with_one_error_line(const std::string& err) {
    const std::size_t at = err.rfind("\nERROR: ") == std::string::npos ? 0 : err.rfind("\nERROR: ") + 1;
    if (err.compare(at, 7, "ERROR: ") != 0 || err.compare(at, 22, "ERROR: unknown failure") == 0) return false;
    const std::size_t first_end = err.find('\n', at);
    if (first_end == std::string::npos || err.compare(first_end + 1, 5, "  in ") != 0) return false;
    return err.find('\n', first_end + 1) == err.size() - 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t cut = input.find('\n');
    if (cut == std::string::npos) return 0;
    std::vector<std::string> args;
    bool named = false;
    std::istringstream words(input.substr(0, cut));
    for (std::string w; std::getline(words, w, ' ');) {
        if (w.find('/') != std::string::npos || w.find('\0') != std::string::npos) continue;
        if (w == "@") {
            w = file_path();
            named = true;
        }
        args.push_back(w);
    }
    if (!named) args.push_back(file_path());
    {
        std::ofstream file(file_path(), std::ios::binary | std::ios::trunc);
        file << input.substr(cut + 1);
    }

    std::ostringstream out, err;
    const int status = run_pellior(args, out, err);
    const std::string o = out.str(), e = err.str();
    switch (status) {
        case 0:
            check((o.rfind("CERTIFICATE SET VERIFIED: ", 0) == 0 || o == USAGE ||
                   o == std::string("pellior ") + FV_PROJECT_VERSION + "\n") &&
                  e.find("ERROR") == std::string::npos);
            break;
        case 1:
            check(o.empty() && e.find("CERTIFICATE SET INCOMPLETE: ") != std::string::npos &&
                  e.find("ERROR") == std::string::npos);
            break;
        case 2: check(o.empty() && (e == USAGE || ends_with_one_error_line(e))); break;
        default: check(false);
    }
    return 0;
}
