// Reading single fields from the raw text of a certificate line.
//
// The certificates are one JSON object per line with a fixed key order, so
// the verifier never parses JSON: it finds the quoted key followed by a colon
// and reads the value right after it. The caller hands in a text in which the
// first occurrence of the key is the one it means (the whole line for
// case-level keys, one block's slice for block keys). Nothing here knows of
// nesting, arrays or white space.
//
// Everything lives in an anonymous namespace: each program or test that
// includes this header gets its own copy with internal linkage.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace {

// Offset just past the first `"key":` in text; error "missing JSON field: " + key.
inline std::uint64_t value_start(const std::string& text, const std::string& key) {
    const std::string needle = "\"" + key + "\":";
    const std::size_t at = text.find(needle);
    if (at == std::string::npos) throw std::runtime_error("missing JSON field: " + key);
    return at + needle.size();
}

// The bytes between the quote at the value start and the next quote, escapes
// not interpreted; error "invalid string field: " + key when no quote opens the
// value, "unterminated JSON string" when none closes it, and an out-of-range
// error when the text ends at the value start.
inline std::string string_field(const std::string& text, const std::string& key) {
    const std::uint64_t p = value_start(text, key);
    if (text.at(p) != '"') throw std::runtime_error("invalid string field: " + key);
    const std::size_t close = text.find('"', p + 1);
    if (close == std::string::npos) throw std::runtime_error("unterminated JSON string");
    return text.substr(p + 1, close - p - 1);
}

// The decimal integer with optional '-' at the value start, read up to the
// first non-digit; error "invalid integer field: " + key without a digit,
// "integer overflow while parsing: " + key when a digit follows a magnitude
// above 9*10^17, and an out-of-range error when the text ends at the value start.
inline std::int64_t integer_field(const std::string& text, const std::string& key) {
    std::uint64_t p = value_start(text, key);
    bool negative = false;
    if (text.at(p) == '-') {
        negative = true;
        ++p;
    }
    auto digit_at = [&](std::uint64_t i) { return i < text.size() && text[i] >= '0' && text[i] <= '9'; };
    if (!digit_at(p)) throw std::runtime_error("invalid integer field: " + key);
    // Testing before each digit against 9*10^17 keeps value*10+digit below
    // 2^63 - 1 (at most 9*10^18 + 9), so no step can overflow.
    std::int64_t value = 0;
    while (digit_at(p)) {
        if (value > 900000000000000000LL) throw std::runtime_error("integer overflow while parsing: " + key);
        value = value * 10 + (text[p] - '0');
        ++p;
    }
    return negative ? -value : value;
}

// True for a value beginning with "true", false for one beginning with
// "false"; error "invalid Boolean field: " + key otherwise.
inline bool true_field(const std::string& text, const std::string& key) {
    const std::uint64_t p = value_start(text, key);
    const std::uint64_t r = text.size() - p;
    if (r >= 4 && text.compare(p, 4, "true") == 0) return true;
    if (r >= 5 && text.compare(p, 5, "false") == 0) return false;
    throw std::runtime_error("invalid Boolean field: " + key);
}

}  // namespace
