// The check of one certified block: its matrix rebuilt, its pivot rows'
// square cut out, the determinant taken by an outside library and compared
// with what the certificate implies.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "certificate_blocks.hpp"
#include "determinant.hpp"
#include "model/context.hpp"

namespace fvcross {

struct BlockOutcome {
    bool agrees = false;
    std::string difference;          // how the block differs, when it does
    bool determinant_taken = false;  // the outside library ran
    std::uint64_t determinant = 0;   // its result, 0 .. p-1
    std::uint64_t expected = 0;      // sign(s) * det_mod_p mod p
    std::uint64_t square_nonzeros = 0;
    double assembly_seconds = 0;     // the matrix rebuilt and the square filled
    double determinant_seconds = 0;  // the outside library's part
};

// Checks the block against ctx (the block's case, full templates
// precomputed, fv::MODULUS its prime), in this order: the column count, the
// number of pivot rows, a repeated pivot row, then on the rebuilt matrix its
// matrix_hash, its rows, that every pivot row is a row of it, and last the
// determinant of the square by engine on `threads` threads. The first that
// fails is the difference. Errors: "malformed pivot row label: " + label,
// "requested symmetry orbit does not exist", the column assembly's.
// assembled, when given, is called once the square is filled, before the
// determinant (which takes only one thread with the dense LinBox engine).
BlockOutcome check_block(const CertifiedBlock& block, const fv::Context& ctx, Engine engine, int threads,
                         const std::function<void()>& assembled = {});

}  // namespace fvcross
