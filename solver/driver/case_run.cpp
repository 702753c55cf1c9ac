/*
 * Proves one case by running its selected blocks in parallel on one shared context, which is
 * precomputed for a flavour before the workers that need that flavour start. Each worker stores
 * its result at its block's index, so the results keep run order whatever order the blocks finish
 * in. Mode "auto" then repeats the deficient blocks with the full flavour and overwrites their
 * results before the verdict is formed.
 */
#include "driver/case_run.hpp"

#include <iostream>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "basis/blocks.hpp"
#include "driver/selection.hpp"
#include "driver/status_line.hpp"
#include "model/context.hpp"
#include "model/curve_config.hpp"
#include "runtime/worker_pool.hpp"

namespace fv {

namespace {

// The progress line of a block on standard error.
void report_progress(const CurveConfig& config, int m, int t, const BlockResult& result) {
    // The workers call this with the progress mutex held, so the pieces of one line are not mixed
    // with those of another block.
    std::cerr << "m=" << m << " t=" << t;
    if (config.symmetry == Symmetry::none) {
        std::cerr << " block=" << result.block.orbit.name();
    } else {
        std::cerr << " chi=" << result.block.orbit.name();
        if (config.uses_epsilon) std::cerr << " eps=" << result.block.epsilon;
    }
    std::cerr << " " << (result.proved ? "FULL-RANK" : "DEFICIENT") << "\n";
}

}  // namespace

CaseResult case_result(int m, int t, std::vector<BlockResult> blocks) {
    CaseResult result{m, t, std::move(blocks), true};
    // The verdict starts as true, so an empty list would count as proved; run_case refuses an
    // empty selection before it gets this far.
    for (const BlockResult& block : result.blocks) result.proved = result.proved && block.proved;
    return result;
}

CaseResult run_case(const Options& options, int m, int t) {
    const CurveConfig config = curve_config(options.d1, options.d2);
    Context context(m, t, config);
    const Flavour first = first_flavour(options.mode);
    context.precompute(first);
    const bool keep = options.list_pivot_rows;
    // Only mode "auto" goes on to the full matrix for the blocks the diagonal test leaves deficient.
    const bool one_pass = options.mode != Mode::automatic;

    const std::vector<Block> blocks = selected_blocks(options, config);
    if (blocks.empty()) throw std::runtime_error("requested symmetry orbit does not exist");
    // Sized before the workers start: each writes only its own element, and the vector never
    // reallocates under them.
    std::vector<BlockResult> results(blocks.size());
    std::mutex progress;
    run_pool(options.jobs, blocks.size(), [&](std::size_t i) {
        results[i] = run_block(context, blocks[i], first, keep);
        std::lock_guard<std::mutex> hold(progress);
        report_progress(config, m, t, results[i]);
        // A block is done unless mode "auto" still has to prove it with the full matrix.
        if (one_pass || results[i].proved) status_block_finished(m, blocks[i].orbit.name(), blocks[i].epsilon);
    });

    if (one_pass) return case_result(m, t, std::move(results));
    std::vector<std::size_t> deficient;
    for (std::size_t i = 0; i < results.size(); ++i)
        if (!results[i].proved) deficient.push_back(i);
    if (deficient.empty()) return case_result(m, t, std::move(results));
    std::cerr << "Diagonal test deficient in " << deficient.size()
              << " block(s); building the exact full transformation.\n";
    context.precompute(Flavour::full);
    // Here k indexes the deficient list, not the blocks: if blocks 2 and 5 are deficient, k = 1
    // reruns block 5 and replaces results[5].
    run_pool(options.jobs, deficient.size(), [&](std::size_t k) {
        const std::size_t i = deficient[k];
        results[i] = run_block(context, blocks[i], Flavour::full, keep);
        status_block_finished(m, blocks[i].orbit.name(), blocks[i].epsilon);
    });
    return case_result(m, t, std::move(results));
}

}  // namespace fv
