#include "matrix/fast/row_survey.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "basis/basis.hpp"
#include "basis/orbit.hpp"
#include "matrix/fast/column_assembler.hpp"
#include "model/curve_config.hpp"
#include "runtime/worker_pool.hpp"

namespace {

// The row set, the first key of every column and the entry count of the
// block (12, +1) of the (3,3) pair at m = 8, t = 2, surveyed on 1 to 15
// threads, against the columns assembled one by one on one thread. A cache
// of one byte keeps only the last list made, so the threads make the same
// lists again and again, together, while others read them.
TEST(RowSurvey, GivesTheRowsOfTheColumnsOnAnyNumberOfThreads) {
    fv::Context ctx(8, 2, fv::curve_config(3, 3));
    ctx.precompute(fv::Flavour::full);
    const auto columns = fv::generate_basis(8, fv::ORBITS[5], 1);

    fv::ColumnAssembler assembler(ctx, fv::Flavour::full);
    std::vector<std::uint64_t> rows, first_key, keys;
    std::vector<std::uint32_t> values;
    std::uint64_t nonzeros = 0;
    for (const fv::BasisVector& column : columns) {
        assembler.assemble(column, keys, values);
        rows.insert(rows.end(), keys.begin(), keys.end());
        first_key.push_back(keys.empty() ? ~std::uint64_t{0} : keys.front());
        nonzeros += keys.size();
    }
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    ASSERT_EQ(rows.size(), 9005u);

    for (const std::size_t budget : {std::size_t{96} << 20, std::size_t{1}}) {
        for (const int threads : {1, 2, 3, 7, 15}) {
            const std::string what = "budget " + std::to_string(budget) + ", threads " + std::to_string(threads);
            fv::RowSurvey survey;
            fv::run_pool(threads, 1, [&](std::size_t) {
                fv::AssemblerPool assemblers(ctx, fv::Flavour::full, budget);
                survey = fv::survey_rows(assemblers, columns, fv::current_crew());
            });
            EXPECT_EQ(fv::number_rows(survey.met).slot_key, rows) << what;
            EXPECT_EQ(survey.first_key, first_key) << what;
            EXPECT_EQ(survey.nonzeros, nonzeros) << what;
        }
    }
}

}  // namespace
