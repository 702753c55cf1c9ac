// The built-in known-answer checks of --self-test.
#pragma once

#include <cstdint>

namespace fv {

// The known answers the checks compare against. The program always uses the
// defaults; tests pass altered answers to see a check fail with its message.
struct SelfTestAnswers {
    std::int64_t largest_block_m4 = 156;
    std::int64_t largest_block_m8 = 1303;
    std::int64_t largest_block_m12 = 5141;
    std::int64_t finite_range_total = 173991;
    std::uint64_t fingerprint_columns = 12;
    std::uint64_t fingerprint_rank = 12;
    std::uint64_t matrix_hash = 0xd99b62be8d7cd0a8ULL;
    std::uint64_t echelon_hash = 0x044e2c4d276612f8ULL;
};

// Runs every check in order; raises the first failing check's message, or
// writes the pass line on standard output.
void self_test(const SelfTestAnswers& answers = SelfTestAnswers{});

}  // namespace fv
