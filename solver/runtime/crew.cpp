#include "runtime/crew.hpp"

#include <algorithm>
#include <limits>

namespace fv {

namespace {

thread_local Crew* this_threads_crew = nullptr;

}  // namespace

Crew* current_crew() { return this_threads_crew; }

CrewMembership::CrewMembership(Crew* crew) : previous_(this_threads_crew) { this_threads_crew = crew; }
CrewMembership::~CrewMembership() { this_threads_crew = previous_; }

void Crew::run(Piece& piece) {
    try {
        (*piece.work)();
    } catch (...) {
        std::lock_guard<std::mutex> hold(lock_);
        if (!piece.error) piece.error = std::current_exception();
        piece.stop->store(true);
    }
}

void Crew::close(Piece& piece) {
    if (!piece.open) return;
    piece.open = false;
    open_.erase(std::find(open_.begin(), open_.end(), &piece));
}

void Crew::share(const std::function<void()>& work, std::atomic<bool>& stop, const std::function<double()>* left) {
    Piece piece;
    piece.work = &work;
    piece.stop = &stop;
    piece.left = left;
    piece.inside = 1;
    {
        std::lock_guard<std::mutex> hold(lock_);
        open_.push_back(&piece);
    }
    changed_.notify_all();
    run(piece);
    std::unique_lock<std::mutex> hold(lock_);
    // Nobody joins once the opener is done: what is left is being finished.
    close(piece);
    --piece.inside;
    changed_.wait(hold, [&] { return piece.inside == 0; });
    if (piece.error) std::rethrow_exception(piece.error);
}

void Crew::help(const std::function<bool()>& finished) {
    std::unique_lock<std::mutex> hold(lock_);
    while (true) {
        changed_.wait(hold, [&] { return finished() || !open_.empty(); });
        if (finished()) return;
        // The piece with the most work left per thread in it, so that the
        // largest blocks, which the pass waits for, get the most threads; a
        // piece that tells nothing of what is left (a short one, that any
        // thread speeds up) before those that do; then the fewest threads.
        const auto share = [](const Piece* piece) {
            const double left = piece->left == nullptr ? std::numeric_limits<double>::infinity() : (*piece->left)();
            return left / static_cast<double>(piece->inside + 1);
        };
        Piece* piece = *std::min_element(open_.begin(), open_.end(), [&](const Piece* a, const Piece* b) {
            const double sa = share(a), sb = share(b);
            return sa != sb ? sa > sb : a->inside < b->inside;
        });
        ++piece->inside;
        hold.unlock();
        run(*piece);
        hold.lock();
        // Seen again only after its opener left it: nothing more to claim.
        close(*piece);
        if (--piece->inside == 0) changed_.notify_all();
    }
}

void Crew::wake() {
    { std::lock_guard<std::mutex> hold(lock_); }
    changed_.notify_all();
}

void share_with_crew(const std::function<void()>& work, std::atomic<bool>& stop, const std::function<double()>* left) {
    Crew* crew = current_crew();
    if (crew == nullptr || crew->threads() < 2) {
        work();
        return;
    }
    crew->share(work, stop, left);
}

}  // namespace fv
