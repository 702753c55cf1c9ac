#include "matrix/fast_rank.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>

#include "arith/field.hpp"
#include "matrix/fast_column.hpp"
#include "matrix/fast_mod.hpp"

namespace fv {

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count()) /
           1e9;
}

// ---------------------------------------------------------------------------
// Memory: the engines of all worker threads draw on one process-wide budget,
// so that too many concurrent blocks end with a clear error instead of the
// system killing the process.

std::size_t physical_memory() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || page <= 0) return std::numeric_limits<std::size_t>::max();
    return static_cast<std::size_t>(pages) * static_cast<std::size_t>(page);
}

std::atomic<std::size_t> memory_in_use{0};
std::atomic<std::size_t> memory_limit{0};  // 0: not yet set

class MemoryReservation {
public:
    MemoryReservation() = default;
    MemoryReservation(const MemoryReservation&) = delete;
    MemoryReservation& operator=(const MemoryReservation&) = delete;
    ~MemoryReservation() { memory_in_use.fetch_sub(held_); }

    void add(std::size_t bytes) {
        const std::size_t total = memory_in_use.fetch_add(bytes) + bytes;
        held_ += bytes;
        if (total > fast_rank_memory_limit()) {
            throw std::runtime_error(
                "not enough memory for the blocks running at once (use fewer --jobs): " +
                std::to_string(total >> 20) + " MiB needed, " + std::to_string(fast_rank_memory_limit() >> 20) +
                " MiB available");
        }
    }
    void release(std::size_t bytes) {
        bytes = std::min(bytes, held_);
        memory_in_use.fetch_sub(bytes);
        held_ -= bytes;
    }

private:
    std::size_t held_ = 0;
};

// ---------------------------------------------------------------------------
// Row numbering: an order-preserving slot per row key. Keys sharing their bits
// above u (layer, tag, e1, z) form one run of consecutive u values, numbered
// from the run's smallest u up to its largest, so a slot is a base plus u.

struct RowNumbering {
    std::unordered_map<std::uint64_t, std::int64_t> base;  // key >> 24 -> slot of u = 0
    std::vector<std::uint64_t> slot_key;                    // slot -> row key (also for gaps)
};

struct URange {
    std::uint32_t low = 0;
    std::uint32_t high = 0;
};

RowNumbering number_rows(const std::unordered_map<std::uint64_t, URange>& ranges) {
    std::vector<std::pair<std::uint64_t, URange>> sorted(ranges.begin(), ranges.end());
    std::sort(sorted.begin(), sorted.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    RowNumbering numbering;
    numbering.base.reserve(sorted.size() * 2);
    std::uint64_t next = 0;
    for (const auto& [prefix, range] : sorted) {
        numbering.base.emplace(prefix, static_cast<std::int64_t>(next) - static_cast<std::int64_t>(range.low));
        for (std::uint32_t u = range.low; u <= range.high; ++u) numbering.slot_key.push_back(prefix << 24 | u);
        next += range.high - range.low + 1;
    }
    if (next > std::numeric_limits<std::uint32_t>::max() - 1) throw std::runtime_error("too many rows for one block");
    return numbering;
}

// ---------------------------------------------------------------------------
// Elimination kernels: acc[i] += c * pivot[i] over one dense pivot segment,
// reduced lazily. The byte case is the hot one (p < 256); it is compiled for
// wide vector units as well, picked at run time.

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define FV_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define FV_VECTOR_CLONES
#endif

FV_VECTOR_CLONES void multiply_add(std::uint32_t* __restrict acc, const std::uint8_t* __restrict pivot, std::size_t n,
                                   std::uint32_t c) {
    for (std::size_t i = 0; i < n; ++i) acc[i] += c * pivot[i];
}

template <class Acc, class Piv>
void multiply_add(Acc* __restrict acc, const Piv* __restrict pivot, std::size_t n, Acc c) {
    for (std::size_t i = 0; i < n; ++i) acc[i] += c * static_cast<Acc>(pivot[i]);
}

// The elimination state of one matrix: dense accumulator, pivot lookup by
// slot, pivot segments. Acc holds unreduced sums; Piv holds values below p.
template <class Acc, class Piv>
class Eliminator {
public:
    Eliminator(std::size_t slots, const std::vector<std::uint64_t>& slot_key, RankResult& result, bool keep_pivots,
               MemoryReservation& memory, FastRankStats& stats)
        : p_(static_cast<std::uint32_t>(MODULUS)),
          fm_(p_),
          acc_(slots, 0),
          pivot_at_(slots, NONE),
          slot_key_(slot_key),
          result_(result),
          keep_pivots_(keep_pivots),
          memory_(memory),
          stats_(stats) {
        const long double largest = static_cast<long double>(std::numeric_limits<Acc>::max());
        const long double step = static_cast<long double>(p_ - 1) * static_cast<long double>(p_ - 1);
        const long double room = (largest - static_cast<long double>(p_)) / std::max(step, 1.0L);
        update_limit_ = room > 1e18L ? std::uint64_t{1} << 60 : static_cast<std::uint64_t>(room);
        if (update_limit_ < 1) update_limit_ = 1;
    }

    // Reduces one column given by ascending slots and values in 1 .. p-1.
    void reduce(const std::uint32_t* slots, const std::uint32_t* values, std::size_t count) {
        if (count == 0) return;
        std::size_t j = slots[0];
        std::size_t hi = slots[count - 1];
        for (std::size_t i = 0; i < count; ++i) acc_[slots[i]] = static_cast<Acc>(values[i]);
        std::uint64_t updates = 0;
        Acc* acc = acc_.data();
        while (true) {
            while (j + 8 <= hi + 1) {
                Acc any = 0;
                for (int t = 0; t < 8; ++t) any |= acc[j + t];
                if (any != 0) break;
                j += 8;
            }
            while (j <= hi && acc[j] == 0) ++j;
            if (j > hi) return;  // dependent: the accumulator is clear again
            const std::uint32_t v = reduce_value(acc[j]);
            if (v == 0) {
                acc[j] = 0;
                ++j;
                continue;
            }
            const std::int32_t index = pivot_at_[j];
            if (index == NONE) {
                new_pivot(j, hi, v);
                return;
            }
            if (index == FREED) throw std::logic_error("a released pivot was reached");
            const std::vector<Piv>& pivot = pivots_[static_cast<std::size_t>(index)];
            multiply_add(acc + j, pivot.data(), pivot.size(), static_cast<Acc>(p_ - v));
            acc[j] = 0;
            hi = std::max(hi, j + pivot.size() - 1);
            if (++updates >= update_limit_) {
                for (std::size_t i = j + 1; i <= hi; ++i) acc[i] = static_cast<Acc>(reduce_value(acc[i]));
                updates = 0;
            }
            ++j;
        }
    }

    // Releases the pivots of every slot below bound: no later column reaches them.
    void release_below(std::size_t bound) {
        bound = std::min(bound, pivot_at_.size());
        for (; released_up_to_ < bound; ++released_up_to_) {
            const std::int32_t index = pivot_at_[released_up_to_];
            if (index < 0) continue;
            std::vector<Piv>& pivot = pivots_[static_cast<std::size_t>(index)];
            stored_ -= pivot.size();
            memory_.release(pivot.capacity() * sizeof(Piv));
            std::vector<Piv>().swap(pivot);
            pivot_at_[released_up_to_] = FREED;
            ++stats_.freed_pivots;
        }
    }

    std::uint64_t stored() const { return stored_; }

private:
    static constexpr std::int32_t NONE = -1;
    static constexpr std::int32_t FREED = -2;

    std::uint32_t reduce_value(Acc raw) const {
        if constexpr (sizeof(Acc) == 4)
            return fm_(raw);
        else
            return fm_.wide(raw);
    }

    void new_pivot(std::size_t j, std::size_t hi, std::uint32_t v) {
        Acc* acc = acc_.data();
        result_.det_mod_p = mulm(result_.det_mod_p, static_cast<int>(v));
        const auto inverse = static_cast<std::uint64_t>(invm(static_cast<int>(v)));
        std::size_t last = hi;
        while (reduce_value(acc[last]) == 0) --last;
        const std::size_t length = last - j + 1;
        memory_.add(length * sizeof(Piv));
        std::vector<Piv> pivot(length);
        std::uint64_t nonzero = 0;
        for (std::size_t i = 0; i < length; ++i) {
            const std::uint32_t w = reduce_value(acc[j + i]);
            if (w == 0) continue;
            pivot[i] = static_cast<Piv>(fm_.wide(w * inverse));
            ++nonzero;
        }
        std::fill(acc + j, acc + hi + 1, Acc{0});

        const std::uint64_t r = slot_key_[j];
        hash_u64(result_.echelon_hash, r);
        hash_u64(result_.echelon_hash, nonzero);
        for (std::size_t i = 0; i < length; ++i) {
            if (pivot[i] == 0) continue;
            hash_u64(result_.echelon_hash, slot_key_[j + i]);
            hash_u64(result_.echelon_hash, static_cast<std::uint64_t>(pivot[i]));
        }
        ++result_.rank;
        result_.pivot_hash = (result_.pivot_hash ^ r) * FNV_PRIME;
        if (keep_pivots_) result_.pivot_rows.push_back(r);

        pivot_at_[j] = static_cast<std::int32_t>(pivots_.size());
        pivots_.push_back(std::move(pivot));
        stored_ += length;
        stats_.peak_stored_pivot_entries = std::max(stats_.peak_stored_pivot_entries, stored_);
    }

    std::uint32_t p_;
    FastMod fm_;
    std::vector<Acc> acc_;
    std::vector<std::int32_t> pivot_at_;
    std::vector<std::vector<Piv>> pivots_;
    const std::vector<std::uint64_t>& slot_key_;
    RankResult& result_;
    bool keep_pivots_;
    MemoryReservation& memory_;
    FastRankStats& stats_;
    std::uint64_t update_limit_ = 1;
    std::uint64_t stored_ = 0;
    std::size_t released_up_to_ = 0;
};

template <class Acc, class Piv>
void eliminate(ColumnAssembler& assembler, const std::vector<BasisVector>& vectors, const RowNumbering& numbering,
               const std::vector<std::uint32_t>& first_slot, RankResult& result, bool keep_pivots,
               MemoryReservation& memory, FastRankStats& stats) {
    const std::size_t slots = numbering.slot_key.size();
    memory.add(slots * (sizeof(Acc) + sizeof(std::int32_t) + 1));
    Eliminator<Acc, Piv> eliminator(slots, numbering.slot_key, result, keep_pivots, memory, stats);
    std::vector<std::uint8_t> seen(slots, 0);

    // The first slot of every later column: pivots below it are dead.
    std::vector<std::uint32_t> suffix_min(vectors.size() + 1, static_cast<std::uint32_t>(slots));
    for (std::size_t i = vectors.size(); i-- > 0;) suffix_min[i] = std::min(suffix_min[i + 1], first_slot[i]);

    std::vector<std::uint64_t> keys;
    std::vector<std::uint32_t> values, column_slots;
    for (std::size_t i = 0; i < vectors.size(); ++i) {
        const auto start = Clock::now();
        assembler.assemble(vectors[i], keys, values);
        stats.assembly_seconds += seconds_since(start);

        column_slots.resize(keys.size());
        std::uint64_t prefix = ~std::uint64_t{0};
        std::int64_t base = 0;
        for (std::size_t e = 0; e < keys.size(); ++e) {
            if ((keys[e] >> 24) != prefix) {
                prefix = keys[e] >> 24;
                base = numbering.base.at(prefix);
            }
            const auto slot = static_cast<std::uint32_t>(base + static_cast<std::int64_t>(keys[e] & 0xffffffu));
            column_slots[e] = slot;
            seen[slot] = 1;
        }
        eliminator.reduce(column_slots.data(), values.data(), column_slots.size());
        eliminator.release_below(suffix_min[i + 1]);
    }
    result.rows = static_cast<std::uint64_t>(std::count(seen.begin(), seen.end(), std::uint8_t{1}));
    stats.stored_pivot_entries = eliminator.stored();
}

}  // namespace

std::size_t fast_rank_memory_limit() {
    std::size_t limit = memory_limit.load();
    if (limit == 0) {
        // Leave room for the rest of the process and of the system.
        limit = physical_memory() / 10 * 9;
        memory_limit.store(limit);
    }
    return limit;
}

void set_fast_rank_memory_limit(std::size_t bytes) { memory_limit.store(bytes); }

RankResult fast_column_rank(const Context& ctx, const std::vector<BasisVector>& vectors, bool full, bool keep_pivots,
                            FastRankStats* stats_out) {
    const auto start = Clock::now();
    RankResult result;
    result.columns = vectors.size();
    if (keep_pivots && !vectors.empty()) result.pivot_rows.reserve(vectors.size());
    FastRankStats stats;
    MemoryReservation memory;

    // Pass 1: assemble every column once for the matrix fingerprint, the
    // u range of every row run and each column's smallest key.
    ColumnAssembler assembler(ctx, full);
    std::unordered_map<std::uint64_t, URange> ranges;
    std::vector<std::uint64_t> first_key(vectors.size(), ~std::uint64_t{0});
    {
        std::vector<std::uint64_t> keys;
        std::vector<std::uint32_t> values;
        for (std::size_t i = 0; i < vectors.size(); ++i) {
            const auto assembly_start = Clock::now();
            assembler.assemble(vectors[i], keys, values);
            stats.assembly_seconds += seconds_since(assembly_start);
            hash_u64(result.matrix_hash, i);
            hash_u64(result.matrix_hash, keys.size());
            for (std::size_t e = 0; e < keys.size(); ++e) {
                hash_u64(result.matrix_hash, keys[e]);
                hash_u64(result.matrix_hash, values[e]);
            }
            stats.nonzeros += keys.size();
            if (!keys.empty()) first_key[i] = keys.front();
            for (std::size_t e = 0; e < keys.size();) {
                const std::uint64_t prefix = keys[e] >> 24;
                std::size_t f = e;
                while (f < keys.size() && (keys[f] >> 24) == prefix) ++f;
                const auto low = static_cast<std::uint32_t>(keys[e] & 0xffffffu);
                const auto high = static_cast<std::uint32_t>(keys[f - 1] & 0xffffffu);
                auto [it, inserted] = ranges.try_emplace(prefix, URange{low, high});
                if (!inserted) {
                    it->second.low = std::min(it->second.low, low);
                    it->second.high = std::max(it->second.high, high);
                }
                e = f;
            }
        }
    }

    // Pass 2: number the rows, assemble again and eliminate.
    const RowNumbering numbering = number_rows(ranges);
    ranges.clear();
    stats.row_slots = numbering.slot_key.size();
    std::vector<std::uint32_t> first_slot(vectors.size(), static_cast<std::uint32_t>(numbering.slot_key.size()));
    for (std::size_t i = 0; i < vectors.size(); ++i)
        if (first_key[i] != ~std::uint64_t{0})
            first_slot[i] = static_cast<std::uint32_t>(numbering.base.at(first_key[i] >> 24) +
                                                       static_cast<std::int64_t>(first_key[i] & 0xffffffu));
    memory.add(numbering.slot_key.size() * sizeof(std::uint64_t) + assembler.cache_bytes());

    const auto p = static_cast<std::uint64_t>(MODULUS);
    if (p <= 256)
        eliminate<std::uint32_t, std::uint8_t>(assembler, vectors, numbering, first_slot, result, keep_pivots, memory,
                                               stats);
    else if (p <= 65536)
        eliminate<std::uint64_t, std::uint16_t>(assembler, vectors, numbering, first_slot, result, keep_pivots,
                                                memory, stats);
    else
        eliminate<std::uint64_t, std::uint32_t>(assembler, vectors, numbering, first_slot, result, keep_pivots,
                                                memory, stats);

    result.seconds = seconds_since(start);
    stats.elimination_seconds = result.seconds - stats.assembly_seconds;
    if (result.rank != result.columns) result.det_mod_p = 0;
    if (stats_out != nullptr) *stats_out = stats;
    return result;
}

RankResult column_rank(const Context& ctx, const std::vector<BasisVector>& vectors, bool full, bool keep_pivots,
                       RankEngine engine) {
    if (engine == RankEngine::reference) return sparse_column_rank(ctx, vectors, full, keep_pivots);
    return fast_column_rank(ctx, vectors, full, keep_pivots);
}

}  // namespace fv
