#include "driver/status_line.hpp"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <streambuf>
#include <system_error>
#include <thread>
#include <tuple>

#include "basis/blocks.hpp"
#include "driver/selection.hpp"
#include "driver/time_left.hpp"

namespace fv {

namespace {

using Clock = std::chrono::steady_clock;
using BlockId = std::tuple<int, std::string, int>;  // m, orbit label, epsilon

class Filter;

}  // namespace

struct StatusLine::State {
    std::mutex lock;
    std::streambuf* err = nullptr;  // the real standard error
    std::streambuf* out = nullptr;  // the real standard output, when replaced
    std::unique_ptr<Filter> err_filter, out_filter;
    bool shown = false;  // the status line is on the screen
    int open_lines = 0;  // streams in the middle of a line
    Clock::time_point start = Clock::now();
    std::map<BlockId, double> work;  // block_work of each block of the run
    std::size_t blocks = 0, done = 0;
    double total_work = 0, done_work = 0;
    int m = 0, t = 0;
    // Draws the line again every second, so that the elapsed time runs
    // between the events too; stopped and joined before the line goes.
    std::thread clock;
    std::condition_variable wake;
    bool stopping = false;

    // Called with the lock held.
    void erase() {
        if (!shown) return;
        err->sputn("\r\033[K", 4);
        err->pubsync();
        shown = false;
        on_screen = false;
    }

    void draw() {
        if (open_lines > 0) return;
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        std::ostringstream line;
        line << "[" << done << "/" << blocks << " blocks] " << duration_text(elapsed) << " elapsed";
        if (const auto left = time_left(elapsed, done_work, total_work, done))
            line << ", about " << duration_text(*left) << " left";
        if (m > 0) line << "  (case m=" << m << " t=" << t << ")";
        std::string text = line.str();
        // One screen line: a wrapped line could not be erased with a carriage return.
        winsize size{};
        if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1 && text.size() >= size.ws_col)
            text.resize(size.ws_col - 1);
        if (shown) err->sputn("\r\033[K", 4);
        err->sputn(text.data(), static_cast<std::streamsize>(text.size()));
        err->pubsync();
        shown = true;
        on_screen = true;
    }

    // Whether the line is on the screen, for the signal handler, which
    // cannot take the lock.
    static inline std::atomic<bool> on_screen{false};
};

namespace {

// Sits between a standard stream and its buffer: erases the status line
// before text passes, and draws it again once a line is complete.
class Filter : public std::streambuf {
public:
    Filter(StatusLine::State& state, std::streambuf* target) : state_(state), target_(target) {}

protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        std::lock_guard<std::mutex> hold(state_.lock);
        state_.erase();
        const std::streamsize written = target_->sputn(s, n);
        if (n > 0) ended(s[n - 1] == '\n');
        return written;
    }

    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return sync() == 0 ? traits_type::not_eof(c) : c;
        const char ch = traits_type::to_char_type(c);
        return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
    }

    int sync() override { return target_->pubsync(); }

private:
    // After text that ends a line or leaves one open.
    void ended(bool line_end) {
        if (line_end) {
            if (open_) --state_.open_lines;
            open_ = false;
            // Whole lines reach the screen before the status line does.
            target_->pubsync();
            state_.draw();
        } else if (!open_) {
            open_ = true;
            ++state_.open_lines;
        }
    }

    StatusLine::State& state_;
    std::streambuf* target_;
    bool open_ = false;
};

// The line of the running proving run, if any; set and cleared on the main
// thread while no worker runs.
std::atomic<StatusLine::State*> active{nullptr};

// A terminal that takes the erase sequence: not when TERM is unset, empty or
// "dumb" (an editor's shell buffer, a plain log console), where the control
// codes would show as text.
bool capable_terminal() {
    if (!isatty(STDERR_FILENO)) return false;
    const char* term = std::getenv("TERM");
    return term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

// Ctrl-C and SIGTERM end the run with the line erased: the handler writes the
// erase sequence (write is async-signal-safe), puts the signal's earlier
// disposition back and raises it again, so the process still ends by it.
constexpr int ERASED_SIGNALS[] = {SIGINT, SIGTERM};
struct sigaction earlier[2];
bool handled[2] = {false, false};

void erase_and_reraise(int sig) {
    if (StatusLine::State::on_screen.load()) {
        const ssize_t n = write(STDERR_FILENO, "\r\033[K", 4);
        (void)n;
    }
    for (int i = 0; i < 2; ++i)
        if (ERASED_SIGNALS[i] == sig) sigaction(sig, &earlier[i], nullptr);
    raise(sig);
}

void handle_signals() {
    for (int i = 0; i < 2; ++i) {
        struct sigaction now {};
        if (sigaction(ERASED_SIGNALS[i], nullptr, &now) != 0) continue;
        // A signal ignored (a job started in the background) stays ignored.
        if (!(now.sa_flags & SA_SIGINFO) && now.sa_handler == SIG_IGN) continue;
        struct sigaction ours {};
        ours.sa_handler = erase_and_reraise;
        sigemptyset(&ours.sa_mask);
        handled[i] = sigaction(ERASED_SIGNALS[i], &ours, &earlier[i]) == 0;
    }
}

void restore_signals() {
    for (int i = 0; i < 2; ++i)
        if (handled[i]) sigaction(ERASED_SIGNALS[i], &earlier[i], nullptr);
    handled[0] = handled[1] = false;
}

}  // namespace

StatusLine::StatusLine(const Options& options, const CurveConfig& config, const CaseList& cases) {
    if (!capable_terminal() || active) return;
    state_ = std::make_unique<State>();
    State& s = *state_;
    const std::vector<Block> blocks = selected_blocks(options, config);
    for (const auto& [m, t] : cases)
        for (const Block& block : blocks)
            s.work[{m, block.orbit.name(), block.epsilon}] =
                block_work(static_cast<std::int64_t>(block_columns(config, m, block).size()));
    // The blocks depend on m alone: each case (m, t) has those of its m.
    for (const auto& [m, t] : cases)
        for (const auto& [id, w] : s.work)
            if (std::get<0>(id) == m) {
                ++s.blocks;
                s.total_work += w;
            }
    s.err = std::cerr.rdbuf();
    s.err_filter = std::make_unique<Filter>(s, s.err);
    std::cerr.rdbuf(s.err_filter.get());
    if (isatty(STDOUT_FILENO)) {
        s.out = std::cout.rdbuf();
        s.out_filter = std::make_unique<Filter>(s, s.out);
        std::cout.rdbuf(s.out_filter.get());
    }
    active = &s;
    handle_signals();
    try {
        s.clock = std::thread([&s] {
            std::unique_lock<std::mutex> hold(s.lock);
            while (!s.stopping) {
                s.wake.wait_for(hold, std::chrono::seconds(1));
                if (!s.stopping && s.shown) s.draw();
            }
        });
    } catch (const std::system_error&) {
        // Without the clock the line is drawn at the events alone.
    }
}

StatusLine::~StatusLine() {
    if (!state_) return;
    {
        std::lock_guard<std::mutex> hold(state_->lock);
        active = nullptr;
        state_->stopping = true;
        state_->erase();
    }
    state_->wake.notify_all();
    if (state_->clock.joinable()) state_->clock.join();
    restore_signals();
    std::cerr.rdbuf(state_->err);
    if (state_->out) std::cout.rdbuf(state_->out);
}

void status_case_started(int m, int t) {
    StatusLine::State* s = active;
    if (!s) return;
    std::lock_guard<std::mutex> hold(s->lock);
    s->m = m;
    s->t = t;
    s->draw();
}

void status_block_finished(int m, const std::string& orbit, int epsilon) {
    StatusLine::State* s = active;
    if (!s) return;
    std::lock_guard<std::mutex> hold(s->lock);
    const auto it = s->work.find({m, orbit, epsilon});
    if (it == s->work.end()) return;
    ++s->done;
    s->done_work += it->second;
    s->draw();
}

}  // namespace fv
