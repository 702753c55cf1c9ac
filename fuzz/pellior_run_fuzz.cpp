// Fuzz target: the whole of pellior in process, on fuzzed arguments and one
// fuzzed certificate file. Input: the first line holds the arguments after
// the program name, separated by spaces, where "@" names the certificate file
// (appended at the end when absent; arguments holding a '/' are dropped so
// that no other file is read); the rest of the input is the file's content.
// Every run must end in the verified line (0), the incomplete report (1), or
// the usage text or one "ERROR: " line (2).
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

bool ends_with_one_error_line(const std::string& err) {
    const std::size_t at = err.rfind("ERROR: ");
    return at != std::string::npos && (at == 0 || err[at - 1] == '\n') && err.back() == '\n' &&
           err.find('\n', at) == err.size() - 1 && err.find("ERROR: unknown failure") == std::string::npos;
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
        check(o.rfind("CERTIFICATE SET VERIFIED: ", 0) == 0 && e.find("ERROR") == std::string::npos);
        break;
    case 1:
        check(o.empty() && e.find("CERTIFICATE SET INCOMPLETE: ") != std::string::npos &&
              e.find("ERROR") == std::string::npos);
        break;
    case 2:
        check(o.empty() && (e == USAGE || ends_with_one_error_line(e)));
        break;
    default:
        check(false);
    }
    return 0;
}
