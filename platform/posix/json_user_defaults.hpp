#pragma once
#include <filesystem>
#include <mutex>

#include "core/defaults/user_defaults.hpp"
#include "platform/posix/json_file.hpp"

namespace orvia {

// The user defaults as one JSON object in one file, shared by every part of
// the host and by other processes of the same user.
//
// Every write holds two locks: an in-process mutex and an exclusive flock on
// a lock file next to the store. Under them the whole file is read again,
// the one key is changed, and the object is written to a new file (created
// exclusively, mode 0600, synced) that is renamed over the old one, so a
// reader sees the old object or the new one and never a half-written file,
// and a key that another writer stored meanwhile is kept. Reads never wait
// for a write, and read the file again only when it has changed.
//
// The folder is created 0700. A file that does not hold a JSON object reads as
// empty; the next write replaces it. Safe to use from any thread.
class JsonUserDefaults final : public UserDefaults {
public:
    explicit JsonUserDefaults(std::filesystem::path file);

    // $XDG_CONFIG_HOME/orvia/dev.lantrevo.orvia.mac.json, with ~/.config when
    // XDG_CONFIG_HOME is unset or not absolute.
    static std::filesystem::path defaultPath();

    const std::filesystem::path& path() const { return file_; }

    std::optional<nlohmann::json> value(const std::string& key) const override;
    void setValue(const std::string& key, const nlohmann::json& value) override;
    void removeValue(const std::string& key) override;

private:
    // Runs `change` on the stored object under both locks and stores the
    // result.
    template <typename Change>
    void update(Change&& change);

    std::filesystem::path file_;
    JsonObjectFile stored_;  // the file, read again only when it changed
    std::mutex mutex_;
};

}  // namespace orvia
