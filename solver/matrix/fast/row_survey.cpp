#include "matrix/fast/row_survey.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "matrix/row_key.hpp"

namespace fv {

namespace {

// Columns one thread claims at a time, at least: long runs of consecutive
// columns need fewer templates in each thread's cache.
constexpr std::size_t ASSEMBLY_CHUNK = 16;

std::size_t assembly_chunk(std::size_t columns, const Crew* crew) {
    const std::size_t threads = crew == nullptr ? 1 : crew->threads();
    return std::max(ASSEMBLY_CHUNK, columns / (4 * threads));
}

void merge_run(URun& into, const URun& from) {
    into.low = std::min(into.low, from.low);
    into.high = std::max(into.high, from.high);
    if (into.bits.size() < from.bits.size()) into.bits.resize(from.bits.size(), 0);
    for (std::size_t w = 0; w < from.bits.size(); ++w) into.bits[w] |= from.bits[w];
}

}  // namespace

RowSurvey survey_rows(AssemblerPool& assemblers, const std::vector<BasisVector>& vectors, Crew* crew) {
    RowSurvey survey;
    survey.first_key.assign(vectors.size(), ~std::uint64_t{0});
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    std::mutex merge_lock;
    const std::size_t chunk = assembly_chunk(vectors.size(), crew);
    run_shared(vectors.size(), crew, [&] {
        BorrowedAssembler assembler(assemblers);
        PrefixTable<URun> met;
        std::vector<std::uint64_t> keys;
        std::vector<std::uint32_t> values;
        std::uint64_t nonzeros = 0;
        while (!stop.load(std::memory_order_relaxed)) {
            const std::size_t first = next.fetch_add(chunk);
            if (first >= vectors.size()) break;
            for (std::size_t i = first; i < std::min(first + chunk, vectors.size()); ++i) {
                (*assembler).assemble(vectors[i], keys, values);
                nonzeros += keys.size();
                if (!keys.empty()) survey.first_key[i] = keys.front();
                for (std::size_t e = 0; e < keys.size();) {
                    const std::uint64_t prefix = row_key_prefix(keys[e]);
                    std::size_t end = e + 1;
                    while (end < keys.size() && row_key_prefix(keys[end]) == prefix) ++end;
                    met[prefix].add_ascending(keys.data() + e, end - e);
                    e = end;
                }
            }
        }
        std::lock_guard<std::mutex> hold(merge_lock);
        survey.nonzeros += nonzeros;
        if (survey.met.empty()) {
            survey.met = std::move(met);
            return;
        }
        met.for_each([&](std::uint64_t prefix, const URun& run) { merge_run(survey.met[prefix], run); });
    }, stop);
    return survey;
}

}  // namespace fv
