// The first pass of the fast engine: every column assembled once for the
// exact row set (the u range of every row run) and each column's smallest key.
#pragma once

#include <cstdint>
#include <vector>

#include "basis/atom.hpp"
#include "matrix/fast/column_passes.hpp"
#include "matrix/fast/row_numbering.hpp"
#include "runtime/crew.hpp"

namespace fv {

struct RowSurvey {
    PrefixTable<URun> met;                 // row_key_prefix -> the u exponents met
    std::vector<std::uint64_t> first_key;  // per column; ~0 for an empty column
    std::uint64_t nonzeros = 0;
};

// Surveys the columns of vectors with the assemblers of the pool, shared with
// crew as run_shared shares. The result does not depend on the number of
// threads.
RowSurvey survey_rows(AssemblerPool& assemblers, const std::vector<BasisVector>& vectors, Crew* crew);

}  // namespace fv
