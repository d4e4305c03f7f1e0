#pragma once
// The phone's store of recently received file pages. It keeps the 32 most
// recently stored pages; a reset starts a new generation, and a page asked for
// in an earlier generation is refused when it arrives.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/date.hpp"
#include "base/uuid.hpp"
#include "core/records/remote_files.hpp"

namespace orvia {

class RemoteFilePageCache {
public:
    static constexpr std::size_t capacity = 32;

    struct Entry {
        RemoteFilePage page;
        Date date;  // when it was stored
    };

    // Empty, with a new epoch.
    RemoteFilePageCache();

    const Uuid& epoch() const { return epoch_; }
    const std::map<std::string, Entry>& entries() const { return entries_; }
    // Keys from least to most recently stored.
    const std::vector<std::string>& order() const { return order_; }

    // The stored page, whatever its age. Reading never changes the order.
    std::optional<RemoteFilePage> page(const std::string& key) const;
    // The stored page only when it is younger than `maxAge` seconds at `now`;
    // a page exactly `maxAge` old is a miss. A miss removes nothing.
    std::optional<RemoteFilePage> page(const std::string& key, Date now, double maxAge) const;

    // Stores `page` under `key` as the newest entry and evicts the oldest
    // beyond the capacity. Refused (false, nothing stored) when `epoch` is not
    // the cache's current one.
    bool store(RemoteFilePage page, const std::string& key, const Uuid& epoch, Date date);

    // A new epoch and no entries.
    void reset();

private:
    Uuid epoch_;
    std::map<std::string, Entry> entries_;
    std::vector<std::string> order_;
};

}  // namespace orvia
