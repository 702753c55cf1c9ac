#include "matrix/fast/row_survey.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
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

// Adds the u exponents first .. last of a run's bits, bit 0 at first, to
// into; clipped when last is below the run's last term (the bits past it
// are then left out).
void add_bits(URun& into, const std::uint64_t* bits, std::size_t word_count, std::uint32_t first, std::uint32_t last,
              bool clipped) {
    if (into.bits.size() <= last / 64) into.bits.resize(last / 64 + 1, 0);
    std::uint64_t* const to = into.bits.data() + first / 64;
    const unsigned shift = first % 64;
    std::uint32_t high = last;
    if (clipped) {
        const std::size_t count = last - first + 1;
        word_count = (count + 63) / 64;
        high = first;
        for (std::size_t w = 0; w < word_count; ++w) {
            const std::uint64_t word = bits[w] & low_bits(count - w * 64);
            if (word != 0)
                high = first + static_cast<std::uint32_t>(w * 64 + 63 - static_cast<unsigned>(std::countl_zero(word)));
        }
    }
    const std::uint64_t last_mask = low_bits(last - first + 1 - (word_count - 1) * 64);
    for (std::size_t w = 0; w < word_count; ++w) {
        const std::uint64_t word = w + 1 < word_count ? bits[w] : bits[w] & last_mask;
        to[w] |= word << shift;
        // The bits shifted past this word land in the next, which exists
        // when they are set (it holds u <= last).
        if (shift != 0 && (word >> (64 - shift)) != 0) to[w + 1] |= word >> (64 - shift);
    }
    into.low = std::min(into.low, first);
    into.high = std::max(into.high, high);
}

// The runs met by one thread, by key group and then by z: a list's runs
// share its group and rise in z, so the group is looked up once per list and
// each run's row set is found by its z alone.
class RowsMet {
public:
    // The row sets of the runs of group with z from z_first to z_last, made
    // empty where absent: z_first's first, the others after it in z order.
    URun* runs(std::uint16_t group, std::uint32_t z_first, std::uint32_t z_last) {
        std::uint32_t& slot = group_slot_[group];
        if (slot == 0) {
            groups_.emplace_back();
            groups_.back().group = group;
            slot = static_cast<std::uint32_t>(groups_.size());
        }
        Group& g = groups_[slot - 1];
        if (g.by_z.empty()) g.z_low = z_first;
        if (z_first < g.z_low) {
            g.by_z.insert(g.by_z.begin(), g.z_low - z_first, URun{});
            g.z_low = z_first;
        }
        if (z_last - g.z_low >= g.by_z.size()) g.by_z.resize(z_last - g.z_low + 1);
        return g.by_z.data() + (z_first - g.z_low);
    }

    // Adds the terms of one list of a column, run by run.
    void add_list(const ColumnAssembler::SupportList& list) {
        if (list.run_count == 0) return;
        const std::uint32_t z_first = list.runs[0].z + list.z_shift;
        URun* const by_z = runs(list.group, z_first, list.runs[list.run_count - 1].z + list.z_shift);
        for (std::size_t r = 0; r < list.run_count; ++r) {
            const TermRun& run = list.runs[r];
            const std::int64_t first = std::int64_t{run.u_first} + list.u_shift;
            const std::int64_t end = std::int64_t{run.u_last} + list.u_shift;
            const std::int64_t last = std::min(end, list.u_limit - 1);
            if (first > last) continue;
            add_bits(by_z[run.z + list.z_shift - z_first], list.words + run.word, run.word_count,
                     static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(last), last < end);
        }
    }

    // Adds the keys of an assembled column, in ascending order.
    void add_keys(const std::vector<std::uint64_t>& keys) {
        for (std::size_t e = 0; e < keys.size();) {
            const std::uint64_t prefix = row_key_prefix(keys[e]);
            std::size_t end = e + 1;
            while (end < keys.size() && row_key_prefix(keys[end]) == prefix) ++end;
            const std::uint32_t z = row_key_z(keys[e]);
            runs(row_key_group(keys[e]), z, z)->add_ascending(keys.data() + e, end - e);
            e = end;
        }
    }

    // The runs met, by row_key_prefix.
    PrefixTable<URun> take() {
        PrefixTable<URun> met;
        for (Group& g : groups_)
            for (std::size_t z = 0; z < g.by_z.size(); ++z)
                if (g.by_z[z].low <= g.by_z[z].high)
                    met[std::uint64_t{g.group} << 24 | (g.z_low + z)] = std::move(g.by_z[z]);
        groups_.clear();
        return met;
    }

private:
    struct Group {
        std::uint16_t group = 0;
        std::uint32_t z_low = 0;
        std::vector<URun> by_z;  // z_low on
    };
    PrefixTable<std::uint32_t> group_slot_;  // group -> 1 + its index in groups_
    std::vector<Group> groups_;
};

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
            RowsMet rows;
            std::vector<std::uint64_t> keys;
            std::vector<std::uint32_t> values;
            ColumnAssembler::ColumnSupport support;
            std::uint64_t nonzeros = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                const std::size_t first = next.fetch_add(chunk);
                if (first >= vectors.size()) break;
                for (std::size_t i = first; i < std::min(first + chunk, vectors.size()); ++i) {
                    if (ahead > 0 && i + ahead < vectors.size()) (*assembler).prepare(vectors[i + ahead]);
                    if ((*assembler).support(vectors[i], support)) {
                        nonzeros += support.entries;
                        survey.first_key[i] = support.first_key;
                        for (const auto& list : support.lists) rows.add_list(list);
                        continue;
                    }
                    (*assembler).assemble(vectors[i], keys, values, true);
                    nonzeros += keys.size();
                    if (!keys.empty()) survey.first_key[i] = keys.front();
                    rows.add_keys(keys);
                }
            }
            PrefixTable<URun> met = rows.take();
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
