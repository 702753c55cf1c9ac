// The echelon fingerprint's paths alone, in ns per pair hashed: the batches
// on one thread (hash_entries, NonzeroHasher) and the split chain
// (ChainSegment, ChainFold) with segments of several sizes, folded in order
// on one thread (every carry known when a segment comes: one pass each), in
// reverse order (later segments waiting: nearly every round a pass of its
// own), and by three threads while this one submits them (wall time).
// Pairs of the small kind the eliminator makes: keys with bytes 1, 2, 4, 5
// zero, values 1 .. 4 (or, for the runs of nonzero values, values 0 .. 4
// with half of them zero). Every way checks its state against
// hash_key_value.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "matrix/fingerprint.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct Pairs {
    std::vector<std::uint64_t> keys;
    std::vector<std::uint32_t> values;  // 1 .. 4
    std::vector<std::uint8_t> sparse;   // 0 .. 4, half zero
    std::size_t nonzero = 0;
};

Pairs make_pairs(std::size_t n) {
    std::mt19937_64 rng(1);
    Pairs p;
    p.keys.resize(n);
    p.values.resize(n);
    p.sparse.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t r = rng();
        p.keys[i] = (r & 0xff) | ((r >> 8) & 0xff) << 24 | ((r >> 16) & 0xff) << 48 | ((r >> 24) & 0xff) << 56;
        p.values[i] = static_cast<std::uint32_t>(1 + (r >> 32) % 4);
        p.sparse[i] = (r >> 40) % 2 == 0 ? 0 : static_cast<std::uint8_t>(1 + (r >> 48) % 4);
        p.nonzero += p.sparse[i] != 0;
    }
    return p;
}

// Best of eleven timings of f, which returns the state; checked against expected.
template <class F>
double best_seconds(std::uint64_t expected, F f) {
    double best = 1e30;
    for (int repeat = 0; repeat < 11; ++repeat) {
        const auto start = Clock::now();
        const std::uint64_t state = f();
        best = std::min(best, seconds_since(start));
        if (state != expected) {
            std::fprintf(stderr, "wrong state %016llx, expected %016llx\n", static_cast<unsigned long long>(state),
                         static_cast<unsigned long long>(expected));
            std::exit(1);
        }
    }
    return best;
}

enum class Order { forward, reverse, threads };

// The chain over segments of `segment` pairs (or of `segment` places of
// sparse values), added and folded in the given order.
std::uint64_t fold_chain(const Pairs& p, std::size_t segment, bool nonzero, Order order) {
    const std::size_t n = p.keys.size();
    const std::size_t count = (n + segment - 1) / segment;
    fv::ChainFold fold(fv::FINGERPRINT_SEED);
    std::vector<std::size_t> places(count);
    for (std::size_t k = 0; k < count; ++k) places[k] = fold.open();
    std::atomic<bool> done{false};
    std::vector<std::thread> workers;
    if (order == Order::threads)
        for (int w = 0; w < 2; ++w)
            workers.emplace_back([&] {
                while (!done.load(std::memory_order_relaxed))
                    if (!fold.work()) std::this_thread::yield();
            });
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t k = order == Order::reverse ? count - 1 - i : i;
        const std::size_t from = k * segment, to = std::min(n, from + segment);
        fv::ChainSegment s = fold.spare();
        if (nonzero)
            s.add_nonzero(p.keys.data() + from, p.sparse.data() + from, to - from);
        else
            s.add_entries(p.keys.data() + from, p.values.data() + from, to - from);
        fold.submit_and_work(places[k], std::move(s));
    }
    while (!fold.idle())
        if (!fold.work()) std::this_thread::yield();
    done.store(true);
    for (auto& w : workers) w.join();
    return fold.state();
}

}  // namespace

int main(int argc, char** argv) {
    // Arguments: the pairs, and the one way to time (batches, order,
    // reverse, threads) if not all.
    const std::size_t n = argc > 1 ? static_cast<std::size_t>(std::atoll(argv[1])) : std::size_t{1} << 22;
    const std::string only = argc > 2 ? argv[2] : "";
    const Pairs p = make_pairs(n);
    std::uint64_t expected = fv::FINGERPRINT_SEED, expected_nonzero = fv::FINGERPRINT_SEED;
    for (std::size_t i = 0; i < n; ++i) {
        fv::hash_key_value(expected, p.keys[i], p.values[i]);
        if (p.sparse[i] != 0) fv::hash_key_value(expected_nonzero, p.keys[i], p.sparse[i]);
    }
    const double all = static_cast<double>(n) * 1e-9, some = static_cast<double>(p.nonzero) * 1e-9;
    std::printf("%zu pairs (%zu nonzero of the sparse ones); ns per pair hashed\n", n, p.nonzero);
    std::printf("%-34s %10s %10s\n", "", "entries", "nonzero");
    if (only.empty() || only == "batches") {
        const double batch = best_seconds(expected, [&] {
            std::uint64_t s = fv::FINGERPRINT_SEED;
            fv::hash_entries(s, p.keys.data(), p.values.data(), n);
            return s;
        });
        const double batch_nonzero = best_seconds(expected_nonzero, [&] {
            std::uint64_t s = fv::FINGERPRINT_SEED;
            fv::NonzeroHasher hasher(s, p.keys.data());
            for (std::size_t from = 0; from < n; from += 4096)
                hasher.add_run(from, p.sparse.data() + from, std::min<std::size_t>(4096, n - from));
            hasher.finish();
            return s;
        });
        std::printf("%-34s %10.2f %10.2f\n", "one thread, batches", batch / all, batch_nonzero / some);
    }
    const char* names[] = {"in order", "in reverse", "3 threads"};
    const char* ways[] = {"order", "reverse", "threads"};
    for (const Order order : {Order::forward, Order::reverse, Order::threads}) {
        if (!only.empty() && only != ways[static_cast<int>(order)]) continue;
        for (const std::size_t segment : {std::size_t{4096}, std::size_t{16384}, std::size_t{65536}}) {
            const double e = best_seconds(expected, [&] { return fold_chain(p, segment, false, order); });
            const double z = best_seconds(expected_nonzero, [&] { return fold_chain(p, segment, true, order); });
            char name[64];
            std::snprintf(name, sizeof name, "chain, %s, segments of %zu", names[static_cast<int>(order)], segment);
            std::printf("%-34s %10.2f %10.2f\n", name, e / all, z / some);
        }
    }
    return 0;
}
