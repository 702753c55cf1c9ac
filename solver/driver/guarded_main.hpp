// The one error handler of a program built on the solver.
#pragma once

namespace fv {

// Runs run(argc, argv) and returns its status; any error it raises becomes
// "ERROR: " + message on standard error and status 2.
int guarded_main(int (*run)(int, char**), int argc, char** argv);

}  // namespace fv
