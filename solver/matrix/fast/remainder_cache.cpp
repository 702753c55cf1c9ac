#include "matrix/fast/remainder_cache.hpp"

namespace fv {

std::shared_ptr<const RemainderCache::Templates> RemainderCache::find(const TemplateKey& key) {
    std::lock_guard<std::mutex> hold(lock_);
    const auto found = kept_.find(key);
    if (found == kept_.end()) return nullptr;
    lru_.splice(lru_.begin(), lru_, found->second.lru);
    return found->second.templates;
}

std::shared_ptr<const RemainderCache::Templates> RemainderCache::keep(const TemplateKey& key,
                                                                      std::shared_ptr<const Templates> made) {
    std::lock_guard<std::mutex> hold(lock_);
    const auto found = kept_.find(key);
    if (found != kept_.end()) return found->second.templates;
    lru_.push_front(key);
    bytes_ += made->bytes;
    kept_.emplace(key, Kept{made, lru_.begin()});
    // The least recently used go first; the ones in use live on with their users.
    while (bytes_ > budget_ && lru_.size() > 1) {
        const auto oldest = kept_.find(lru_.back());
        bytes_ -= oldest->second.templates->bytes;
        kept_.erase(oldest);
        lru_.pop_back();
    }
    return made;
}

std::size_t RemainderCache::bytes() const {
    std::lock_guard<std::mutex> hold(lock_);
    return bytes_;
}

}  // namespace fv
