#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/bytes.hpp"
#include "base/task.hpp"
#include "base/uuid.hpp"
#include "core/records/remote_files.hpp"

namespace orvia {

// The folders of this computer that paired phones may browse, search, preview
// and download from, and the item ids that name their files to the phone.
// Main executor only; what looks at the disk for the phone is a task that
// waits for the look.
class HostFileLibrary {
public:
    // A folder that the user made available.
    struct Folder {
        Uuid id;                    // new each time the folder is loaded or added
        std::filesystem::path url;  // resolved absolute path

        bool operator==(const Folder&) const = default;
    };

    virtual ~HostFileLibrary() = default;

    // What the main window shows; `setOnChange` is called after any of it
    // changed.
    virtual std::set<std::string> allowedPeers() const = 0;
    virtual bool homeEnabled() const = 0;
    virtual std::vector<Folder> folders() const = 0;
    virtual std::optional<std::string> notice() const = 0;
    virtual void setOnChange(std::function<void()> callback) = 0;

    // Pins of the phones that may use the library.
    virtual void allowPeer(const std::string& pin) = 0;
    virtual void revokePeer(const std::string& pin) = 0;
    // Turns the personal folder off for every phone; added folders stay.
    virtual void turnOff() = 0;

    // Adds folders, all or none; throws OrviaError with the reason.
    virtual void addFolders(const std::vector<std::filesystem::path>& urls) = 0;
    virtual void removeFolder(const Uuid& id) = 0;

    // The Controls actions on the library; they throw OrviaError with the
    // text for the phone.
    virtual Task<void> setPinned(Uuid item, bool pinned) = 0;
    virtual Task<RemoteFilePage> list(std::optional<Uuid> location, std::string text, std::int64_t offset) = 0;
    virtual Task<RemoteFilePage> finderSelection() = 0;
    // JPEG of at most 65,536 bytes, or none.
    virtual Task<std::optional<Bytes>> preview(Uuid item) = 0;

    // The file and the root of an item id; throws when the id expired or the
    // item may no longer be seen.
    virtual Task<std::pair<std::filesystem::path, std::filesystem::path>> resolveRecord(Uuid item) = 0;
    // Invalidates every item id handed out so far.
    virtual void resetIDs() = 0;
};

}  // namespace orvia
