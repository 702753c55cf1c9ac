// The blocks that certificate files record, read from their fixed JSON-lines
// form: the run header of each file, then every block of every case line
// with the rank data that the cross-check compares.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fvcross {

struct CertifiedBlock {
    std::string file;  // where it was read, for the messages
    int d1 = 0;        // the pair and prime of the file's run header
    int d2 = 0;
    int prime = 0;
    int m = 0;
    int t = 0;
    std::string orbit;  // "character_orbit"
    int epsilon = 0;
    bool full_proof = false;  // "proof":"full"
    bool proved = false;
    // The rank data of a full proof (zero for a diagonal one).
    std::uint64_t columns = 0;
    std::uint64_t rows = 0;
    std::uint64_t rank = 0;
    std::int64_t det_mod_p = 0;
    std::uint64_t matrix_hash = 0;
    bool has_pivot_rows = false;          // the key is there (--full-certificate)
    std::vector<std::string> pivot_rows;  // text forms, in the order found
};

// Every block of one certificate file in file order. Errors "cannot read
// certificate file: " + path, "empty certificate file: " + path, "not a
// certificate run header: " + path, "certificate of another edition: " +
// version, "malformed certificate line " + N + " of " + path + ": " + what.
std::vector<CertifiedBlock> read_certificate(const std::string& path);

// "(3,3) (m,t)=(10,3) orbit 12 epsilon 1 at p=5", how the messages name a block.
std::string block_name(const CertifiedBlock& block);

}  // namespace fvcross
