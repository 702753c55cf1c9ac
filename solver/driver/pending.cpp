// Entry points whose implementations have not landed yet: each ends the run
// with a clear error instead of pretending to work.
#include <stdexcept>

#include "driver/planning.hpp"

namespace fv {

namespace {
[[noreturn]] void pending(const char* what) { throw std::runtime_error(std::string(what) + " is not built yet"); }
}  // namespace

void print_estimates(const CurveConfig&, const CaseList&, std::ostream&) { pending("the estimate table"); }
void print_shards(const Options&, const CurveConfig&, const CaseList&, std::ostream&) { pending("the shard list"); }

}  // namespace fv
