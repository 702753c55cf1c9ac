// Taking in certificate files and judging the set against the required blocks.
//
// Only what the certificates state is cross-checked; nothing is recomputed.
// Every failure is a std::runtime_error with a fixed message (or an error of
// the field reader); the first one ends the run.
//
// Internal linkage: each includer gets its own copy.
#pragma once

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
#include "required_set.hpp"

namespace {

// What one proved block states about its matrix.
struct Fingerprint {
    std::int64_t columns = 0;
    std::int64_t rank = 0;
    std::int64_t nullity = 0;
    std::string matrix_hash;
    std::string echelon_hash;
};

// The found blocks of a run, keyed by block and then by prime.
class CertificateSet {
public:
    // A set for the pair dmin <= dmax that must cover exactly `required`.
    CertificateSet(int dmin, int dmax, std::set<Key> required)
        : dmin_(dmin),
          dmax_(dmax),
          degree_one_(degree_one_pair(dmin, dmax)),
          test_pair_(expected_test_pair(dmin, dmax)),
          required_(std::move(required)) {}

    // Takes in every line of the file; error "cannot open certificate: " + path,
    // and the errors of read_stream.
    void read_file(const std::string& path) {
        std::ifstream in(path);
        if (!in) throw std::runtime_error("cannot open certificate: " + path);
        read_stream(in, path);
    }

    // Takes in every line of one certificate file read from in; error "cannot
    // read certificate: " + path on a read failure, and for a degree-one pair
    // "degree-one certificate lacks an audited run header" when no run header
    // was seen.
    void read_stream(std::istream& in, const std::string& path) {
        bool audited = !degree_one_;
        std::string line;
        while (std::getline(in, line)) {
            // Tolerate files that went through a CRLF conversion.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            read_line(line, audited);
        }
        // A read failure (a directory, an I/O error) must not pass for the end of the file.
        if (in.bad()) throw std::runtime_error("cannot read certificate: " + path);
        if (!audited) throw std::runtime_error("degree-one certificate lacks an audited run header");
    }

    // Takes in one line without its terminator; sets `audited` when it is a
    // degree-one run header that passes the audit.
    void read_line(const std::string& line, bool& audited) {
        if (line.find("\"kind\":\"finite-vanishing-run\"") != std::string::npos) {
            if (!degree_one_) return;
            if (!header_identifies_model(line))
                throw std::runtime_error("degree-one run header does not identify the audited model");
            audited = true;
        } else if (line.find("\"kind\":\"finite-vanishing-case\"") != std::string::npos) {
            read_case_line(line);
        }
    }

    // Writes the verified line on out (status 0) or the incomplete report on
    // err (status 1); error "unexpected case/block in certificate set" when a
    // found block is not required, checked before anything is written.
    int decide(std::ostream& out, std::ostream& err) const {
        std::vector<Key> missing;
        for (const Key& k : required_)
            if (!found_.count(k)) missing.push_back(k);
        for (const auto& entry : found_)
            if (!required_.count(entry.first)) throw std::runtime_error("unexpected case/block in certificate set");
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
               string_field(line, "test_pair") == test_pair_ &&
               integer_field(line, "cyclic_denominator_shift") == 1 &&
               string_field(line, "divisibility") == "separate-z-a-b";
    }

    static std::int32_t low32(std::int64_t v) { return static_cast<std::int32_t>(v); }

    void read_case_line(const std::string& line) {
        // Lines without degrees predate the other pairs and stand for the cubic pair.
        const bool legacy = line.find("\"d1\":") == std::string::npos;
        std::int32_t d1 = 3, d2 = 3;
        if (!legacy) {
            d1 = low32(integer_field(line, "d1"));
            d2 = low32(integer_field(line, "d2"));
        }
        if (d2 != dmax_ || d1 != dmin_) throw std::runtime_error("degree mismatch in certificate");
        const std::int32_t m = low32(integer_field(line, "m"));
        const std::int32_t t = low32(integer_field(line, "t"));
        const std::int32_t prime = low32(integer_field(line, "prime"));
        // The first "proved" of a line is the case flag, written before the blocks;
        // an unproved case contributes none of its blocks.
        if (!true_field(line, "proved")) return;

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
        Key key{m, t, string_field(slice, "character_orbit"), low32(integer_field(slice, "epsilon"))};
        if (string_field(slice, "proof") != "full")
            throw std::runtime_error("aggregator accepts only exact full-mode blocks");
        if (!true_field(slice, "proved")) return;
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
        if (f.columns < 1 || f.rank != f.columns || f.nullity != 0 || f.matrix_hash.empty() ||
            f.echelon_hash.empty())
            throw std::runtime_error("non-full-rank or incomplete fingerprint");
        record(std::move(key), prime, std::move(f));
    }

    // Repeats of one block at one prime must agree; other primes are kept side by side.
    void record(Key key, std::int32_t prime, Fingerprint f) {
        auto& by_prime = found_[std::move(key)];
        auto it = by_prime.find(prime);
        if (it != by_prime.end()) {
            const Fingerprint& old = it->second;
            if (old.columns != f.columns || old.matrix_hash != f.matrix_hash || old.echelon_hash != f.echelon_hash)
                throw std::runtime_error("conflicting duplicate shard fingerprint");
            it->second = std::move(f);
        } else {
            by_prime.emplace(prime, std::move(f));
        }
    }

    int dmin_;
    int dmax_;
    bool degree_one_;
    std::string test_pair_;
    std::set<Key> required_;
    std::map<Key, std::map<std::int32_t, Fingerprint>> found_;
};

}  // namespace
