/*
 * Keeps finished lists by key under a byte budget and lets several threads make a missing one
 * together. A request looks in kept_ first, then joins or starts a Making in making_, whose
 * entries are filled with lock_ released. The thread whose count completes the making adds up the
 * bytes and hands the lists to keep_locked, which evicts from the back of lru_. kept_, lru_ and
 * bytes_ change together under lock_.
 */
#include "matrix/fast/remainder_cache.hpp"

namespace fv {

std::shared_ptr<const RemainderCache::Templates> RemainderCache::find(const TemplateKey& key) {
    std::lock_guard<std::mutex> hold(lock_);
    const auto found = kept_.find(key);
    if (found == kept_.end()) return nullptr;
    // Splicing relinks the node in place, so the iterator held in Kept stays valid.
    lru_.splice(lru_.begin(), lru_, found->second.lru);
    return found->second.templates;
}

std::shared_ptr<const RemainderCache::Templates> RemainderCache::keep(const TemplateKey& key,
                                                                      std::shared_ptr<const Templates> made) {
    std::lock_guard<std::mutex> hold(lock_);
    return keep_locked(key, std::move(made));
}

// Both callers already hold lock_, which is not recursive, so it must not be locked here.
std::shared_ptr<const RemainderCache::Templates> RemainderCache::keep_locked(const TemplateKey& key,
                                                                             std::shared_ptr<const Templates> made) {
    const auto found = kept_.find(key);
    if (found != kept_.end()) return found->second.templates;
    lru_.push_front(key);
    bytes_ += made->bytes;
    kept_.emplace(key, Kept{made, lru_.begin()});
    // The least recently used go first; the ones in use live on with their users.
    while (bytes_ > budget_ && lru_.size() > 1) {
        // The newest list sits at the front and stays even when it alone exceeds the budget.
        const auto oldest = kept_.find(lru_.back());
        bytes_ -= oldest->second.templates->bytes;
        kept_.erase(oldest);
        lru_.pop_back();
    }
    return made;
}

std::shared_ptr<const RemainderCache::Templates> RemainderCache::make(
    const TemplateKey& key, std::size_t count, const std::function<void(std::size_t, Entry&)>& fill, bool wait) {
    std::unique_lock<std::mutex> hold(lock_);
    const auto found = kept_.find(key);
    if (found != kept_.end()) {
        lru_.splice(lru_.begin(), lru_, found->second.lru);
        return found->second.templates;
    }
    std::shared_ptr<Making>& slot = making_[key];
    if (!slot) {
        slot = std::make_shared<Making>();
        slot->templates = std::make_shared<Templates>();
        slot->templates->entries.resize(count);
    }
    // Once the lock is released another thread may erase the map node, so the reference slot is
    // copied first.
    const std::shared_ptr<Making> making = slot;
    hold.unlock();

    // Each entry is written by the one thread that claimed it; the lock below
    // orders every write before the lists are read.
    std::size_t filled = 0;
    std::exception_ptr error;
    // After a failure the remaining entries are still claimed and counted, though not filled;
    // otherwise done would never reach count and waiters would hang. With count 5, threads that
    // claimed 3 and 2 bring done to 3, then 5.
    for (std::size_t i = making->next.fetch_add(1); i < count; i = making->next.fetch_add(1)) {
        ++filled;
        if (making->failed.load(std::memory_order_relaxed)) continue;
        try {
            fill(i, making->templates->entries[i]);
        } catch (...) {
            error = std::current_exception();
            making->failed.store(true, std::memory_order_relaxed);
        }
    }

    hold.lock();
    making->done += filled;
    if (error && !making->error) making->error = error;
    if (making->done == count && !making->finished) {
        making->finished = true;
        // Erased after a failure too, so a later request starts afresh.
        making_.erase(key);
        if (!making->error) {
            for (const Entry& entry : making->templates->entries) making->templates->bytes += entry_bytes(entry);
            keep_locked(key, making->templates);
        }
        made_.notify_all();
    } else if (wait) {
        made_.wait(hold, [&] { return making->finished; });
    }
    if (!making->finished || (!wait && making->error)) return nullptr;
    if (making->error) std::rethrow_exception(making->error);
    return making->templates;
}

std::size_t RemainderCache::entry_bytes(const Entry& entry) {
    // Capacities rather than sizes, since the budget concerns memory allocated.
    return sizeof(Entry) +
           4 * (entry.product_keys.capacity() + entry.product_values.capacity() + entry.remainder_keys.capacity() +
                entry.remainder_values.capacity()) +
           sizeof(std::size_t) * entry.remainder_offsets.capacity() +
           sizeof(TermRun) * (entry.product_runs.capacity() + entry.remainder_runs.capacity()) +
           4 * entry.remainder_run_offsets.capacity() + 8 * entry.run_words.capacity();
}

std::size_t RemainderCache::bytes() const {
    std::lock_guard<std::mutex> hold(lock_);
    return bytes_;
}

}  // namespace fv
