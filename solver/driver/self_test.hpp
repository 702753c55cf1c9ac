// The built-in known-answer checks of --self-test.
#pragma once

namespace fv {

// Runs every check in order; raises the first failing check's message, or
// writes the pass line on standard output.
void self_test();

}  // namespace fv
