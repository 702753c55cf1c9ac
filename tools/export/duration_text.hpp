// The one way the sharded runs write a length of time: the solver's own.
#pragma once

#include "driver/time_left.hpp"

namespace fvexport {

using fv::duration_text;

}  // namespace fvexport
