// Reading back what ostrel-export writes and what ostrel certifies, for the
// tests of the tools. Everything here parses the files independently of the
// export code.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "matrix/fingerprint.hpp"
#include "matrix/row_key.hpp"
#include "support/process.hpp"

namespace fvtest {

// One rank object of a certificate; k is -1 for the matrix of a full block.
struct CertifiedMatrix {
    int k = -1;
    std::uint64_t columns = 0;
    std::uint64_t rows = 0;
    std::uint64_t rank = 0;
    std::string pivot_hash;
    std::string matrix_hash;
};

struct CertifiedBlock {
    std::string orbit;
    int epsilon = 0;
    bool full = false;
    std::vector<CertifiedMatrix> matrices;  // one for a full block, one per layer otherwise
};

inline long long number_after(const std::string& text, const std::string& key, std::size_t from) {
    const std::size_t at = text.find(key, from);
    if (at == std::string::npos) throw std::runtime_error("no " + key);
    return std::stoll(text.substr(at + key.size()));
}

inline std::string string_after(const std::string& text, const std::string& key, std::size_t from) {
    const std::size_t at = text.find(key, from);
    if (at == std::string::npos) throw std::runtime_error("no " + key);
    const std::size_t begin = at + key.size();
    return text.substr(begin, text.find('"', begin) - begin);
}

// The blocks of one case line of a certificate, in order.
inline std::vector<CertifiedBlock> certified_blocks(const std::string& case_line) {
    const std::string start = "{\"character_orbit\":\"";
    std::vector<CertifiedBlock> blocks;
    for (std::size_t at = case_line.find(start); at != std::string::npos;) {
        const std::size_t next = case_line.find(start, at + 1);
        const std::string text = case_line.substr(at, next == std::string::npos ? std::string::npos : next - at);
        CertifiedBlock b;
        b.orbit = string_after(text, start, 0);
        b.epsilon = static_cast<int>(number_after(text, "\"epsilon\":", 0));
        b.full = string_after(text, "\"proof\":\"", 0) == "full";
        for (std::size_t r = text.find("\"rank_data\":{"); r != std::string::npos;
             r = text.find("\"rank_data\":{", r + 1)) {
            CertifiedMatrix c;
            if (!b.full) c.k = static_cast<int>(number_after(text, "\"k\":", text.rfind("{\"k\":", r)));
            c.columns = static_cast<std::uint64_t>(number_after(text, "\"columns\":", r));
            c.rows = static_cast<std::uint64_t>(number_after(text, "\"rows\":", r));
            c.rank = static_cast<std::uint64_t>(number_after(text, "\"rank\":", r));
            c.pivot_hash = string_after(text, "\"pivot_hash\":\"", r);
            c.matrix_hash = string_after(text, "\"matrix_hash\":\"", r);
            b.matrices.push_back(c);
        }
        blocks.push_back(b);
        at = next;
    }
    return blocks;
}

// Runs ostrel on one case (all blocks, or one with orbit and epsilon) in dir
// and returns the blocks of its case line.
inline std::vector<CertifiedBlock> certify(const ScratchDir& dir, std::vector<std::string> args) {
    args.insert(args.end(), {"--certificate", "c.jsonl", "--report", "r.txt"});
    const ProcessResult run = run_process(OSTREL_BIN, args, dir.path());
    EXPECT_TRUE(run.status == 0 || run.status == 1) << run.err;
    const std::vector<std::string> lines = lines_of(read_file(dir / "c.jsonl"));
    EXPECT_EQ(lines.size(), 2u);
    return lines.size() == 2 ? certified_blocks(lines[1]) : std::vector<CertifiedBlock>{};
}

// A matrix read back from a coordinate file, 0-based positions.
struct FileEntry {
    std::size_t row, column;
    long long value;
    bool operator==(const FileEntry&) const = default;
};
struct FileMatrix {
    std::size_t rows = 0, columns = 0;
    std::vector<FileEntry> entries;  // in file order
};

// PREFIX.mtx: the banner, comment lines, "ROWS COLS NNZ", NNZ entries, nothing else.
inline FileMatrix read_matrix_market(const std::filesystem::path& path) {
    std::istringstream in(read_file(path));
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "%%MatrixMarket matrix coordinate integer general");
    while (in.peek() == '%') std::getline(in, line);
    FileMatrix m;
    std::size_t nonzeros = 0;
    in >> m.rows >> m.columns >> nonzeros;
    for (std::size_t i = 0; i < nonzeros; ++i) {
        FileEntry e{};
        EXPECT_TRUE(static_cast<bool>(in >> e.row >> e.column >> e.value)) << "entry " << i;
        m.entries.push_back({e.row - 1, e.column - 1, e.value});
    }
    std::string rest;
    EXPECT_FALSE(static_cast<bool>(in >> rest)) << "text after the last entry: " << rest;
    return m;
}

// PREFIX.sms: "ROWS COLS M", entries, "0 0 0", nothing else.
inline FileMatrix read_sms(const std::filesystem::path& path) {
    std::istringstream in(read_file(path));
    FileMatrix m;
    std::string kind;
    in >> m.rows >> m.columns >> kind;
    EXPECT_EQ(kind, "M");
    for (;;) {
        std::size_t r = 0, c = 0;
        long long v = 0;
        if (!(in >> r >> c >> v)) {
            ADD_FAILURE() << "no final 0 0 0";
            break;
        }
        if (r == 0 && c == 0 && v == 0) break;
        m.entries.push_back({r - 1, c - 1, v});
    }
    std::string rest;
    EXPECT_FALSE(static_cast<bool>(in >> rest)) << "text after 0 0 0: " << rest;
    return m;
}

// The fields (tag, layer, e1, u, z) of a row label "(tag,k',e1,u,z)".
inline std::vector<int> label_fields(const std::string& label) {
    std::vector<int> f;
    std::istringstream in(label.substr(1));
    for (int v; in >> v;) {
        f.push_back(v);
        in.ignore(1);
    }
    EXPECT_EQ(f.size(), 5u) << label;
    f.resize(5);
    return f;
}

// PREFIX.rows turned back into row keys.
inline std::vector<std::uint64_t> read_row_keys(const std::filesystem::path& path, int k_max) {
    std::vector<std::uint64_t> keys;
    for (const std::string& label : lines_of(read_file(path))) {
        const std::vector<int> f = label_fields(label);
        keys.push_back(fv::row_key(k_max, f[1], f[2], f[3], f[4], f[0]));
    }
    return keys;
}

// The matrix_hash of a file matrix with its rows named by keys, computed as
// the solver computes it: per column its index, its entry count, then each
// entry's key and value in ascending key order.
inline std::uint64_t file_matrix_hash(const FileMatrix& m, const std::vector<std::uint64_t>& keys) {
    std::vector<std::vector<std::pair<std::uint64_t, long long>>> columns(m.columns);
    for (const FileEntry& e : m.entries) columns.at(e.column).push_back({keys.at(e.row), e.value});
    std::uint64_t h = fv::FINGERPRINT_SEED;
    for (std::size_t j = 0; j < columns.size(); ++j) {
        std::sort(columns[j].begin(), columns[j].end());
        fv::hash_u64(h, j);
        fv::hash_u64(h, columns[j].size());
        for (const auto& [key, value] : columns[j]) {
            fv::hash_u64(h, key);
            fv::hash_u64(h, static_cast<std::uint64_t>(value));
        }
    }
    return h;
}

inline std::string hex_of(std::uint64_t v) {
    std::ostringstream s;
    s << std::hex << v;
    return s.str();
}

}  // namespace fvtest
