// The one place where the solver starts a thread. It is its own object in the
// library so that a test build of ostrel can link a replacement that fails on
// demand, while the real program links this one.
#include "runtime/worker_pool.hpp"

#include <utility>

namespace fv {

std::thread start_worker_thread(std::function<void()> body) { return std::thread(std::move(body)); }

}  // namespace fv
