/*
 * Turns a certificate file into a flat list of blocks by searching its lines for quoted keys,
 * without a general JSON parser. The run header fills a base record, each case line copies that
 * record and adds its m and t, and each block copies the case record and adds its own fields. The
 * searches run over half-open ranges [from, to) of the line, which keep one block from picking up
 * a field of the next. Malformed input ends the reading with an exception that carries the line
 * number and path.
 */
#include "certificate_blocks.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "editions/edition.hpp"

namespace fvcross {

namespace {

// The lines have a fixed key order and no white space: a value is found
// after the first `"key":` of the text it is looked for in (the whole line
// for the case's keys, one block's slice for a block's).
struct LineReader {
    // A reference, not a copy: the reader is valid only while the string keeps its content.
    // read_certificate reuses one string for its lines, so the header reader must not be used once
    // the loop has fetched the next line.
    const std::string& text;
    std::string where;

    [[noreturn]] void fail(const std::string& what) const {
        throw std::runtime_error("malformed certificate line " + where + ": " + what);
    }

    std::size_t value_at(std::size_t from, std::size_t to, const std::string& key) const {
        const std::string needle = "\"" + key + "\":";
        const std::size_t at = text.find(needle, from);
        // The search itself is not bounded by to, so a match that belongs to a later block is
        // rejected here. The returned index may equal to when nothing follows the colon, which is
        // why callers test p < to before reading a character.
        if (at == std::string::npos || at + needle.size() > to) fail("missing field " + key);
        return at + needle.size();
    }

    bool has_key(std::size_t from, std::size_t to, const std::string& key) const {
        const std::size_t at = text.find("\"" + key + "\":", from);
        return at != std::string::npos && at < to;
    }

    std::string string_value(std::size_t from, std::size_t to, const std::string& key) const {
        const std::size_t p = value_at(from, to, key);
        if (p >= to || text[p] != '"') fail("field " + key + " is not a string");
        // The first quote after the opening one ends the value; escapes are not interpreted. An
        // empty string is accepted.
        const std::size_t close = text.find('"', p + 1);
        if (close == std::string::npos || close >= to) fail("unterminated string in field " + key);
        return text.substr(p + 1, close - p - 1);
    }

    // A decimal integer of at most 18 digits with an optional minus sign.
    std::int64_t integer_value(std::size_t from, std::size_t to, const std::string& key) const {
        std::size_t p = value_at(from, to, key);
        const bool negative = p < to && text[p] == '-';
        if (negative) ++p;
        std::int64_t value = 0;
        int digits = 0;
        while (p < to && text[p] >= '0' && text[p] <= '9') {
            // Eighteen digits reach at most 10^18 - 1, below the 64-bit limit of about 9.2 *
            // 10^18, so neither the accumulation nor the final negation can overflow. For "-42,"
            // the loop builds 4, then 42, stops at the comma, and -42 is returned.
            if (++digits > 18) fail("integer too long in field " + key);
            value = value * 10 + (text[p++] - '0');
        }
        if (digits == 0) fail("field " + key + " is not an integer");
        return negative ? -value : value;
    }

    std::uint64_t count_value(std::size_t from, std::size_t to, const std::string& key) const {
        const std::int64_t v = integer_value(from, to, key);
        if (v < 0) fail("negative field " + key);
        return static_cast<std::uint64_t>(v);
    }

    bool bool_value(std::size_t from, std::size_t to, const std::string& key) const {
        const std::size_t p = value_at(from, to, key);
        // value_at guarantees p <= to, and to is at most the text's length, so compare cannot
        // throw for its start position even when the value is absent.
        if (text.compare(p, 4, "true") == 0) return true;
        if (text.compare(p, 5, "false") == 0) return false;
        fail("field " + key + " is not true or false");
    }

    std::uint64_t hex_value(std::size_t from, std::size_t to, const std::string& key) const {
        const std::string s = string_value(from, to, key);
        // Sixteen hex digits fill 64 bits exactly; one more would push the top digits out of v.
        // Only lower-case digits pass: "1f" gives 1, then 1 * 16 + 15 = 31.
        if (s.empty() || s.size() > 16) fail("bad fingerprint in field " + key);
        std::uint64_t v = 0;
        for (char c : s) {
            int d = 0;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            else
                fail("bad fingerprint in field " + key);
            v = v * 16 + static_cast<std::uint64_t>(d);
        }
        return v;
    }

    // The strings of the array value of key, up to its closing bracket.
    std::vector<std::string> string_array(std::size_t from, std::size_t to, const std::string& key) const {
        std::size_t p = value_at(from, to, key);
        if (p >= to || text[p] != '[') fail("field " + key + " is not an array");
        ++p;
        std::vector<std::string> items;
        if (p < to && text[p] == ']') return items;
        // Each round expects an opening quote at p, so a comma directly before the closing bracket
        // fails as a bad element. For ["a","b"] the first round stores a and steps over the comma,
        // and the second stores b and returns at the bracket.
        for (;;) {
            if (p >= to || text[p] != '"') fail("bad element in field " + key);
            const std::size_t close = text.find('"', p + 1);
            if (close == std::string::npos || close >= to) fail("unterminated string in field " + key);
            items.push_back(text.substr(p + 1, close - p - 1));
            p = close + 1;
            if (p < to && text[p] == ',') {
                ++p;
                continue;
            }
            if (p < to && text[p] == ']') return items;
            fail("unterminated array in field " + key);
        }
    }
};

int to_int(const LineReader& r, std::int64_t v, const std::string& key) {
    // The range is symmetric and leaves out -2147483648, so a result can also be negated within a
    // 32-bit int.
    if (v < -2147483647LL || v > 2147483647LL) r.fail("field " + key + " out of range");
    return static_cast<int>(v);
}

}  // namespace

std::vector<CertifiedBlock> read_certificate(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read certificate file: " + path);
    std::string line;
    if (!std::getline(in, line)) throw std::runtime_error("empty certificate file: " + path);
    // rfind with start position 0 can match only at the beginning, which makes this a prefix test.
    if (line.rfind("{\"kind\":\"finite-vanishing-run\"", 0) != 0)
        throw std::runtime_error("not a certificate run header: " + path);

    const LineReader header{line, "1 of " + path};
    const std::string version = header.string_value(0, line.size(), "version");
    // The matrix is rebuilt with this build's assembly: it is the matrix of
    // this edition's certificates only.
    if (version != fv::edition().version) throw std::runtime_error("certificate of another edition: " + version);
    CertifiedBlock base;
    base.file = path;
    base.d1 = to_int(header, header.integer_value(0, line.size(), "d1"), "d1");
    base.d2 = to_int(header, header.integer_value(0, line.size(), "d2"), "d2");
    base.prime = to_int(header, header.integer_value(0, line.size(), "prime"), "prime");

    std::vector<CertifiedBlock> blocks;
    int number = 1;
    // Counting starts at 1 for the header, so the first case line is number 2 in messages. A blank
    // line is not skipped: it fails for want of its kind field.
    while (std::getline(in, line)) {
        ++number;
        const LineReader r{line, std::to_string(number) + " of " + path};
        const std::size_t end = line.size();
        if (r.string_value(0, end, "kind") != "finite-vanishing-case") r.fail("not a case line");
        CertifiedBlock c = base;
        c.m = to_int(r, r.integer_value(0, end, "m"), "m");
        c.t = to_int(r, r.integer_value(0, end, "t"), "t");
        // Compared as 64-bit values, before any narrowing, so a number outside the int range
        // counts as a difference.
        if (r.integer_value(0, end, "d1") != base.d1 || r.integer_value(0, end, "d2") != base.d2 ||
            r.integer_value(0, end, "prime") != base.prime)
            r.fail("pair or prime differs from the run header");
        // A case line must have the blocks key, but an empty array is allowed and adds nothing to
        // the result.
        const std::size_t list = r.value_at(0, end, "blocks");
        // Each block object starts with its orbit key, which no value holds.
        const std::string opening = "{\"character_orbit\":";
        std::size_t at = line.find(opening, list);
        while (at != std::string::npos) {
            // Starting at at + 1 steps past the current opening. The slice then ends where the
            // next block begins, or at the line's end for the last one, so a missing field is not
            // filled from its neighbour.
            const std::size_t next = line.find(opening, at + 1);
            const std::size_t stop = next == std::string::npos ? end : next;
            CertifiedBlock b = c;
            b.orbit = r.string_value(at, stop, "character_orbit");
            b.epsilon = to_int(r, r.integer_value(at, stop, "epsilon"), "epsilon");
            const std::string proof = r.string_value(at, stop, "proof");
            if (proof != "full" && proof != "diagonal-triangular") r.fail("unknown proof kind " + proof);
            b.full_proof = proof == "full";
            b.proved = r.bool_value(at, stop, "proved");
            // Other proofs keep the zero defaults, and the rank fields are not even looked for
            // there.
            if (b.full_proof) {
                b.columns = r.count_value(at, stop, "columns");
                b.rows = r.count_value(at, stop, "rows");
                b.rank = r.count_value(at, stop, "rank");
                b.det_mod_p = r.integer_value(at, stop, "det_mod_p");
                b.matrix_hash = r.hex_value(at, stop, "matrix_hash");
                b.has_pivot_rows = r.has_key(at, stop, "pivot_rows");
                if (b.has_pivot_rows) b.pivot_rows = r.string_array(at, stop, "pivot_rows");
            }
            blocks.push_back(std::move(b));
            at = next;
        }
    }
    return blocks;
}

std::string block_name(const CertifiedBlock& block) {
    std::ostringstream s;
    s << "(" << block.d1 << "," << block.d2 << ") (m,t)=(" << block.m << "," << block.t << ") orbit " << block.orbit
      << " epsilon " << block.epsilon << " at p=" << block.prime;
    return s.str();
}

}  // namespace fvcross
