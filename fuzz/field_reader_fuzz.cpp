// Fuzz target: the field reader of pellior on any text and key.
// Input: the key, a line feed, then the text. Every call must either return a
// value consistent with the text or raise one of the reader's errors.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "field_reader.hpp"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t cut = input.find('\n');
    if (cut == std::string::npos) return 0;
    const std::string key = input.substr(0, cut);
    // The verifier's keys are fixed words; a NUL in one would only cut the
    // error message that names it.
    if (key.find('\0') != std::string::npos) return 0;
    const std::string text = input.substr(cut + 1);
    const std::string needle = "\"" + key + "\":";
    const std::size_t at = text.find(needle);

    try {
        const std::uint64_t p = value_start(text, key);
        check(at != std::string::npos && p == at + needle.size() && p <= text.size());
    } catch (const std::runtime_error& e) {
        check(at == std::string::npos && e.what() == "missing JSON field: " + key);
    }
    if (at == std::string::npos) return 0;
    const std::size_t p = at + needle.size();

    try {
        const std::string s = string_field(text, key);
        check(text.compare(p, s.size() + 2, "\"" + s + "\"") == 0 && s.find('"') == std::string::npos);
    } catch (const std::out_of_range&) {
        check(p == text.size());
    } catch (const std::runtime_error& e) {
        const std::string m = e.what();
        check(m == "invalid string field: " + key || m == "unterminated JSON string");
    }

    try {
        const std::int64_t v = integer_field(text, key);
        const bool negative = text[p] == '-';
        check(negative ? v <= 0 : v >= 0);
        // The largest magnitude the reader accepts is 9*10^18 + 9.
        check(v >= -9000000000000000009LL && v <= 9000000000000000009LL);
    } catch (const std::out_of_range&) {
        check(p == text.size());
    } catch (const std::runtime_error& e) {
        const std::string m = e.what();
        check(m == "invalid integer field: " + key || m == "integer overflow while parsing: " + key);
    }

    try {
        const bool b = true_field(text, key);
        check(text.compare(p, b ? 4 : 5, b ? "true" : "false") == 0);
    } catch (const std::runtime_error& e) {
        check(e.what() == "invalid Boolean field: " + key && !starts_with(text.substr(p), "true") &&
              !starts_with(text.substr(p), "false"));
    }
    return 0;
}
