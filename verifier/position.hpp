// Where the verifier stands while it reads, for the line that follows every
// "ERROR:" line: the certificate file and line, and the case and block of
// that line as far as their fields have been read.
//
// Internal linkage: each includer gets its own copy.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace {

struct Position {
    Position() = default;
    explicit Position(std::string where) : place(std::move(where)) {}

    std::string place = "the command line";  // a certificate file's path, or what else was at fault
    std::uint64_t line = 0;                  // line number in the file, from 1; 0 for the whole file
    std::string in_case;                     // "m=4 t=1" once both are read
    std::string in_block;                    // "orbit=00 epsilon=-1" once both are read
    std::string note;                        // what the user can do about it; empty for nothing
};

// A text from a certificate as it may be shown on a terminal: printable ASCII
// only (anything else becomes '?'), at most 40 bytes.
inline std::string shown(const std::string& text) {
    std::string s;
    for (std::size_t i = 0; i < text.size() && i < 40; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        s += c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '?';
    }
    return text.size() > 40 ? s + "..." : s;
}

// "  in PLACE[ line N][, case ...][, block ...][: NOTE]" and a line feed.
inline std::string where_line(const Position& at) {
    std::string s = "  in " + at.place;
    if (at.line > 0) s += " line " + std::to_string(at.line);
    if (!at.in_case.empty()) s += ", case " + at.in_case;
    if (!at.in_block.empty()) s += ", block " + at.in_block;
    if (!at.note.empty()) s += ": " + at.note;
    return s + "\n";
}

}  // namespace
