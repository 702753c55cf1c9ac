#include "runtime/worker_pool.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "runtime/crew.hpp"

namespace fv {

void run_pool(int jobs, std::size_t count, const std::function<void(std::size_t)>& work) {
    std::atomic<std::uint64_t> next{0};
    std::atomic<bool> failed{false};
    std::exception_ptr error;
    std::mutex error_lock;

    // The gate holds every worker until all have started, so that a failed
    // start leaves no item half done and nothing reported as proved.
    enum class Gate { closed, open, cancelled };
    Gate gate = Gate::closed;
    std::mutex gate_lock;
    std::condition_variable gate_changed;

    const std::size_t workers = count == 0 ? 1 : static_cast<std::size_t>(std::max(1, jobs));
    Crew crew(workers);
    std::atomic<std::uint64_t> done{0};

    // Made here, on the calling thread: a worker does not allocate outside
    // the items, where a failure would have no way out.
    const std::function<bool()> finished = [&] { return failed.load() || done.load() >= count; };

    auto loop = [&] {
        CrewMembership member(&crew);
        {
            std::unique_lock<std::mutex> hold(gate_lock);
            gate_changed.wait(hold, [&] { return gate != Gate::closed; });
            if (gate == Gate::cancelled) return;
        }
        while (!failed.load()) {
            const std::uint64_t i = next.fetch_add(1);
            if (i >= count) break;
            try {
                work(static_cast<std::size_t>(i));
            } catch (...) {
                std::lock_guard<std::mutex> hold(error_lock);
                if (!error) error = std::current_exception();
                failed.store(true);
            }
            ++done;
            crew.wake();
        }
        // No item of its own left: help the items still running.
        crew.help(finished);
    };

    std::vector<std::thread> threads;
    std::string start_failure;
    try {
        threads.reserve(workers);
        for (std::size_t w = 0; w < workers; ++w) threads.push_back(start_worker_thread(loop));
    } catch (const std::system_error& e) {
        start_failure = std::string("thread constructor failed: ") + e.what();
    } catch (...) {
        // Anything else (an allocation failure while starting) must still
        // reach the join below and then the caller.
        std::lock_guard<std::mutex> hold(error_lock);
        error = std::current_exception();
    }
    {
        std::lock_guard<std::mutex> hold(gate_lock);
        gate = (start_failure.empty() && !error) ? Gate::open : Gate::cancelled;
    }
    gate_changed.notify_all();
    for (std::thread& th : threads)
        if (th.joinable()) th.join();
    if (!start_failure.empty()) throw std::runtime_error(start_failure);
    if (error) std::rethrow_exception(error);
}

}  // namespace fv
