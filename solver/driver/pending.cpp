// Entry points whose implementations have not landed yet: each ends the run
// with a clear error instead of pretending to work.
#include <stdexcept>

#include "driver/case_run.hpp"
#include "driver/self_test.hpp"

namespace fv {

namespace {
[[noreturn]] void pending(const char* what) { throw std::runtime_error(std::string(what) + " is not built yet"); }
}  // namespace

void self_test() { pending("the self-test"); }
std::vector<BlockResult> run_case(const Options&, int, int) { pending("case execution"); }

}  // namespace fv
