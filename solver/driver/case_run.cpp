#include "driver/case_run.hpp"

#include <iostream>
#include <mutex>
#include <stdexcept>

#include "basis/basis.hpp"
#include "basis/orbit.hpp"
#include "driver/status_line.hpp"
#include "driver/worker_pool.hpp"
#include "model/context.hpp"
#include "model/curve_config.hpp"

namespace fv {

namespace {

struct Task {
    Orbit orbit;
    int epsilon;
};

std::vector<Task> block_tasks(const Options& options, const CurveConfig& config) {
    std::vector<Task> tasks;
    for (const Orbit& orbit : block_orbits(config))
        for (int epsilon : block_epsilons(config)) {
            if (!options.orbit.empty() && (orbit.name() != options.orbit || epsilon != options.epsilon)) continue;
            tasks.push_back({orbit, epsilon});
        }
    return tasks;
}

}  // namespace

std::vector<BlockResult> run_case(const Options& options, int m, int t) {
    const CurveConfig config = curve_config(options.d1, options.d2);
    Context context(m, t, config);
    const bool full = options.mode == "full";
    context.precompute(config.symmetry_kind == 0 || full);
    const bool keep = options.full_certificate;

    if (config.symmetry_kind == 0) {
        BlockResult result = run_unsplit_block(context, keep);
        std::cerr << "m=" << m << " t=" << t << " block=all " << (result.proved ? "FULL-RANK" : "DEFICIENT") << "\n";
        status_block_finished(m, "all", 0);
        std::vector<BlockResult> results;
        results.push_back(std::move(result));
        return results;
    }

    const std::vector<Task> tasks = block_tasks(options, config);
    if (tasks.empty()) throw std::runtime_error("requested symmetry orbit does not exist");
    std::vector<BlockResult> results(tasks.size());
    std::mutex progress;
    run_pool(options.jobs, tasks.size(), [&](std::size_t i) {
        const Task& task = tasks[i];
        results[i] = full ? run_full_block(context, task.orbit, task.epsilon, keep)
                          : run_diagonal_block(context, task.orbit, task.epsilon, keep);
        std::lock_guard<std::mutex> hold(progress);
        std::cerr << "m=" << m << " t=" << t << " chi=" << task.orbit.name();
        if (config.uses_epsilon) std::cerr << " eps=" << task.epsilon;
        std::cerr << " " << (results[i].proved ? "FULL-RANK" : "DEFICIENT") << "\n";
        if (options.mode != "auto" || results[i].proved) status_block_finished(m, task.orbit.name(), task.epsilon);
    });

    if (options.mode != "auto") return results;
    std::vector<std::size_t> deficient;
    for (std::size_t i = 0; i < results.size(); ++i)
        if (!results[i].proved) deficient.push_back(i);
    if (deficient.empty()) return results;
    std::cerr << "Diagonal test deficient in " << deficient.size()
              << " block(s); building the exact full transformation.\n";
    context.precompute(true);
    run_pool(options.jobs, deficient.size(), [&](std::size_t k) {
        const std::size_t i = deficient[k];
        results[i] = run_full_block(context, tasks[i].orbit, tasks[i].epsilon, keep);
        status_block_finished(m, tasks[i].orbit.name(), tasks[i].epsilon);
    });
    return results;
}

}  // namespace fv
