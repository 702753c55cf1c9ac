// The one way the sharded runs write a length of time.
#pragma once

#include <string>

namespace fvexport {

// seconds rounded to whole seconds: "12s", "3m05s", "1h02m05s" (hours
// unbounded, "0s" for less than half a second or a negative value).
std::string duration_text(double seconds);

}  // namespace fvexport
