// The one error handler of a program built on the solver.
#pragma once

namespace fv {

// Makes sure the standard descriptors are open (open_standard_descriptors),
// runs run(argc, argv) and returns its status once standard output is
// flushed; any error it raises, also a failed write to standard output,
// becomes "ERROR: " + message on standard error and status 2.
int guarded_main(int (*run)(int, char**), int argc, char** argv);

}  // namespace fv
