/*
 * Keeps JSON values by key in a map behind a mutex, and reads hand out copies, so a value already
 * read does not change with a later setValue.
 */
#pragma once
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/defaults/user_defaults.hpp"

namespace orvia::testing {

// User defaults kept in memory.
class FakeUserDefaults final : public UserDefaults {
public:
    std::optional<nlohmann::json> value(const std::string& key) const override {
        std::lock_guard lock(mutex_);
        auto found = values_.find(key);
        // An absent key gives nullopt rather than a JSON null.
        if (found == values_.end()) return std::nullopt;
        return found->second;
    }
    void setValue(const std::string& key, const nlohmann::json& value) override {
        std::lock_guard lock(mutex_);
        values_[key] = value;
    }
    void removeValue(const std::string& key) override {
        std::lock_guard lock(mutex_);
        // Erasing a key that is not there does nothing.
        values_.erase(key);
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, nlohmann::json> values_;
};

}  // namespace orvia::testing
