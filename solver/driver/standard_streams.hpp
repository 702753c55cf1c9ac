// The standard streams of a program built on the solver.
#pragma once

namespace fv {

// Puts /dev/null, opened for reading only, on each of the descriptors 0, 1
// and 2 that is closed, so that no file the program opens later gets one of
// their numbers: a verdict or a progress line meant for a closed stream would
// otherwise land in the certificate. Writes to such a stream fail, which
// finish_standard_output reports. Call before anything is opened; error
// "cannot open /dev/null for a closed standard stream". The same as the
// programs apart from the solver do (common/standard_descriptors.hpp), with
// the solver's error.
void open_standard_descriptors();

// Flushes standard output; error "cannot write standard output" when that or
// any earlier write to it failed (a full disk, a closed stream), since the
// results it carries would then reach no one.
void finish_standard_output();

}  // namespace fv
