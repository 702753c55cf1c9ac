// The live status line of a proving run on a terminal: one line kept below
// the solver's own lines on standard error, with the blocks done of all the
// run's blocks, the elapsed time and an estimate of the time left, weighted
// by the blocks' column counts. It is erased before any other text reaches
// standard error or (when that is a terminal too) standard output, drawn
// again after each whole line and every second, and erased at the end. When
// standard error is not a terminal nothing is drawn, no thread is started and
// nothing written changes.
#pragma once

#include <memory>
#include <string>

#include "driver/options.hpp"
#include "driver/profiles.hpp"
#include "model/curve_config.hpp"

namespace fv {

class StatusLine {
public:
    // Active only when standard error is a terminal that takes control
    // codes; then it takes the column counts of every block of the cases (the blocks the options
    // select) from their bases, which builds no matrix.
    StatusLine(const Options& options, const CurveConfig& config, const CaseList& cases);
    // Erases the line and gives the streams back.
    ~StatusLine();
    StatusLine(const StatusLine&) = delete;
    StatusLine& operator=(const StatusLine&) = delete;

    struct State;

private:
    std::unique_ptr<State> state_;
};

// Hooks of the case run, without effect while no status line is active.
// A case starts; a block (orbit label, epsilon) of the case with this m has
// its final result.
void status_case_started(int m, int t);
void status_block_finished(int m, const std::string& orbit, int epsilon);

}  // namespace fv
