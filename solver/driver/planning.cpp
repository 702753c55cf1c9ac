#include "driver/planning.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "basis/basis.hpp"
#include "basis/orbit.hpp"

namespace fv {

void print_estimates(const CurveConfig& config, const CaseList& cases, std::ostream& out) {
    out << "degree_pair,m,t,raw_variables,blocks,max_block_variables,max_layer_block_variables\n";
    for (const auto& [m, t] : cases) {
        const std::int64_t raw = raw_count(m, config.d1 + config.d2);
        std::int64_t blocks = 1, max_block = raw, max_layer = raw;
        if (config.symmetry_kind != 0) {
            const std::vector<Orbit> orbits = block_orbits(config);
            const std::vector<int> epsilons = block_epsilons(config);
            blocks = static_cast<std::int64_t>(orbits.size() * epsilons.size());
            max_block = max_layer = 0;
            // The counts are those of the very column lists the block runs build.
            for (const Orbit& orbit : orbits)
                for (int epsilon : epsilons) {
                    max_block = std::max<std::int64_t>(max_block, block_basis(config, m, orbit, epsilon).size());
                    for (int k = 0; k <= m / 3; ++k)
                        max_layer =
                            std::max<std::int64_t>(max_layer, block_basis(config, m, orbit, epsilon, k).size());
                }
        }
        out << config.d1 << '_' << config.d2 << ',' << m << ',' << t << ',' << raw << ',' << blocks << ','
            << max_block << ',' << max_layer << '\n';
    }
}

void print_shards(const Options& options, const CurveConfig& config, const CaseList& cases, std::ostream& out) {
    for (const auto& [m, t] : cases) {
        if (config.symmetry_kind == 0) {
            out << "ostrel --degrees " << config.d1 << ' ' << config.d2 << " --m " << m << " --t " << t
                << " --prime " << options.prime << " --mode full --shard-prefix SHARD\n";
            continue;
        }
        // Every block is listed: the orbit and epsilon options of this run are ignored.
        for (const Orbit& orbit : block_orbits(config))
            for (int epsilon : block_epsilons(config)) {
                out << "ostrel --degrees " << config.d1 << ' ' << config.d2 << " --profile " << options.profile
                    << " --m " << m << " --t " << t << " --prime " << options.prime << " --mode full --orbit "
                    << orbit.name();
                if (config.uses_epsilon) out << " --epsilon " << epsilon;
                out << " --shard-prefix SHARD\n";
            }
    }
}

}  // namespace fv
