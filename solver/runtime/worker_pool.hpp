// The worker threads of one pass of one case: a fixed number of threads that
// claim work items one at a time from a shared atomic counter, and help the
// items still running once none is left.
#pragma once

#include <cstddef>
#include <functional>
#include <thread>

namespace fv {

// Starts a std::thread running body; raises std::system_error when the thread
// cannot be started. Defined in a source file of its own (thread_start.cpp)
// so that test-only builds can replace it at link time (the ostrel_fault
// program, the driver tests) while the real programs link this one.
std::thread start_worker_thread(std::function<void()> body);

// Runs work(i) for every i in 0 .. count-1 on jobs threads, each started by
// start_worker_thread (at least one;
// one when count is 0), which claim indices from one atomic counter; a
// thread with no index left to claim joins the work that the running items
// share with the crew (runtime/crew.hpp) until every item is done.
// Returns after every thread has been joined. No item starts before every
// thread has started.
// Errors: "thread constructor failed: " + the system's reason when a start
// fails (no item runs, the threads already started are joined first); the
// first error raised by work or by shared work, again after every thread has
// been joined (the other threads claim no further item once it is raised).
void run_pool(int jobs, std::size_t count, const std::function<void(std::size_t)>& work);

}  // namespace fv
