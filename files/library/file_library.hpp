#pragma once
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/executor.hpp"
#include "base/serial_queue.hpp"
#include "core/defaults/user_defaults.hpp"
#include "files/library/file_name_index.hpp"
#include "files/library/file_thumbnailer.hpp"
#include "files/library/finder_selection.hpp"
#include "files/library/host_file_library.hpp"
#include "files/library/remote_file_scanner.hpp"

namespace orvia {

// What the file library works with.
struct FileLibraryServices {
    Executor* main = nullptr;  // the main executor; also gives the clocks
    // Where folders are walked, one walk at a time; none: a queue of the
    // library's own.
    Executor* walks = nullptr;
    // Where single items are looked at on the disk (an item id's check, the
    // standard and pinned folders of a page, the file manager's selection);
    // none: a queue of the library's own, so that a look, a download's next
    // chunk among them, never waits behind a walk.
    Executor* looks = nullptr;
    // The user's preferences; read and written only when the library persists.
    std::shared_ptr<UserDefaults> defaults;
    // The user's home folder; none when there is none. It is offered to the
    // phone only when it is a folder other than the file system's root.
    std::optional<std::filesystem::path> home;
    std::shared_ptr<FileNameIndex> index;
    std::shared_ptr<FileThumbnailer> thumbnailer;
    std::shared_ptr<FinderSelection> finderSelection;
};

// The file library: the roots the phone may reach (the personal folder, as
// "My Files", for the phones the user allowed, when there is a personal
// folder other than the file system's root, and up to ten added folders),
// the folders the phone pinned, and the item ids handed to the phone.
//
// Persisted, when `persist` is true, in the user defaults under
// `OrviaFileAccessPeers` (the allowed pins), `OrviaPinnedMacFolders` (the
// pinned paths) and `OrviaAvailableFolders` (base64 of each added folder's
// bookmark). A library that does not persist reads and writes nothing and
// never offers the personal folder.
//
// Roots are kept resolved (no symbolic link on their way), so that every
// item listed below them can be downloaded and previewed: both open files
// one real folder at a time from the resolved root. A root is a folder other
// than the file system's root, with a UTF-8 path; a stored folder is loaded
// only when it is still that same folder (its bookmark resolves) and adding
// it would still be accepted, else it is left out with the notice.
//
// Item ids: random UUIDs, each mapped to the item's path and its root's id;
// at most 4,096. They all die together at an id reset (a new `epoch`), which
// also drops the snapshot of the last listing. Waiting operations compare the
// epoch before and after each wait.
//
// Threads: main executor only. Whatever the phone's requests look at on the
// disk runs off it, with copies of what it needs: folder walks and the
// conversion of index results on the walks queue; the standard and pinned
// folders of every page, the check of an item id and the file manager's
// selection on the looks queue; previews on the library's preview queue.
// The ids, pins and the kept listing stay on the main executor, which checks
// the epoch again when a look returns.
class FileLibrary final : public HostFileLibrary {
public:
    static constexpr const char* peersKey = "OrviaFileAccessPeers";
    static constexpr const char* pinnedKey = "OrviaPinnedMacFolders";
    static constexpr const char* foldersKey = "OrviaAvailableFolders";

    static constexpr std::size_t maximumFolders = 10;
    static constexpr std::size_t maximumPins = 12;
    static constexpr std::size_t maximumRecords = 4096;
    static constexpr std::size_t maximumLocationCharacters = 320;
    static constexpr std::size_t pageSize = RemoteFilePage::maximumItems;
    static constexpr std::size_t scanLimit = 20'000;
    static constexpr double scanTimeLimit = 2.0;
    static constexpr std::size_t maximumSelection = 10;
    static constexpr std::size_t maximumPreviewBytes = 65'536;
    static constexpr int previewSide = 480;
    static constexpr double previewQuality = 0.7;
    static constexpr double previewTimeLimit = 4.0;

    FileLibrary(FileLibraryServices services, bool persist);
    ~FileLibrary() override;

    std::set<std::string> allowedPeers() const override { return allowedPeers_; }
    bool homeEnabled() const override { return homeEnabled_; }
    std::vector<Folder> folders() const override;
    std::optional<std::string> notice() const override { return notice_; }
    void setOnChange(std::function<void()> callback) override { onChange_ = std::move(callback); }

    void allowPeer(const std::string& pin) override;
    void revokePeer(const std::string& pin) override;
    void turnOff() override;
    void addFolders(const std::vector<std::filesystem::path>& urls) override;
    void removeFolder(const Uuid& id) override;

    Task<void> setPinned(Uuid item, bool pinned) override;
    Task<RemoteFilePage> list(std::optional<Uuid> location, std::string text, std::int64_t offset) override;
    Task<RemoteFilePage> finderSelection() override;
    Task<std::optional<Bytes>> preview(Uuid item) override;

    Task<std::pair<std::filesystem::path, std::filesystem::path>> resolveRecord(Uuid item) override;
    void resetIDs() override;

    // The roots in order: the personal folder first when it is on.
    std::vector<Folder> roots() const;
    // The phone's item for an accepted entry, reusing the entry's id.
    RemoteFileItem item(const RemoteFileScanner::Entry& entry);
    // The roots, then the standard and pinned folders that exist. Fails when
    // the ids were reset while the folders were looked at.
    Task<std::vector<RemoteFileItem>> topFolders();
    const std::vector<std::string>& pinnedPaths() const { return pinnedPaths_; }
    const RemoteFileScanner& scanner() const { return scanner_; }

private:
    struct StoredFolder {
        Folder folder;
        Bytes bookmark;
    };
    struct Record {
        std::filesystem::path url;
        Uuid rootID;
    };
    struct Snapshot {
        std::string key;
        std::vector<RemoteFileScanner::Entry> entries;
        std::optional<std::string> notice;
    };

    // The last component of a standardized path.
    static std::string lastComponent(const std::filesystem::path& path);
    void loadFolders();
    void saveFolders();
    void savePeers();
    void write(const char* key, const nlohmann::json& value);
    void changed();
    // The item of a handed-out id, checked again against its root: what
    // resolveRecord answers, with the item's kind. An id reset while the
    // item is looked at expires the id.
    Task<RemoteFileScanner::Entry> recordEntry(Uuid item);
    // The page of `snapshot` that starts at `offset`.
    Task<RemoteFilePage> page(std::shared_ptr<const Snapshot> snapshot, std::int64_t offset);
    Task<std::optional<std::vector<RemoteFileScanner::Entry>>> searchIndex(
        std::optional<std::filesystem::path> folder, std::vector<std::filesystem::path> roots, std::string text);

    FileLibraryServices services_;
    std::shared_ptr<UserDefaults> defaults_;  // absent unless persisting
    // Resolved; none when the home folder cannot be offered (there is none,
    // or it is the file system's root, as for services and containers).
    std::optional<std::filesystem::path> homeURL_;
    RemoteFileScanner scanner_;
    std::set<std::string> allowedPeers_;
    bool homeEnabled_ = false;
    Uuid homeID_ = Uuid::random();
    std::vector<std::string> pinnedPaths_;
    std::vector<StoredFolder> folders_;
    std::optional<std::string> notice_;
    std::map<Uuid, Record> records_;
    std::map<std::pair<std::string, Uuid>, Uuid> recordIDs_;  // (path, root id) -> item id
    Uuid epoch_ = Uuid::random();
    // Shared with the pages being made of it, which a newer listing does not
    // change.
    std::shared_ptr<const Snapshot> snapshot_;
    std::function<void()> onChange_;
    // Last, so that they are drained before the state above goes.
    std::unique_ptr<SerialQueue> ownWalks_;  // none when the services give the queue
    Executor* walks_ = nullptr;              // the services' queue or ownWalks_
    std::unique_ptr<SerialQueue> ownLooks_;  // none when the services give the queue
    Executor* looks_ = nullptr;              // the services' queue or ownLooks_
    SerialQueue previews_{"dev.orvia.file-previews"};
};

}  // namespace orvia
