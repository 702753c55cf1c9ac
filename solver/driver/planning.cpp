#include "driver/planning.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "arith/field.hpp"
#include "basis/basis.hpp"
#include "basis/blocks.hpp"

namespace fv {

void print_estimates(const CurveConfig& config, const CaseList& cases, std::ostream& out) {
    out << "degree_pair,m,t,raw_variables,blocks,max_block_variables,max_layer_block_variables\n";
    const std::vector<Block> blocks = blocks_of(config);
    for (const auto& [m, t] : cases) {
        const std::int64_t raw = raw_count(m, config.d1 + config.d2);
        std::int64_t max_block = 0, max_layer = 0;
        // The counts are those of the very column lists the block runs build.
        for (const Block& block : blocks) {
            const auto size = static_cast<std::int64_t>(block_columns(config, m, block).size());
            max_block = std::max(max_block, size);
            // Without a diagonal test the largest matrix of a block is the whole block.
            if (!has_diagonal_test(config))
                max_layer = std::max(max_layer, size);
            else
                for (int k = 0; k <= m / 3; ++k)
                    max_layer = std::max<std::int64_t>(max_layer, block_columns(config, m, block, k).size());
        }
        out << config.d1 << '_' << config.d2 << ',' << m << ',' << t << ',' << raw << ',' << blocks.size() << ','
            << max_block << ',' << max_layer << '\n';
    }
}

void print_shards(const Options& options, const CurveConfig& config, const CaseList& cases, std::ostream& out) {
    // Every block is listed: the orbit and epsilon options of this run are ignored.
    const std::vector<Block> blocks = blocks_of(config);
    // The one block of a pair without symmetry is named by its pair alone.
    const bool named_blocks = config.symmetry != Symmetry::none;
    for (const auto& [m, t] : cases)
        for (const Block& block : blocks) {
            out << "ostrel --degrees " << config.d1 << ' ' << config.d2;
            if (named_blocks) out << " --profile " << options.profile;
            out << " --m " << m << " --t " << t << " --prime " << MODULUS << " --mode full";
            if (named_blocks) out << " --orbit " << block.orbit.name();
            if (named_blocks && config.uses_epsilon) out << " --epsilon " << block.epsilon;
            out << " --shard-prefix SHARD\n";
        }
}

}  // namespace fv
