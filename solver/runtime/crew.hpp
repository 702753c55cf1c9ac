// The crew: the threads of one pass of a case, shared out where the work is.
// A thread that runs a block opens each large piece of its work (an assembly
// pass, an elimination) to the crew; threads that have no block of their own
// left join the open pieces and leave when nothing of them is left to claim.
// Which thread does what varies from run to run; the engines built on it
// make their results independent of that.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace fv {

class Crew {
public:
    explicit Crew(std::size_t threads) : threads_(threads) {}
    Crew(const Crew&) = delete;
    Crew& operator=(const Crew&) = delete;

    // Threads of the crew, the one of each open piece included.
    std::size_t threads() const { return threads_; }

    // Runs work on the calling thread and on every idle crew thread that
    // joins while it is open; returns once every thread has left it. work
    // claims its items itself and returns when none is left to claim; it is
    // called at most once per thread. The first error raised by any call is
    // raised here after all have returned; stop is set as soon as one is
    // raised, so that the other calls end early (they may raise anything
    // once stop is set: only the first error counts). left, when given,
    // tells how much of the work is left, in a unit common to all pieces
    // (called under the crew's lock, while the piece is open).
    void share(const std::function<void()>& work, std::atomic<bool>& stop,
               const std::function<double()>* left = nullptr);

    // The loop of a crew thread with no work of its own: joins open pieces
    // until finished() holds. finished is read under the crew's lock; call
    // wake() after whatever it reads changes.
    void help(const std::function<bool()>& finished);
    void wake();

private:
    struct Piece {
        const std::function<void()>* work = nullptr;
        std::atomic<bool>* stop = nullptr;
        const std::function<double()>* left = nullptr;
        std::size_t inside = 0;  // threads in work, the opener included
        bool open = true;
        std::exception_ptr error;
    };

    void run(Piece& piece);
    void close(Piece& piece);  // under lock_: no thread joins it any more

    std::size_t threads_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Piece*> open_;
};

// The crew the calling thread belongs to, or nullptr outside any pool.
Crew* current_crew();

// Makes crew the calling thread's crew for the lifetime of this object.
class CrewMembership {
public:
    explicit CrewMembership(Crew* crew);
    ~CrewMembership();
    CrewMembership(const CrewMembership&) = delete;
    CrewMembership& operator=(const CrewMembership&) = delete;

private:
    Crew* previous_;
};

// Runs work once on the calling thread when there is no crew of more than
// one thread, or shares it with the crew otherwise (Crew::share).
void share_with_crew(const std::function<void()>& work, std::atomic<bool>& stop,
                     const std::function<double()>* left = nullptr);

// Pauses of a thread that found nothing to do: spins briefly, then yields
// the processor, then sleeps, so that threads with work keep the cores.
class Backoff {
public:
    void pause() {
        ++idle_;
        if (idle_ < 16) {
#if defined(__x86_64__)
            __builtin_ia32_pause();
#endif
        } else if (idle_ < 1024) {
            std::this_thread::yield();
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
    }
    void reset() { idle_ = 0; }

private:
    unsigned idle_ = 0;
};

}  // namespace fv
