// Linked into ostrel_fault, a test-only build of ostrel, in place of the
// library's thread starter. The variable FV_FAULT chooses one fault:
//   start:N  the N-th thread start of the run fails as the system's would;
//   alloc:N  from the N-th memory allocation made on a worker thread on, every
//            one fails, as when memory has run out. (Failing only the N-th
//            could hit one that may fail quietly, such as a vector's optional
//            shrink_to_fit, and the run would rightly go on.)
// Without it the program behaves like ostrel.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>
#include <utility>

#include "runtime/worker_pool.hpp"

namespace {

struct Fault {
    long start_at = 0;
    long alloc_at = 0;
};

Fault read_fault() {
    Fault f;
    if (const char* text = std::getenv("FV_FAULT")) {
        if (std::strncmp(text, "start:", 6) == 0) f.start_at = std::atol(text + 6);
        if (std::strncmp(text, "alloc:", 6) == 0) f.alloc_at = std::atol(text + 6);
    }
    return f;
}

const Fault& fault() {
    static const Fault f = read_fault();
    return f;
}

std::atomic<long> starts{0};
std::atomic<long> worker_allocations{0};
thread_local bool on_worker = false;

}  // namespace

namespace fv {

std::thread start_worker_thread(std::function<void()> body) {
    if (++starts == fault().start_at)
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::thread([body = std::move(body)] {
        on_worker = true;
        body();
    });
}

}  // namespace fv

void* operator new(std::size_t size) {
    if (on_worker && fault().alloc_at != 0 && ++worker_allocations >= fault().alloc_at) throw std::bad_alloc();
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

// Allocations that may fail quietly (a sort's temporary buffer falls back to
// working in place) are not counted: the fault must hit one that cannot.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size == 0 ? 1 : size); }

void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
