/*
 * Worker threads start through one replaceable function, which a scope guard swaps in and its
 * destructor puts back.
 */
#include "support/thread_starter.hpp"

#include <utility>

#include "runtime/worker_pool.hpp"

namespace {

fvtest::ThreadStarter current;

}  // namespace

namespace fvtest {

UseStarter::UseStarter(ThreadStarter starter) : saved_(std::exchange(current, std::move(starter))) {}

UseStarter::~UseStarter() { current = std::move(saved_); }

}  // namespace fvtest

namespace fv {

std::thread start_worker_thread(std::function<void()> body) {
    // An empty std::function tests false, which selects the plain thread.
    if (current) return current(std::move(body));
    return std::thread(std::move(body));
}

}  // namespace fv
