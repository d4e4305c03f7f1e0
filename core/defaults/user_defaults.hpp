#pragma once
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace orvia {

// The user's preferences of the host: one store of JSON values by key,
// shared by the file library, the audio services and the application.
// Readers check each value's type themselves and ignore a value of the wrong
// type. Safe to use from any thread.
class UserDefaults {
public:
    virtual ~UserDefaults() = default;

    // The stored value, or none when the key is absent or the store cannot be
    // read.
    virtual std::optional<nlohmann::json> value(const std::string& key) const = 0;
    // Stores `value` under `key`, leaving every other key as it is. `value`
    // answers with it at once; the store may write it later, and never waits
    // for the disk here. A store that cannot be written logs the failure
    // itself (callers have nothing to handle) and keeps the change for this
    // run.
    virtual void setValue(const std::string& key, const nlohmann::json& value) = 0;
    // Removes `key`; harmless when it is absent. As setValue.
    virtual void removeValue(const std::string& key) = 0;
    // Returns once every change asked before it has been written (or its
    // write failed). For callers off the main executor that keep a record
    // before they act, so that a run killed right after leaves the record
    // for the next; it waits for the disk and for another process's lock.
    virtual void waitUntilWritten() {}
};

}  // namespace orvia
