#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "base/serial_queue.hpp"
#include "core/defaults/user_defaults.hpp"
#include "platform/posix/json_file.hpp"

namespace orvia {

// The user defaults as one JSON object in one file, shared by every part of
// the host and by other processes of the same user.
//
// A change is kept in memory at once, so `value` in this process answers
// with it straight away, and the file is written behind it on the store's
// own writer thread: `setValue` and `removeValue` never wait for the disk
// or for another process's lock. The writer takes the changes asked since
// its last write, all at once, in the order asked (the last change of a key
// wins), and writes them under an exclusive flock on a lock file next to the
// store: the whole file is read again, the keys are changed, and the object
// is written to a new file (created exclusively, mode 0600, synced) that is
// renamed over the old one, so a reader sees the old object or the new one
// and never a half-written file, and a key that another writer stored
// meanwhile is kept. Once written, a key is read from the file again.
//
// A write that fails is logged with its keys and the reason; its changes
// stay in memory, and this process sees them until it ends (or changes the
// key again), but the file does not hold them. A value that cannot be
// encoded (a text that is not UTF-8) fails alone.
//
// Destruction waits for every change asked to be written, so that nothing
// is lost on a normal quit: the store goes after its users, off the main
// executor's work (at the program's end).
//
// The folder is created 0700. A file that does not hold a JSON object reads as
// empty; the next write replaces it. Safe to use from any thread.
//
// Threads: calls from any thread; the changes and the write's flag under
// `mutex_`; the file is written on the writer alone.
class JsonUserDefaults final : public UserDefaults {
public:
    explicit JsonUserDefaults(std::filesystem::path file);
    ~JsonUserDefaults() override;

    // $XDG_CONFIG_HOME/orvia/dev.lantrevo.orvia.mac.json, with ~/.config when
    // XDG_CONFIG_HOME is unset or not absolute.
    static std::filesystem::path defaultPath();

    const std::filesystem::path& path() const { return file_; }

    std::optional<nlohmann::json> value(const std::string& key) const override;
    void setValue(const std::string& key, const nlohmann::json& value) override;
    void removeValue(const std::string& key) override;
    void waitUntilWritten() override;

private:
    // A key's new value; none for a removal. `number` orders the changes.
    struct Change {
        std::optional<nlohmann::json> value;
        std::uint64_t number = 0;
    };
    using Changes = std::map<std::string, Change>;

    void change(const std::string& key, std::optional<nlohmann::json> value);
    // On the writer: writes the changes asked since the last write.
    void writeAsked();
    // On the writer, under the flock: stores `changes` in the file.
    void store(const Changes& changes) const;

    std::filesystem::path file_;
    JsonObjectFile stored_;  // the file, read again only when it changed
    mutable std::mutex mutex_;
    Changes unwritten_;      // not yet written, or failed to be: what `value` answers first
    Changes asked_;          // not yet taken by the writer
    bool writeQueued_ = false;
    std::uint64_t changes_ = 0;
    SerialQueue writer_;  // last: drained while the rest is still here
};

}  // namespace orvia
