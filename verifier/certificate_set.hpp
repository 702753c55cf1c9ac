// Taking in certificate files and judging the set against the required blocks.
//
// Only what the certificates state is cross-checked; nothing is recomputed,
// but numbers that contradict one another or that no solver can write (a
// modulus that is not a prime in range, a rank above the row count, a nullity
// other than columns - rank, a fingerprint that is no 64-bit hexadecimal
// number, a value beyond 32 bits) are refused: a corrupted certificate is not
// evidence. Every failure is a std::runtime_error with a fixed message (or an
// error of the field reader); the first one ends the run, and the Position
// given to the set says where it happened.
//
// Internal linkage: each includer gets its own copy.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <istream>
#include <map>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "field_reader.hpp"
#include "position.hpp"
#include "required_set.hpp"
#include "strict_line.hpp"

namespace {

// The longest line taken in. The longest line the solver writes is a case
// line of --full-certificate, one pivot-row label per column of the case: at
// most 27 bytes each ("(7,6,31,1048575,1048575)" with its quotes and comma).
// The largest case of the frontier profile qvx27, (3,3) at m = 20, has
// 280,686 columns, about 7.6 MB; the largest case of any pair at m <= 20,
// (1,9) at m = 20, has 910,350, about 25 MB. 64 MiB leaves a wide margin
// above both and stops a file without line feeds (/dev/zero) at once instead
// of letting it grow until memory runs out.
inline constexpr std::size_t MAX_LINE_BYTES = 64 << 20;

// Reads the next line of in, without its line feed, into line; false at the
// end of the input or on a read failure (in.bad()). Reading stops as soon as
// the line grows beyond limit bytes, leaving line longer than limit.
inline bool read_line_within(std::istream& in, std::string& line, std::size_t limit) {
    line.clear();
    char chunk[1 << 16];
    for (;;) {
        in.getline(chunk, sizeof chunk);
        const std::size_t got = static_cast<std::size_t>(in.gcount());
        if (in.bad()) return false;
        if (!in.fail()) {
            // Ended by a line feed (counted in got but not stored) or by the end of the input.
            line.append(chunk, in.eof() ? got : got - 1);
            return true;
        }
        if (in.eof()) return !line.empty();  // nothing more was there
        // The chunk filled up before the line ended.
        line.append(chunk, got);
        in.clear(in.rdstate() & ~std::ios::failbit);
        if (line.size() > limit) return true;
    }
}

// True when p is a prime by trial division.
inline bool is_prime(std::int64_t p) {
    if (p < 2) return false;
    for (std::int64_t d = 2; d * d <= p; ++d)
        if (p % d == 0) return false;
    return true;
}

// True for a fingerprint as the solver writes it: lower-case hexadecimal of a
// 64-bit value, without leading zeros.
inline bool fingerprint_form(const std::string& text) {
    if (text.empty() || text.size() > 16 || (text[0] == '0' && text.size() > 1)) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// What one proved block states about its matrix. The solver is deterministic,
// so two proved records of one block at one prime agree in all of it.
struct Fingerprint {
    std::int64_t columns = 0;
    std::int64_t rows = 0;
    std::int64_t rank = 0;
    std::int64_t nullity = 0;
    std::int64_t det_mod_p = 0;
    std::string pivot_hash;
    std::string matrix_hash;
    std::string echelon_hash;

    bool operator==(const Fingerprint&) const = default;
};

// What reading one file found: its non-empty lines that are run headers or
// case lines, and the others.
struct FileLines {
    std::uint64_t certificate_lines = 0;
    std::uint64_t other_lines = 0;
};

// The found blocks of a run, keyed by block and then by prime.
class CertificateSet {
public:
    // A set for the pair dmin <= dmax that must cover exactly `required`;
    // `at` follows the reading, for the line under an error. With strict,
    // every non-empty line must pass check_strict_line.
    CertificateSet(int dmin, int dmax, std::set<Key> required, Position& at, bool strict = false)
        : strict_(strict),
          dmin_(dmin),
          dmax_(dmax),
          degree_one_(degree_one_pair(dmin, dmax)),
          test_pair_(expected_test_pair(dmin, dmax)),
          required_(std::move(required)),
          at_(at) {}

    // Takes in every line of the file; error "cannot open certificate: " + path,
    // and the errors of read_stream.
    FileLines read_file(const std::string& path) {
        at_ = Position{path};
        std::ifstream in(path);
        if (!in) throw std::runtime_error("cannot open certificate: " + path);
        return read_stream(in, path);
    }

    // Takes in every line of one certificate file read from in; error "cannot
    // read certificate: " + path on a read failure, "certificate line longer
    // than 67108864 bytes: " + path + " line " + number for a line longer than
    // any the solver writes, and for a degree-one pair "degree-one
    // certificate lacks an audited run header" when no run header was seen;
    // in a strict set also the errors of check_strict_line. Returns how many
    // non-empty lines were certificate lines (run headers, case lines) and
    // how many were not.
    FileLines read_stream(std::istream& in, const std::string& path) {
        at_ = Position{path};
        bool audited = !degree_one_;
        FileLines counted;
        std::string line;
        while (read_line_within(in, line, MAX_LINE_BYTES)) {
            at_.line += 1;
            at_.in_case.clear();
            at_.in_block.clear();
            if (line.size() > MAX_LINE_BYTES)
                throw std::runtime_error("certificate line longer than " + std::to_string(MAX_LINE_BYTES) +
                                         " bytes: " + path + " line " + std::to_string(at_.line));
            // Tolerate files that went through a CRLF conversion.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.empty()) continue;
            if (strict_) check_strict_line(line);
            if (read_line(line, audited))
                ++counted.certificate_lines;
            else
                ++counted.other_lines;
        }
        // A read failure (a directory, an I/O error) must not pass for the end of the file.
        at_.line = 0;
        at_.in_case.clear();
        at_.in_block.clear();
        if (in.bad()) throw std::runtime_error("cannot read certificate: " + path);
        if (!audited) {
            at_.note = "no line of the file is the run header of the audited model";
            throw std::runtime_error("degree-one certificate lacks an audited run header");
        }
        return counted;
    }

    // Takes in one line without its terminator; sets `audited` when it is a
    // degree-one run header that passes the audit. False for a line that is
    // neither a run header nor a case line, which is skipped.
    bool read_line(const std::string& line, bool& audited) {
        if (line.find("\"kind\":\"finite-vanishing-run\"") != std::string::npos) {
            if (!degree_one_) return true;
            if (!header_identifies_model(line))
                throw std::runtime_error("degree-one run header does not identify the audited model");
            audited = true;
        } else if (line.find("\"kind\":\"finite-vanishing-case\"") != std::string::npos) {
            read_case_line(line);
        } else {
            return false;
        }
        return true;
    }

    // Writes the verified line on out (status 0) or the incomplete report on
    // err (status 1); error "unexpected case/block in certificate set" when a
    // found block is not required, checked before anything is written.
    int decide(std::ostream& out, std::ostream& err) const {
        std::vector<Key> missing;
        for (const Key& k : required_)
            if (!found_.count(k)) missing.push_back(k);
        for (const auto& entry : found_)
            if (!required_.count(entry.first)) {
                at_ = origin_.lower_bound({entry.first, INT32_MIN})->second;
                at_.note = "the profile does not require this block of the pair (" + std::to_string(dmin_) + "," +
                           std::to_string(dmax_) + ")";
                throw std::runtime_error("unexpected case/block in certificate set");
            }
        if (missing.empty()) {
            out << "CERTIFICATE SET VERIFIED: " << required_.size()
                << " required full-rank block(s), deterministic fingerprints present.\n";
            return 0;
        }
        err << "CERTIFICATE SET INCOMPLETE: " << missing.size() << " missing block(s)\n";
        for (const Key& k : missing)
            err << "  m=" << k.m << " t=" << k.t << " orbit=" << k.orbit << " epsilon=" << k.epsilon << "\n";
        return 1;
    }

private:
    // The audit stops at the first field that differs; a missing or malformed
    // field is the reader's own error.
    bool header_identifies_model(const std::string& line) const {
        return string_field(line, "version") == "2.3-degree-one-lines" &&
               string_field(line, "test_pair") == test_pair_ && integer_field(line, "cyclic_denominator_shift") == 1 &&
               string_field(line, "divisibility") == "separate-z-a-b";
    }

    // An integer field that the solver writes as a 32-bit value; error
    // "integer out of range in certificate: " + key beyond that range, where
    // narrowing would make it another value (m = 2^32 + 1 would count as m = 1).
    static std::int32_t int32_field(const std::string& text, const std::string& key) {
        const std::int64_t v = integer_field(text, key);
        if (v < INT32_MIN || v > INT32_MAX) throw std::runtime_error("integer out of range in certificate: " + key);
        return static_cast<std::int32_t>(v);
    }

    void read_case_line(const std::string& line) {
        // Lines without degrees predate the other pairs and stand for the cubic pair.
        const bool legacy = line.find("\"d1\":") == std::string::npos;
        std::int32_t d1 = 3, d2 = 3;
        if (!legacy) {
            d1 = int32_field(line, "d1");
            d2 = int32_field(line, "d2");
        }
        if (d2 != dmax_ || d1 != dmin_) throw std::runtime_error("degree mismatch in certificate");
        const std::int32_t m = int32_field(line, "m");
        const std::int32_t t = int32_field(line, "t");
        at_.in_case = "m=" + std::to_string(m) + " t=" + std::to_string(t);
        const std::int32_t prime = int32_field(line, "prime");
        // The first "proved" of a line is the case flag, written before the blocks;
        // an unproved case contributes none of its blocks.
        if (!true_field(line, "proved")) return;
        // The solver refuses any other modulus, so no proof can have been made at it.
        if (prime < 5 || !is_prime(prime))
            throw std::runtime_error("modulus is not a prime from 5 to 2147483647: " + std::to_string(prime));

        // Each block is read from its own slice, so that its keys are the first
        // occurrences and the reads stay short even on long lines.
        const std::string needle = "\"character_orbit\":";
        std::size_t a = line.find(needle);
        while (a != std::string::npos) {
            const std::size_t b = line.find(needle, a + 1);
            const std::string slice = line.substr(a, b == std::string::npos ? std::string::npos : b - a);
            read_block(slice, legacy, m, t, prime);
            a = b;
        }
    }

    void read_block(const std::string& slice, bool legacy, std::int32_t m, std::int32_t t, std::int32_t prime) {
        Key key{m, t, string_field(slice, "character_orbit"), int32_field(slice, "epsilon")};
        at_.in_block = "orbit=" + shown(key.orbit) + " epsilon=" + std::to_string(key.epsilon);
        const std::string proof = string_field(slice, "proof");
        if (proof != "full") {
            at_.note = "its proof is \"" + shown(proof) + "\"; the set must come from ostrel --mode full";
            throw std::runtime_error("aggregator accepts only exact full-mode blocks");
        }
        if (!true_field(slice, "proved")) {
            // Skipped, but its rank data must still be ones a solver can write.
            check_rank_data(slice, prime);
            return;
        }
        Fingerprint f;
        f.columns = integer_field(slice, "columns");
        f.rank = integer_field(slice, "rank");
        f.nullity = integer_field(slice, "nullity");
        if (legacy) {
            const std::string pivot = "legacy-pivot:" + string_field(slice, "pivot_hash");
            f.matrix_hash = pivot;
            f.echelon_hash = pivot;
        } else {
            f.matrix_hash = string_field(slice, "matrix_hash");
            f.echelon_hash = string_field(slice, "echelon_hash");
        }
        if (f.columns < 1 || f.rank != f.columns || f.nullity != 0 || f.matrix_hash.empty() || f.echelon_hash.empty())
            throw std::runtime_error("non-full-rank or incomplete fingerprint");
        check_rank_data(slice, prime);
        f.rows = integer_field(slice, "rows");
        f.det_mod_p = integer_field(slice, "det_mod_p");
        f.pivot_hash = string_field(slice, "pivot_hash");
        // A legacy line carries only the pivot fingerprint, the others all three.
        std::vector<std::string> hashes{string_field(slice, "pivot_hash")};
        if (!legacy) hashes.insert(hashes.end(), {f.matrix_hash, f.echelon_hash});
        for (const std::string& hash : hashes)
            if (!fingerprint_form(hash))
                throw std::runtime_error("fingerprint is not a 64-bit hexadecimal number: " + shown(hash));
        record(std::move(key), prime, std::move(f));
    }

    // The counts of one matrix must fit together as an elimination leaves
    // them: 0 <= rank <= min(rows, columns), nullity = columns - rank, and
    // det_mod_p, the product of the pivots modulo the prime, in 1 ... p - 1
    // at full rank and 0 otherwise; error "impossible rank data: columns=C
    // rows=R rank=K nullity=N det_mod_p=D". A pivot-row list, where there is
    // one, holds one label per pivot; error "pivot-row list does not match the
    // rank: L labels, rank K". Columns, rows and rank beyond 32 bits: error
    // "integer out of range in certificate: " + key.
    static void check_rank_data(const std::string& slice, std::int64_t prime) {
        // Counts beyond 32 bits belong to no matrix a solver can build.
        const std::int64_t columns = int32_field(slice, "columns");
        const std::int64_t rows = int32_field(slice, "rows");
        const std::int64_t rank = int32_field(slice, "rank");
        const std::int64_t nullity = integer_field(slice, "nullity");
        const std::int64_t det = integer_field(slice, "det_mod_p");
        if (columns < 0 || rows < 0 || rank < 0 || rank > columns || rank > rows || nullity != columns - rank ||
            (rank == columns ? det < 1 || det >= prime : det != 0))
            throw std::runtime_error("impossible rank data: columns=" + std::to_string(columns) +
                                     " rows=" + std::to_string(rows) + " rank=" + std::to_string(rank) +
                                     " nullity=" + std::to_string(nullity) + " det_mod_p=" + std::to_string(det));
        // With --full-certificate one quoted label per pivot; labels hold no quote or bracket.
        const std::size_t list = slice.find("\"pivot_rows\":[");
        if (list == std::string::npos) return;
        const std::size_t end = slice.find(']', list);
        const std::size_t quotes = static_cast<std::size_t>(
            std::count(slice.begin() + static_cast<std::ptrdiff_t>(list) + 13,
                       end == std::string::npos ? slice.end() : slice.begin() + static_cast<std::ptrdiff_t>(end), '"'));
        if (end == std::string::npos || quotes % 2 != 0 || static_cast<std::int64_t>(quotes / 2) != rank)
            throw std::runtime_error("pivot-row list does not match the rank: " + std::to_string(quotes / 2) +
                                     " labels, rank " + std::to_string(rank));
    }

    // Repeats of one block at one prime must agree in every count and
    // fingerprint (the solver is deterministic); other primes are kept side by side.
    // The first record of each block is remembered for the line under an error.
    void record(Key key, std::int32_t prime, Fingerprint f) {
        origin_.emplace(std::make_pair(key, prime), at_);
        auto& by_prime = found_[key];
        auto it = by_prime.find(prime);
        if (it != by_prime.end()) {
            if (!(it->second == f)) {
                const Position& first = origin_.at({key, prime});
                at_.note = "at prime " + std::to_string(prime) + " it differs from the record in " + first.place +
                           " line " + std::to_string(first.line);
                throw std::runtime_error("conflicting duplicate shard fingerprint");
            }
            it->second = std::move(f);
        } else {
            by_prime.emplace(prime, std::move(f));
        }
    }

    bool strict_;
    int dmin_;
    int dmax_;
    bool degree_one_;
    std::string test_pair_;
    std::set<Key> required_;
    std::map<Key, std::map<std::int32_t, Fingerprint>> found_;
    std::map<std::pair<Key, std::int32_t>, Position> origin_;  // where each block was first recorded at each prime
    Position& at_;
};

}  // namespace
