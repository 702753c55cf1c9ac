// The worker pool with a thread starter that counts, and fails on demand
// (support/thread_starter.cpp replaces the library's at link time).
#include "runtime/worker_pool.hpp"
#include "runtime/crew.hpp"
#include "support/thread_starter.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// Starts real threads, counts the starts and the bodies that ran to their
// end, and fails start number fail_at (1-based; 0 never fails).
struct CountingStarter {
    int fail_at = 0;
    std::atomic<int> started{0};
    std::atomic<int> finished{0};

    fvtest::ThreadStarter starter() {
        return [this](std::function<void()> body) {
            if (started.load() + 1 == fail_at)
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            ++started;
            return std::thread([this, body = std::move(body)] {
                body();
                ++finished;
            });
        };
    }
};

TEST(WorkerPool, EveryItemRunsOnceOnJobsThreads) {
    for (const auto& [jobs, count, threads] :
         {std::tuple{1, 12u, 1}, {3, 12u, 3}, {64, 12u, 64}, {4, 1u, 4}, {4, 0u, 1}}) {
        CountingStarter s;
        std::mutex lock;
        std::multiset<std::size_t> seen;
        const fvtest::UseStarter use(s.starter());
        fv::run_pool(jobs, count, [&](std::size_t i) {
            std::lock_guard<std::mutex> hold(lock);
            seen.insert(i);
        });
        EXPECT_EQ(s.started.load(), threads) << jobs << " " << count;
        EXPECT_EQ(s.finished.load(), threads);
        std::multiset<std::size_t> expected;
        for (std::size_t i = 0; i < count; ++i) expected.insert(i);
        EXPECT_EQ(seen, expected);
    }
}

TEST(WorkerPool, AnErrorInAWorkerPropagatesAfterEveryThreadIsJoined) {
    for (const int jobs : {1, 4}) {
        CountingStarter s;
        std::atomic<int> runs{0};
        try {
            const fvtest::UseStarter use(s.starter());
            fv::run_pool(jobs, 40, [&](std::size_t i) {
                ++runs;
                if (i == 5) throw std::runtime_error("block failed");
            });
            FAIL() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "block failed");
        }
        EXPECT_EQ(s.started.load(), jobs);
        EXPECT_EQ(s.finished.load(), jobs);
        // After the error its thread claims nothing more; alone, it ran items 0 to 5.
        if (jobs == 1) {
            EXPECT_EQ(runs.load(), 6);
        }
    }
}

// Joins the crew's shared work, then waits (up to a minute) until threads
// threads are in it at once.
void wait_for_helpers(std::atomic<int>& inside, int threads) {
    ++inside;
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (inside.load() < threads && std::chrono::steady_clock::now() < until) std::this_thread::yield();
}

TEST(WorkerPool, ThreadsWithoutAnItemHelpTheRunningOnes) {
    // One item and four threads: the three without an item join the work it shares.
    std::atomic<int> inside{0};
    std::atomic<bool> stop{false};
    fv::run_pool(4, 1, [&](std::size_t) { fv::share_with_crew([&] { wait_for_helpers(inside, 4); }, stop); });
    EXPECT_EQ(inside.load(), 4);
}

TEST(WorkerPool, AHelperJoinsTheSharedWorkWithTheMostLeftPerThread) {
    // Items 0 and 1 share work that tells how much is left (1 and 100), in
    // either order; the thread of item 2 ends it once both are open and
    // joins, of the two, the one with more left.
    for (const bool larger_first : {false, true}) {
        std::atomic<int> open{0};
        std::atomic<int> first_joined{-1};
        std::atomic<int> joined{0};
        std::atomic<bool> stop{false};
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        fv::run_pool(3, 3, [&](std::size_t i) {
            if (i == 2) {
                while (open.load() < 2 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
                return;
            }
            const int piece = static_cast<int>(i) == (larger_first ? 0 : 1) ? 100 : 1;
            const std::function<double()> left = [piece] { return static_cast<double>(piece); };
            const auto opener = std::this_thread::get_id();
            bool counted = false;
            fv::share_with_crew(
                [&] {
                    if (std::this_thread::get_id() != opener) {
                        int none = -1;
                        first_joined.compare_exchange_strong(none, piece);
                        ++joined;
                        return;
                    }
                    if (!counted) ++open;
                    counted = true;
                    while (joined.load() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
                },
                stop, &left);
        });
        EXPECT_EQ(first_joined.load(), 100) << larger_first;
    }
}

TEST(WorkerPool, AnErrorInSharedWorkIsRaisedAfterEveryThreadIsJoined) {
    CountingStarter s;
    std::atomic<int> inside{0};
    std::atomic<int> calls{0};
    std::atomic<bool> stop{false};
    try {
        const fvtest::UseStarter use(s.starter());
        fv::run_pool(3, 1, [&](std::size_t) {
            fv::share_with_crew(
                [&] {
                    wait_for_helpers(inside, 3);
                    if (++calls == 2) throw std::runtime_error("helper failed");
                    // The others end once the error has stopped the work.
                    while (!stop.load()) std::this_thread::yield();
                },
                stop);
        });
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "helper failed");
    }
    EXPECT_EQ(s.started.load(), 3);
    EXPECT_EQ(s.finished.load(), 3);
}

TEST(WorkerPool, AFailedThreadStartJoinsTheStartedThreadsAndRunsNothing) {
    CountingStarter s;
    s.fail_at = 3;
    std::atomic<int> runs{0};
    try {
        const fvtest::UseStarter use(s.starter());
        fv::run_pool(4, 12, [&](std::size_t) { ++runs; });
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "thread constructor failed: Resource temporarily unavailable");
    }
    EXPECT_EQ(s.started.load(), 2);
    EXPECT_EQ(s.finished.load(), 2);
    EXPECT_EQ(runs.load(), 0);
}

TEST(WorkerPool, AnyOtherErrorWhileStartingIsRaisedAfterTheJoin) {
    // Before the pool caught more than std::system_error here, an allocation
    // failure in the second start left the first thread unjoined: std::terminate.
    std::atomic<int> started{0}, finished{0};
    const fvtest::ThreadStarter starter = [&](std::function<void()> body) {
        if (started.load() == 1) throw std::bad_alloc();
        ++started;
        return std::thread([&finished, body = std::move(body)] {
            body();
            ++finished;
        });
    };
    std::atomic<int> runs{0};
    const fvtest::UseStarter use(starter);
    EXPECT_THROW(fv::run_pool(3, 6, [&](std::size_t) { ++runs; }), std::bad_alloc);
    EXPECT_EQ(finished.load(), 1);
    EXPECT_EQ(runs.load(), 0);
}

TEST(WorkerPool, TheFirstStartFailingIsReportedToo) {
    CountingStarter s;
    s.fail_at = 1;
    const fvtest::UseStarter use(s.starter());
    EXPECT_THROW(fv::run_pool(1, 3, [](std::size_t) {}), std::runtime_error);
    EXPECT_EQ(s.started.load(), 0);
}

}  // namespace
