// The thread starts of the worker pool in the driver tests. The test program
// links tests/support/thread_starter.cpp in place of the library's
// thread_start.cpp: every start goes through the starter set here, a plain
// std::thread unless a test sets its own.
#pragma once

#include <functional>
#include <thread>

namespace fvtest {

using ThreadStarter = std::function<std::thread(std::function<void()> body)>;

// Makes starter start the pool's threads while it is in scope.
class UseStarter {
public:
    explicit UseStarter(ThreadStarter starter);
    ~UseStarter();
    UseStarter(const UseStarter&) = delete;
    UseStarter& operator=(const UseStarter&) = delete;

private:
    ThreadStarter saved_;
};

}  // namespace fvtest
