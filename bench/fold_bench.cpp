// The fingerprint folds alone, on one thread: nanoseconds per pair of the
// matrix fold (hash_entries over assembled columns), the echelon fold
// (NonzeroHasher over the byte runs of stored pivots, their keys looked up
// in an array of slot keys) and the chain (ChainSegment and ChainFold over
// the same runs). The keys are those of a block's rows: u and z below 256
// in each of a few key groups, ascending; the values
// are residues modulo 5, a share of them zero. Prints each fold's state,
// which a faster build must reproduce.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "matrix/fingerprint.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct Run {
    std::size_t first;
    std::size_t length;
    std::size_t value;  // offset into the run values
};

// Best of several timings of fold(), in ns per pair.
template <class Fold>
double best_ns(std::size_t pairs, Fold fold) {
    double best = 1e30;
    for (int repeat = 0; repeat < 7; ++repeat) {
        const auto start = Clock::now();
        fold();
        best = std::min(best, seconds_since(start));
    }
    return best * 1e9 / static_cast<double>(pairs);
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t rows = argc > 1 ? static_cast<std::size_t>(std::atoll(argv[1])) : 103547;
    std::mt19937_64 random(12345);
    // Slot keys, ascending: group, z, u, all of the short kind (u and z below 256).
    std::vector<std::uint64_t> keys;
    keys.reserve(rows);
    for (std::uint64_t group = 0x0300; keys.size() < rows; ++group)
        for (std::uint64_t z = 0; z < 64 && keys.size() < rows; ++z)
            for (std::uint64_t u = 0; u < 200 && keys.size() < rows; ++u) {
                keys.push_back((group << 48) | (z << 24) | u);
            }
    std::sort(keys.begin(), keys.end());

    // Assembled columns: about 6400 pairs each, keys ascending, values 1..4.
    const std::size_t columns = 2000;
    std::vector<std::vector<std::uint64_t>> column_keys(columns);
    std::vector<std::vector<std::uint32_t>> column_values(columns);
    std::size_t matrix_pairs = 0;
    for (std::size_t c = 0; c < columns; ++c) {
        const std::size_t n = 3000 + random() % 6800;
        std::size_t at = random() % (rows / 4);
        for (std::size_t k = 0; k < n && at < rows; ++k, at += 1 + random() % 8) {
            column_keys[c].push_back(keys[at]);
            column_values[c].push_back(static_cast<std::uint32_t>(1 + random() % 4));
        }
        matrix_pairs += column_keys[c].size();
    }

    // Stored pivots: runs of byte values over consecutive slots, 40% zero.
    std::vector<Run> runs;
    std::vector<std::uint8_t> values;
    std::size_t echelon_pairs = 0;
    for (std::size_t pivot = 0; pivot < 3000; ++pivot) {
        std::size_t at = random() % (rows / 2);
        const std::size_t count = 1 + random() % 12;
        for (std::size_t r = 0; r < count && at < rows; ++r) {
            const std::size_t length = std::min<std::size_t>(rows - at, 16 + random() % 2000);
            runs.push_back({at, length, values.size()});
            for (std::size_t i = 0; i < length; ++i) {
                const std::uint8_t v = random() % 10 < 4 ? 0 : static_cast<std::uint8_t>(1 + random() % 4);
                values.push_back(v);
                echelon_pairs += v != 0;
            }
            at += length + random() % 5000;
        }
    }

    std::uint64_t matrix_state = 0, echelon_state = 0, chain_state = 0;
    const double matrix_ns = best_ns(matrix_pairs, [&] {
        std::uint64_t state = fv::FINGERPRINT_SEED;
        for (std::size_t c = 0; c < columns; ++c) {
            fv::hash_column_head(state, c, column_keys[c].size());
            fv::hash_entries(state, column_keys[c].data(), column_values[c].data(), column_keys[c].size());
        }
        matrix_state = state;
    });
    const double echelon_ns = best_ns(echelon_pairs, [&] {
        std::uint64_t state = fv::FINGERPRINT_SEED;
        fv::NonzeroHasher hasher(state, keys.data());
        for (const Run& run : runs) hasher.add_run(run.first, values.data() + run.value, run.length);
        hasher.finish();
        echelon_state = state;
    });
    const double chain_ns = best_ns(echelon_pairs, [&] {
        fv::ChainFold chain(fv::FINGERPRINT_SEED);
        fv::ChainSegment segment = chain.spare();
        for (const Run& run : runs) {
            segment.add_nonzero(keys.data() + run.first, values.data() + run.value, run.length);
            if (segment.size() >= 16384) {
                chain.submit_and_work(chain.open(), std::move(segment));
                segment = chain.spare();
            }
        }
        chain.submit_and_work(chain.open(), std::move(segment));
        while (chain.work()) {
        }
        chain_state = chain.state();
    });
    std::printf("%-8s %12s %10s %18s\n", "fold", "pairs", "ns/pair", "state");
    std::printf("%-8s %12zu %10.3f %18llx\n", "matrix", matrix_pairs, matrix_ns,
                static_cast<unsigned long long>(matrix_state));
    std::printf("%-8s %12zu %10.3f %18llx\n", "echelon", echelon_pairs, echelon_ns,
                static_cast<unsigned long long>(echelon_state));
    std::printf("%-8s %12zu %10.3f %18llx\n", "chain", echelon_pairs, chain_ns,
                static_cast<unsigned long long>(chain_state));
    return echelon_state == chain_state ? 0 : 1;
}
