/*
 * Keeps pages in a map and their storing order in a vector that holds the same keys, each once.
 * `store` takes the epoch under which the page was requested, so a reply that outlives a `reset`
 * is dropped.
 */
#include "core/records/remote_file_page_cache.hpp"

#include <algorithm>
#include <utility>

namespace orvia {

RemoteFilePageCache::RemoteFilePageCache() : epoch_(Uuid::random()) {}

std::optional<RemoteFilePage> RemoteFilePageCache::page(const std::string& key) const {
    const auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    return it->second.page;
}

std::optional<RemoteFilePage> RemoteFilePageCache::page(const std::string& key, Date now, double maxAge) const {
    const auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    const double age = now.secondsSince(it->second.date);
    // Written this way round so that a NaN age or limit counts as a miss.
    if (!(maxAge > age)) return std::nullopt;
    return it->second.page;
}

bool RemoteFilePageCache::store(RemoteFilePage page, const std::string& key, const Uuid& epoch, Date date) {
    if (epoch != epoch_) return false;
    entries_.insert_or_assign(key, Entry{std::move(page), date});
    // Without this erase, a key stored twice would be listed twice, and eviction could drop its
    // newer page.
    order_.erase(std::remove(order_.begin(), order_.end(), key), order_.end());
    order_.push_back(key);
    while (order_.size() > capacity) {
        entries_.erase(order_.front());
        order_.erase(order_.begin());
    }
    return true;
}

void RemoteFilePageCache::reset() {
    epoch_ = Uuid::random();
    entries_.clear();
    order_.clear();
}

}  // namespace orvia
