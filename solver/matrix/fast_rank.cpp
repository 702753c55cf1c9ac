#include "matrix/fast_rank.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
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
// Fingerprints: hash_u64 of a row key, then of a value below 2^16, as one
// call. FNV-1a turns a zero byte into a plain multiplication by the prime, so
// runs of zero bytes fold into one multiplication by a power of it: the same
// state with fewer steps in the chain. Keys from polynomials have u and z
// below 2^16, so bytes 2 and 5 are zero.

constexpr std::uint64_t FNV_PRIME_2 = FNV_PRIME * FNV_PRIME;
constexpr std::uint64_t FNV_PRIME_6 = FNV_PRIME_2 * FNV_PRIME_2 * FNV_PRIME_2;
constexpr std::uint64_t FNV_PRIME_7 = FNV_PRIME_6 * FNV_PRIME;
constexpr std::uint64_t FNV_PRIME_8 = FNV_PRIME_7 * FNV_PRIME;

inline void hash_key_value(std::uint64_t& state, std::uint64_t key, std::uint64_t value) {
    if ((key & 0x0000ff0000ff0000ULL) != 0 || value > 0xffffu) {
        hash_u64(state, key);
        hash_u64(state, value);
        return;
    }
    std::uint64_t s = state;
    s = (s ^ (key & 0xffu)) * FNV_PRIME;
    s = (s ^ ((key >> 8) & 0xffu)) * FNV_PRIME_2;
    s = (s ^ ((key >> 24) & 0xffu)) * FNV_PRIME;
    s = (s ^ ((key >> 32) & 0xffu)) * FNV_PRIME_2;
    s = (s ^ ((key >> 48) & 0xffu)) * FNV_PRIME;
    s = (s ^ (key >> 56)) * FNV_PRIME;
    if (value <= 0xffu) {
        s = (s ^ value) * FNV_PRIME_8;
    } else {
        s = (s ^ (value & 0xffu)) * FNV_PRIME;
        s = (s ^ (value >> 8)) * FNV_PRIME_7;
    }
    state = s;
}

// ---------------------------------------------------------------------------
// Memory: the engines of all worker threads draw on one process-wide budget,
// so that too many concurrent blocks end with a clear error instead of the
// system killing the process.

// The machine's memory, or the control group's limit when that is lower.
std::size_t physical_memory() {
    std::size_t bytes = std::numeric_limits<std::size_t>::max();
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page = sysconf(_SC_PAGE_SIZE);
    if (pages > 0 && page > 0) bytes = static_cast<std::size_t>(pages) * static_cast<std::size_t>(page);
    std::ifstream limit("/sys/fs/cgroup/memory.max");
    unsigned long long group = 0;
    if (limit >> group && group > 0) bytes = std::min<std::size_t>(bytes, group);
    return bytes;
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
// Row numbering: an order-preserving slot per row key, with no gaps. Keys that
// share their bits above u (layer, tag, e1, z) form one run over u; each run
// keeps a table from u to slot over its u range.

struct RunTable {
    std::uint32_t first = 0;  // index of the run's u = low in RowNumbering::u_slot
    std::uint32_t low = 0;
};

struct RowNumbering {
    std::unordered_map<std::uint64_t, RunTable> runs;  // key >> 24 -> table
    std::vector<std::uint32_t> u_slot;                  // run table entries; NO_SLOT for absent u
    std::vector<std::uint64_t> slot_key;                // slot -> row key

    static constexpr std::uint32_t NO_SLOT = ~std::uint32_t{0};

    std::uint32_t slot(std::uint64_t key) const {
        const RunTable& run = runs.at(key >> 24);
        return u_slot[run.first + static_cast<std::uint32_t>(key & 0xffffffu) - run.low];
    }

    // The slots of ascending keys; the run table is looked up once per run.
    void slots(const std::vector<std::uint64_t>& keys, std::vector<std::uint32_t>& to) const {
        to.resize(keys.size());
        std::uint64_t prefix = ~std::uint64_t{0};
        const std::uint32_t* table = nullptr;
        std::uint32_t low = 0;
        for (std::size_t e = 0; e < keys.size(); ++e) {
            if ((keys[e] >> 24) != prefix) {
                prefix = keys[e] >> 24;
                const RunTable& run = runs.at(prefix);
                table = u_slot.data() + run.first;
                low = run.low;
            }
            to[e] = table[static_cast<std::uint32_t>(keys[e] & 0xffffffu) - low];
        }
    }
};

// The u exponents met in one run, as a bit set over u.
struct URun {
    std::uint32_t low = ~std::uint32_t{0};
    std::uint32_t high = 0;
    std::vector<std::uint64_t> bits;

    void add(std::uint32_t u) {
        low = std::min(low, u);
        high = std::max(high, u);
        if (bits.size() <= u / 64) bits.resize(u / 64 + 1, 0);
        bits[u / 64] |= std::uint64_t{1} << (u % 64);
    }
    bool has(std::uint32_t u) const { return (bits[u / 64] >> (u % 64)) & 1u; }
};

RowNumbering number_rows(const std::unordered_map<std::uint64_t, URun>& met) {
    std::vector<std::uint64_t> prefixes;
    prefixes.reserve(met.size());
    for (const auto& entry : met) prefixes.push_back(entry.first);
    std::sort(prefixes.begin(), prefixes.end());
    RowNumbering numbering;
    numbering.runs.reserve(prefixes.size() * 2);
    for (const std::uint64_t prefix : prefixes) {
        const URun& run = met.at(prefix);
        numbering.runs.emplace(prefix, RunTable{static_cast<std::uint32_t>(numbering.u_slot.size()), run.low});
        for (std::uint32_t u = run.low; u <= run.high; ++u) {
            if (!run.has(u)) {
                numbering.u_slot.push_back(RowNumbering::NO_SLOT);
                continue;
            }
            if (numbering.slot_key.size() >= RowNumbering::NO_SLOT - 1)
                throw std::runtime_error("too many rows for one block");
            numbering.u_slot.push_back(static_cast<std::uint32_t>(numbering.slot_key.size()));
            numbering.slot_key.push_back(prefix << 24 | u);
        }
    }
    return numbering;
}

// ---------------------------------------------------------------------------
// Elimination kernels: acc[i] += c * pivot[i] over the runs of a pivot
// segment, with acc reduced lazily. The byte-pivot cases are the hot ones
// (small p); they are compiled for wide vector units as well, picked at run
// time.

// The clones are chosen by resolvers that run while the program is being
// loaded; under ThreadSanitizer those resolvers are instrumented before its
// runtime exists and crash, so that build keeps the default version only.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
#define FV_VECTOR_CLONES __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#else
#define FV_VECTOR_CLONES
#endif

// acc[offset + i] += c * values[i] over every run of one pivot segment.
FV_VECTOR_CLONES void add_pivot_runs(std::uint16_t* __restrict acc, const std::uint8_t* __restrict values,
                                     const std::uint32_t* runs, std::size_t run_words, std::uint16_t c) {
    for (std::size_t r = 0; r < run_words; r += 2) {
        std::uint16_t* to = acc + runs[r];
        const std::size_t n = runs[r + 1];  // a multiple of 16
        for (std::size_t i = 0; i < n; i += 16)
            for (std::size_t t = 0; t < 16; ++t)
                to[i + t] = static_cast<std::uint16_t>(to[i + t] + c * values[i + t]);
        values += n;
    }
}

FV_VECTOR_CLONES void add_pivot_runs(std::uint32_t* __restrict acc, const std::uint8_t* __restrict values,
                                     const std::uint32_t* runs, std::size_t run_words, std::uint32_t c) {
    for (std::size_t r = 0; r < run_words; r += 2) {
        std::uint32_t* to = acc + runs[r];
        const std::size_t n = runs[r + 1];  // a multiple of 16
        for (std::size_t i = 0; i < n; i += 16)
            for (std::size_t t = 0; t < 16; ++t) to[i + t] += c * values[i + t];
        values += n;
    }
}

template <class Acc, class Piv>
void add_pivot_runs(Acc* __restrict acc, const Piv* __restrict values, const std::uint32_t* runs,
                    std::size_t run_words, Acc c) {
    for (std::size_t r = 0; r < run_words; r += 2) {
        Acc* to = acc + runs[r];
        const std::size_t n = runs[r + 1];
        for (std::size_t i = 0; i < n; ++i) to[i] += c * static_cast<Acc>(values[i]);
        values += n;
    }
}

// Columns reduced together, so that a pivot segment read from memory serves
// every column of the batch that needs it.
constexpr std::size_t BATCH_COLUMNS = 8;

// Run lengths are padded with zeros to a multiple of this, so that the
// kernels work in whole vectors; the accumulator has as many spare cells.
constexpr std::size_t RUN_QUANTUM = 16;

// Zero gaps longer than this split a pivot segment into separate runs: a
// shorter gap costs less to add than a run boundary does.
constexpr std::size_t RUN_GAP = 64;

// One stored pivot column: the normalised values from its pivot row to its
// last nonzero, kept as dense runs; long zero gaps are left out.
template <class Piv>
struct Pivot {
    std::vector<Piv> values;           // the runs back to back
    std::vector<std::uint32_t> runs;   // (offset from the pivot row, length) pairs
    std::size_t span = 0;              // offset of the last value + 1
    std::size_t row = 0;               // the pivot row (slot)
    std::uint64_t nonzero = 0;         // nonzero values among them

    std::size_t bytes() const { return values.capacity() * sizeof(Piv) + runs.capacity() * sizeof(std::uint32_t); }
};

// The elimination state of one matrix: dense accumulator, pivot lookup by
// slot, pivot segments. Acc holds unreduced sums; Piv holds values below p.
template <class Acc, class Piv>
class Eliminator {
public:
    Eliminator(std::size_t slots, std::size_t batch, const std::vector<std::uint64_t>& slot_key, RankResult& result,
               bool keep_pivots, MemoryReservation& memory, FastRankStats& stats)
        : p_(static_cast<std::uint32_t>(MODULUS)),
          fm_(p_),
          slot_key_(slot_key),
          result_(result),
          keep_pivots_(keep_pivots),
          memory_(memory),
          stats_(stats) {
        if (slots >= RowNumbering::NO_SLOT) throw std::runtime_error("too many rows for one block");
        acc_.assign(batch, std::vector<Acc>(slots + RUN_QUANTUM, Acc{0}));
        lanes_.resize(batch);
        for (std::size_t b = 0; b < batch; ++b) lanes_[b].acc = acc_[b].data();
        if constexpr (sizeof(Acc) == 2) {
            residue_.resize(65536);
            for (std::uint32_t x = 0; x < 65536; ++x) residue_[x] = static_cast<std::uint8_t>(x % p_);
        }
        pivot_at_.assign(slots, NONE);
        // Every addition adds at most (p-1)^2 to a cell that starts below p.
        const long double largest = static_cast<long double>(std::numeric_limits<Acc>::max());
        const long double step = static_cast<long double>(p_ - 1) * static_cast<long double>(p_ - 1);
        const long double room = (largest - static_cast<long double>(p_)) / std::max(step, 1.0L);
        update_limit_ = room > 1e18L ? std::uint64_t{1} << 60 : static_cast<std::uint64_t>(room);
        if (update_limit_ < 1) throw std::logic_error("accumulator too narrow for the prime");
    }

    // Reduces a batch of consecutive columns, each given by ascending slots
    // and values in 1 .. p-1. The columns advance together through the rows:
    // at each row, every column with a nonzero value there is handled in
    // column order, so a pivot made at that row by an earlier column of the
    // batch serves the later ones, exactly as one column after the other
    // would; and a pivot segment is read once for all the columns that use
    // it at that row.
    void reduce_batch(const std::vector<std::uint32_t>* slots, const std::vector<std::uint32_t>* values,
                      std::size_t count) {
        if (count > lanes_.size()) throw std::logic_error("batch larger than the accumulators");
        std::size_t active = 0;
        for (std::size_t b = 0; b < count; ++b) {
            Lane& lane = lanes_[b];
            lane.active = !slots[b].empty();
            lane.pivot = NONE;
            if (!lane.active) continue;
            ++active;
            for (std::size_t i = 0; i < slots[b].size(); ++i) lane.acc[slots[b][i]] = static_cast<Acc>(values[b][i]);
            lane.j = slots[b].front();
            lane.hi = slots[b].back();
            lane.updates = 0;
            lane.placed = false;
        }
        while (active > 0) {
            std::size_t row = std::numeric_limits<std::size_t>::max();
            for (std::size_t b = 0; b < count; ++b) {
                Lane& lane = lanes_[b];
                if (!lane.active) continue;
                if (!lane.placed && !place(lane)) {
                    lane.active = false;  // dependent: its accumulator is clear again
                    --active;
                    continue;
                }
                row = std::min(row, lane.j);
            }
            for (std::size_t b = 0; b < count; ++b) {
                Lane& lane = lanes_[b];
                if (!lane.active || lane.j != row) continue;
                const std::int32_t index = pivot_at_[row];
                if (index == NONE) {
                    lane.pivot = new_pivot(lane.acc, row, lane.hi, lane.value);
                    lane.active = false;
                    --active;
                    continue;
                }
                if (index == FREED) throw std::logic_error("a released pivot was reached");
                const Pivot<Piv>& pivot = pivots_[static_cast<std::size_t>(index)];
                add_pivot_runs(lane.acc + row, pivot.values.data(), pivot.runs.data(), pivot.runs.size(),
                               static_cast<Acc>(p_ - lane.value));
                ++stats_.pivot_applications;
                stats_.applied_entries += pivot.values.size();
                lane.acc[row] = 0;
                lane.hi = std::max(lane.hi, row + pivot.span - 1);
                if (++lane.updates >= update_limit_) {
                    for (std::size_t i = row + 1; i <= lane.hi; ++i)
                        lane.acc[i] = static_cast<Acc>(reduce_value(lane.acc[i]));
                    lane.updates = 0;
                }
                ++lane.j;
                lane.placed = false;
            }
        }
        for (std::size_t b = 0; b < count; ++b)
            if (lanes_[b].pivot != NONE) record_pivot(lanes_[b].pivot);
    }

    // Releases the pivots of every slot below bound: no later column reaches them.
    void release_below(std::size_t bound) {
        bound = std::min(bound, pivot_at_.size());
        for (; released_up_to_ < bound; ++released_up_to_) {
            const std::int32_t index = pivot_at_[released_up_to_];
            if (index < 0) continue;
            Pivot<Piv>& pivot = pivots_[static_cast<std::size_t>(index)];
            stored_ -= pivot.values.size();
            memory_.release(pivot.bytes());
            pivot = Pivot<Piv>{};
            pivot_at_[released_up_to_] = FREED;
            ++stats_.freed_pivots;
        }
    }

    std::uint64_t stored() const { return stored_; }

private:
    static constexpr std::int32_t NONE = -1;
    static constexpr std::int32_t FREED = -2;

    // One column of a batch: its accumulator and where its reduction stands.
    struct Lane {
        Acc* acc = nullptr;
        std::size_t j = 0;   // next row to look at
        std::size_t hi = 0;  // no nonzero beyond this row
        std::uint64_t updates = 0;
        std::uint32_t value = 0;  // the reduced value at j once placed
        std::int32_t pivot = -1;  // the pivot this column made, if any
        bool active = false;
        bool placed = false;
    };

    // Whether the RUN_QUANTUM cells from cell are all zero; the accumulator
    // has as many spare cells past the last slot, always zero, so any cell of
    // a column may start one.
    static bool zero_block(const Acc* cell) {
        Acc any = 0;
        for (std::size_t t = 0; t < RUN_QUANTUM; ++t) any |= cell[t];
        return any == 0;
    }

    // Moves lane.j to the next row whose value is nonzero mod p; false when
    // none is left (every cell up to hi is then zero).
    bool place(Lane& lane) {
        Acc* acc = lane.acc;
        std::size_t j = lane.j;
        const std::size_t hi = lane.hi;
        while (true) {
            while (j <= hi && zero_block(acc + j)) j += RUN_QUANTUM;
            while (j <= hi && acc[j] == 0) ++j;
            if (j > hi) return false;
            const std::uint32_t v = reduce_value(acc[j]);
            if (v != 0) {
                lane.j = j;
                lane.value = v;
                lane.placed = true;
                return true;
            }
            acc[j] = 0;
            ++j;
        }
    }

    std::uint32_t reduce_value(Acc raw) const {
        if constexpr (sizeof(Acc) == 2)
            return residue_[raw];
        else if constexpr (sizeof(Acc) == 4)
            return fm_(raw);
        else
            return fm_.wide(raw);
    }

    static std::size_t padded(std::size_t n) { return (n + RUN_QUANTUM - 1) / RUN_QUANTUM * RUN_QUANTUM; }

    std::int32_t new_pivot(Acc* acc, std::size_t j, std::size_t hi, std::uint32_t v) {
        result_.det_mod_p = mulm(result_.det_mod_p, static_cast<int>(v));
        const auto inverse = static_cast<std::uint32_t>(invm(static_cast<int>(v)));

        // Normalise in place; for the 16-bit accumulator through the residue
        // table without branches (w * inverse stays below p^2 < 2^16).
        if constexpr (sizeof(Acc) == 2) {
            const std::uint8_t* residue = residue_.data();
            for (std::size_t i = j; i <= hi; ++i)
                acc[i] = residue[static_cast<std::uint32_t>(residue[acc[i]]) * inverse];
        } else {
            for (std::size_t i = j; i <= hi; ++i) {
                const std::uint32_t w = reduce_value(acc[i]);
                acc[i] = static_cast<Acc>(w == 0 ? 0 : fm_.wide(static_cast<std::uint64_t>(w) * inverse));
            }
        }

        // The runs between long zero gaps, and the number of nonzero values.
        Pivot<Piv> pivot;
        std::size_t nonzero = 0;
        std::size_t run_start = 0;
        std::size_t last = 0;  // offset of the last nonzero seen
        for (std::size_t i = j; i <= hi; ++i) {
            if (acc[i] == 0) {
                // Skip whole zero blocks inside the column.
                while (i + RUN_QUANTUM <= hi + 1 && zero_block(acc + i)) i += RUN_QUANTUM;
                if (i > hi || acc[i] == 0) continue;
            }
            const std::size_t offset = i - j;
            if (nonzero > 0 && offset - last > RUN_GAP) {
                pivot.runs.push_back(static_cast<std::uint32_t>(run_start));
                pivot.runs.push_back(static_cast<std::uint32_t>(padded(last + 1 - run_start)));
                run_start = offset;
            }
            last = offset;
            ++nonzero;
        }
        pivot.runs.push_back(static_cast<std::uint32_t>(run_start));
        pivot.runs.push_back(static_cast<std::uint32_t>(padded(last + 1 - run_start)));
        pivot.span = last + 1;
        std::size_t length = 0;
        for (std::size_t r = 0; r < pivot.runs.size(); r += 2) length += pivot.runs[r + 1];
        pivot.values.resize(length);
        pivot.runs.shrink_to_fit();
        Piv* to = pivot.values.data();
        for (std::size_t r = 0; r < pivot.runs.size(); r += 2) {
            const Acc* from = acc + j + pivot.runs[r];
            for (std::size_t i = 0; i < pivot.runs[r + 1]; ++i) to[i] = static_cast<Piv>(from[i]);
            to += pivot.runs[r + 1];
        }
        memory_.add(pivot.bytes());

        pivot.row = j;
        pivot.nonzero = nonzero;
        std::fill(acc + j, acc + hi + 1, Acc{0});

        stats_.stored_nonzeros += nonzero;
        stats_.created_entries += length;
        stored_ += length;
        stats_.peak_stored_pivot_entries = std::max(stats_.peak_stored_pivot_entries, stored_);
        pivot_at_[j] = static_cast<std::int32_t>(pivots_.size());
        pivots_.push_back(std::move(pivot));
        return pivot_at_[j];
    }

    // The fingerprints of a new pivot, taken in column order.
    void record_pivot(std::int32_t index) {
        const Pivot<Piv>& pivot = pivots_[static_cast<std::size_t>(index)];
        const std::uint64_t r = slot_key_[pivot.row];
        hash_u64(result_.echelon_hash, r);
        hash_u64(result_.echelon_hash, pivot.nonzero);
        const Piv* value = pivot.values.data();
        for (std::size_t run = 0; run < pivot.runs.size(); run += 2) {
            const std::uint64_t* key = slot_key_.data() + pivot.row + pivot.runs[run];
            for (std::size_t i = 0; i < pivot.runs[run + 1]; ++i)
                if (value[i] != 0) hash_key_value(result_.echelon_hash, key[i], static_cast<std::uint64_t>(value[i]));
            value += pivot.runs[run + 1];
        }
        ++result_.rank;
        result_.pivot_hash = (result_.pivot_hash ^ r) * FNV_PRIME;
        if (keep_pivots_) result_.pivot_rows.push_back(r);
    }

    std::uint32_t p_;
    FastMod fm_;
    std::vector<std::uint8_t> residue_;  // x mod p for every 16-bit x (16-bit accumulator only)
    std::vector<std::vector<Acc>> acc_;  // one accumulator per column of a batch
    std::vector<Lane> lanes_;
    std::vector<std::int32_t> pivot_at_;
    std::vector<Pivot<Piv>> pivots_;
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
    const std::size_t batch = BATCH_COLUMNS;
    memory.add(slots * (batch * sizeof(Acc) + sizeof(std::int32_t)));
    Eliminator<Acc, Piv> eliminator(slots, batch, numbering.slot_key, result, keep_pivots, memory, stats);

    // The first slot of every later column: pivots below it are dead.
    std::vector<std::uint32_t> suffix_min(vectors.size() + 1, static_cast<std::uint32_t>(slots));
    for (std::size_t i = vectors.size(); i-- > 0;) suffix_min[i] = std::min(suffix_min[i + 1], first_slot[i]);

    std::vector<std::uint64_t> keys;
    std::vector<std::vector<std::uint32_t>> values(batch), column_slots(batch);
    for (std::size_t first = 0; first < vectors.size(); first += batch) {
        const std::size_t count = std::min(batch, vectors.size() - first);
        for (std::size_t b = 0; b < count; ++b) {
            const auto start = Clock::now();
            assembler.assemble(vectors[first + b], keys, values[b]);
            stats.assembly_seconds += seconds_since(start);
            numbering.slots(keys, column_slots[b]);
        }
        eliminator.reduce_batch(column_slots.data(), values.data(), count);
        eliminator.release_below(suffix_min[first + count]);
    }
    result.rows = slots;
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
    std::unordered_map<std::uint64_t, URun> met;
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
            for (std::size_t e = 0; e < keys.size(); ++e) hash_key_value(result.matrix_hash, keys[e], values[e]);
            stats.nonzeros += keys.size();
            if (!keys.empty()) first_key[i] = keys.front();
            for (std::size_t e = 0; e < keys.size();) {
                const std::uint64_t prefix = keys[e] >> 24;
                URun& run = met[prefix];
                for (; e < keys.size() && (keys[e] >> 24) == prefix; ++e)
                    run.add(static_cast<std::uint32_t>(keys[e] & 0xffffffu));
            }
        }
    }

    // Pass 2: number the rows, assemble again and eliminate.
    const RowNumbering numbering = number_rows(met);
    met.clear();
    stats.row_slots = numbering.slot_key.size();
    std::vector<std::uint32_t> first_slot(vectors.size(), static_cast<std::uint32_t>(numbering.slot_key.size()));
    for (std::size_t i = 0; i < vectors.size(); ++i)
        if (first_key[i] != ~std::uint64_t{0})
            first_slot[i] = numbering.slot(first_key[i]);
    memory.add(numbering.slot_key.size() * sizeof(std::uint64_t) + numbering.u_slot.size() * sizeof(std::uint32_t) +
               assembler.cache_bytes());

    // The narrowest accumulator that still allows many additions between
    // reductions, and one byte per stored value where p allows it.
    const auto p = static_cast<std::uint64_t>(MODULUS);
    if (p <= 31)
        eliminate<std::uint16_t, std::uint8_t>(assembler, vectors, numbering, first_slot, result, keep_pivots, memory,
                                               stats);
    else if (p <= 256)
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
