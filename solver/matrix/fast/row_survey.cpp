#include "matrix/fast/row_survey.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "matrix/row_key.hpp"

namespace fv {

namespace {

// Columns one thread claims at a time. The threads share one remainder
// cache, so they work on neighbouring columns, which need the same templates:
// together they hold the working set of one thread, where long runs of
// columns per thread would each need templates of their own and push each
// other's out of the cache, to be made again.
constexpr std::size_t SURVEY_CHUNK = 16;

// How far ahead of the columns it assembles a thread prepares the templates
// of a column: twice the span of the columns the threads hold at once, so
// that a template is made, by all threads that meet it, before any thread
// waits for it. None on one thread, which would only make them sooner.
std::size_t lookahead(const Crew* crew) {
    const std::size_t threads = crew == nullptr ? 1 : crew->threads();
    return threads > 1 ? 2 * SURVEY_CHUNK * threads : 0;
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
    const std::size_t chunk = SURVEY_CHUNK;
    const std::size_t ahead = lookahead(crew);
    run_shared(
        vectors.size(), crew,
        [&] {
            BorrowedAssembler assembler(assemblers);
            PrefixTable<URun> met;
            std::vector<std::uint64_t> keys;
            std::vector<std::uint32_t> values;
            std::uint64_t nonzeros = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                const std::size_t first = next.fetch_add(chunk);
                if (first >= vectors.size()) break;
                for (std::size_t i = first; i < std::min(first + chunk, vectors.size()); ++i) {
                    if (ahead > 0 && i + ahead < vectors.size()) (*assembler).prepare(vectors[i + ahead]);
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
        },
        stop);
    return survey;
}

}  // namespace fv
