/*
 * Decides which folders the phone may reach and hands out the ids by which it names items in them.
 * The roots are the personal folder, while a peer is allowed, and the added folders. `item` gives
 * an entry below a root an id, and recordEntry later turns that id back into a path, checked on
 * the disk against the same root. A change of peers or folders updates the state, resets the ids,
 * saves, and calls the callback last, so ids given out under the old access stop working. Pins are
 * kept as paths and outlive the ids.
 */
#include "files/library/file_library.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <exception>

#include "base/base64.hpp"
#include "base/completion.hpp"
#include "base/log.hpp"
#include "base/unicode.hpp"
#include "core/orvia_error.hpp"
#include "files/library/folder_bookmark.hpp"

namespace orvia {

namespace fs = std::filesystem;

namespace {

constexpr const char* needsAccessAgain = "A folder needs access again. Remove it and add it again.";
constexpr const char* tooManyFolders = "Choose up to 10 available folders.";
constexpr const char* notADocumentFolder = "Choose a document folder, such as Downloads or Documents.";
constexpr const char* accessChanged = "Folder access changed. Search again.";
constexpr const char* tooManyIDs = "Reconnect to refresh your file library.";
constexpr const char* resultExpired = "This result expired. Search for the file again.";
constexpr const char* notAFolderToPin = "Choose a folder to pin.";
constexpr const char* tooManyPins = "Pin up to 12 folders.";

const Logger& log() {
    static const Logger logger("FileLibrary");
    return logger;
}

// A string array stored under `key`; none when absent or of another type.
std::optional<std::vector<std::string>> stringArray(const UserDefaults& defaults, const char* key) {
    const auto value = defaults.value(key);
    if (!value || !value->is_array()) return std::nullopt;
    std::vector<std::string> strings;
    for (const auto& element : *value) {
        // One element of another type voids the whole list, so the caller falls back to an empty
        // one instead of using a part.
        if (!element.is_string()) return std::nullopt;
        strings.push_back(element.get<std::string>());
    }
    return strings;
}

// A data array (base64 texts) stored under `key`; none when absent or when
// any element is not data.
std::optional<std::vector<Bytes>> dataArray(const UserDefaults& defaults, const char* key) {
    const auto value = defaults.value(key);
    if (!value || !value->is_array()) return std::nullopt;
    std::vector<Bytes> data;
    for (const auto& element : *value) {
        if (!element.is_string()) return std::nullopt;
        auto bytes = base64::decode(element.get<std::string>());
        if (!bytes) return std::nullopt;
        data.push_back(std::move(*bytes));
    }
    return data;
}

// Whether the folder at `resolved` (a resolved path) may be offered to the
// phone as a root: a folder, not the file system's root, whose path is
// UTF-8, since the phone is shown the root's name and every item's location
// below it, and a name that is not UTF-8 cannot travel in one piece.
bool mayBeRoot(const fs::path& resolved) {
    // lstat does not follow a link in the last component, so a link put at this path after it was
    // resolved is not taken for a folder.
    struct stat status {};
    return resolved.is_absolute() && resolved != "/" && unicode::isValidUtf8(resolved.native()) &&
           ::lstat(resolved.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The resolved personal folder, when `home` can be offered as one.
std::optional<fs::path> personalFolder(const std::optional<fs::path>& home) {
    if (!home || !home->is_absolute()) return std::nullopt;
    auto resolved = RemoteFileScanner::resolved(*home);
    if (!mayBeRoot(resolved)) return std::nullopt;
    return resolved;
}

}  // namespace

// The initializers run in the order the header declares the members: homeURL_ has to come before
// scanner_, and each own queue before the pointer that may refer to it. Without `persist`,
// defaults_ stays null and the body ends at once, leaving the personal folder off and no folders
// or pins loaded.
FileLibrary::FileLibrary(FileLibraryServices services, bool persist)
    : services_(std::move(services)),
      defaults_(persist ? services_.defaults : nullptr),
      homeURL_(personalFolder(services_.home)),
      scanner_(homeURL_ ? *services_.home : fs::path(), services_.main->clocks()),
      ownWalks_(services_.walks ? nullptr : std::make_unique<SerialQueue>("dev.orvia.file-library")),
      walks_(services_.walks ? services_.walks : ownWalks_.get()),
      ownLooks_(services_.looks ? nullptr : std::make_unique<SerialQueue>("dev.orvia.file-items")),
      looks_(services_.looks ? services_.looks : ownLooks_.get()) {
    if (!defaults_) return;
    if (!homeURL_) {
        log().notice("No personal folder is offered: " +
                     (services_.home ? "the home folder " + services_.home->string() +
                                           " is missing, is the file system's root, or its path is not UTF-8."
                                     : std::string("there is no home folder.")));
    }
    allowedPeers_ = [&] {
        const auto pins = stringArray(*defaults_, peersKey).value_or(std::vector<std::string>{});
        return std::set<std::string>(pins.begin(), pins.end());
    }();
    // The switch itself is not stored: the personal folder is on after a start exactly when it can
    // be offered and at least one allowed peer was read.
    homeEnabled_ = homeURL_ && !allowedPeers_.empty();
    pinnedPaths_ = stringArray(*defaults_, pinnedKey).value_or(std::vector<std::string>{});
    loadFolders();
    // Writes back what was accepted, so a bookmark that was left out is gone from the defaults and
    // its notice lasts only for this run.
    saveFolders();
}

FileLibrary::~FileLibrary() = default;

void FileLibrary::loadFolders() {
    const auto bookmarks = dataArray(*defaults_, foldersKey);
    if (!bookmarks) return;
    for (const auto& bookmark : *bookmarks) {
        // Only the same folder, unchanged, and only what adding it would
        // accept now; anything else needs the user to choose it again.
        const auto url = folder_bookmark::resolve(bookmark);
        // The null test comes first because mayBeRoot dereferences the resolved path. The count
        // keeps the limit for stored data too: once 10 folders are loaded, a further bookmark only
        // sets the notice.
        if (!url || !mayBeRoot(*url) || folders_.size() >= maximumFolders) {
            notice_ = needsAccessAgain;
            continue;
        }
        const bool present = std::any_of(folders_.begin(), folders_.end(),
                                         [&](const StoredFolder& stored) { return stored.folder.url == *url; });
        // The folder's id is new at each load, so a root id the phone kept from an earlier run
        // finds nothing. Of two bookmarks that resolve to one folder, the first is kept.
        if (!present) folders_.push_back(StoredFolder{Folder{Uuid::random(), *url}, bookmark});
    }
}

// A null value removes the key, while an empty array is stored as such. turnOff does the former
// and revoking the last peer the latter; both load as no allowed peers.
void FileLibrary::write(const char* key, const nlohmann::json& value) {
    if (!defaults_) return;
    if (value.is_null()) {
        defaults_->removeValue(key);
    } else {
        defaults_->setValue(key, value);
    }
}

void FileLibrary::saveFolders() {
    // Starts as an array because a default json value is null, which `write` would take as a
    // request to remove the key when no folders are left.
    auto array = nlohmann::json::array();
    for (const auto& stored : folders_) array.push_back(base64::encode(stored.bookmark));
    write(foldersKey, array);
}

void FileLibrary::savePeers() { write(peersKey, nlohmann::json(std::vector<std::string>(allowedPeers_.begin(), allowedPeers_.end()))); }

void FileLibrary::changed() {
    if (onChange_) onChange_();
}

std::vector<HostFileLibrary::Folder> FileLibrary::folders() const {
    std::vector<Folder> result;
    for (const auto& stored : folders_) result.push_back(stored.folder);
    return result;
}

// Built anew on each call from the current state, so a caller that waits must keep its own copy.
// Root ids live outside the item records and therefore survive resetIDs.
std::vector<HostFileLibrary::Folder> FileLibrary::roots() const {
    std::vector<Folder> result;
    if (homeEnabled_) result.push_back(Folder{homeID_, *homeURL_});
    for (const auto& stored : folders_) result.push_back(stored.folder);
    return result;
}

// The two maps mirror each other and must be emptied together. The new epoch is what tells an
// operation waiting on a queue that the ids it began with are dead.
void FileLibrary::resetIDs() {
    epoch_ = Uuid::random();
    records_.clear();
    recordIDs_.clear();
    snapshot_.reset();
}

void FileLibrary::allowPeer(const std::string& pin) {
    allowedPeers_.insert(pin);
    // No test for an empty set is needed here, since the insert above has just given it a member.
    // Without defaults the peer is remembered in memory but the personal folder stays off.
    homeEnabled_ = defaults_ && homeURL_;
    if (defaults_) savePeers();
    resetIDs();
    changed();
}

void FileLibrary::revokePeer(const std::string& pin) {
    allowedPeers_.erase(pin);
    homeEnabled_ = defaults_ && homeURL_ && !allowedPeers_.empty();
    if (defaults_) savePeers();
    // The ids are shared by all peers, so revoking one phone also expires the ids the others hold;
    // they have to list again.
    resetIDs();
    changed();
}

// Affects the personal folder only: added folders and pins stay, though ids for items in them
// expire too.
void FileLibrary::turnOff() {
    allowedPeers_.clear();
    homeEnabled_ = false;
    write(peersKey, nullptr);
    resetIDs();
    changed();
}

// All or nothing: new folders gather in `added`, and folders_ is touched only after the last one
// has passed, so a throw on the third url leaves the library as it was. The limit counts the urls
// as given: with 8 folders held, 2 more are accepted and 3 are refused.
void FileLibrary::addFolders(const std::vector<fs::path>& urls) {
    if (folders_.size() + urls.size() > maximumFolders) throw OrviaError::invalid(tooManyFolders);
    std::vector<StoredFolder> added;
    for (const auto& url : urls) {
        const auto standardized = RemoteFileScanner::standardized(url);
        if (!standardized.is_absolute()) throw OrviaError::invalid(notADocumentFolder);
        const auto resolved = RemoteFileScanner::resolved(standardized);
        struct stat status {};
        const bool readable = ::lstat(standardized.c_str(), &status) == 0;
        // Saved at once, because later calls may overwrite errno before it is thrown. It has a
        // meaning only when lstat failed.
        const int error = errno;
        // An available folder chosen again, by its own path or through a
        // folder linked on the way; a link chosen itself is refused below.
        const bool present = readable && !S_ISLNK(status.st_mode) &&
                             std::any_of(folders_.begin(), folders_.end(),
                                         [&](const StoredFolder& stored) { return stored.folder.url == resolved; });
        if (present) continue;
        if (!readable) throw std::system_error(error, std::generic_category());
        // The link test uses the path as chosen, since the resolved one has already followed the
        // link and would look like a plain folder.
        if (S_ISLNK(status.st_mode) || standardized == "/" || !mayBeRoot(resolved))
            throw OrviaError::invalid(notADocumentFolder);
        added.push_back(StoredFolder{Folder{Uuid::random(), resolved}, folder_bookmark::create(resolved)});
    }
    for (auto& stored : added) folders_.push_back(std::move(stored));
    notice_.reset();
    resetIDs();
    saveFolders();
    changed();
}

void FileLibrary::removeFolder(const Uuid& id) {
    const auto found = std::find_if(folders_.begin(), folders_.end(),
                                    [&](const StoredFolder& stored) { return stored.folder.id == id; });
    // An unknown id, the personal folder's among them, changes nothing: item ids stay valid and no
    // callback is made.
    if (found == folders_.end()) return;
    folders_.erase(found);
    notice_.reset();
    resetIDs();
    saveFolders();
    changed();
}

std::string FileLibrary::lastComponent(const fs::path& path) {
    return RemoteFileScanner::standardized(path).filename().string();
}

RemoteFileItem FileLibrary::item(const RemoteFileScanner::Entry& entry) {
    const auto currentRoots = roots();
    const auto rootPath = RemoteFileScanner::standardized(entry.root);
    const auto root = std::find_if(currentRoots.begin(), currentRoots.end(),
                                   [&](const Folder& folder) { return folder.url == rootPath; });
    // The entry may come from a listing made before its root was removed; without a current root
    // it gets no id.
    if (root == currentRoots.end()) throw OrviaError::invalid(accessChanged);

    const auto url = RemoteFileScanner::standardized(entry.url);
    // The root is part of the key because an id is later checked against its own root. With the
    // roots /data and /data/Docs, the file /data/Docs/a.txt can have two ids, one for each.
    const auto key = std::make_pair(url.string(), root->id);
    Uuid id;
    if (const auto found = recordIDs_.find(key); found != recordIDs_.end()) {
        id = found->second;
    } else {
        // Only a new id can meet the limit; items already known are still answered when the
        // records are full. Single records are not dropped, so room comes back only with resetIDs.
        if (records_.size() >= maximumRecords) throw OrviaError::invalid(tooManyIDs);
        id = Uuid::random();
        records_[id] = Record{url, root->id};
        recordIDs_[key] = id;
    }

    // The root's own name, then the path below it to the item's folder.
    std::string location = lastComponent(root->url);
    const auto parent = url.parent_path().string();
    const auto rootText = root->url.string();
    // For the root /data/Docs and the item /data/Docs/Work/2024/a.txt, the parent's rest is
    // "/Work/2024", trimmed to "Work/2024", and the location reads "Docs/Work/2024". An item
    // directly in the root has a parent no longer than the root and shows "Docs" alone. The slash
    // added to the prefix keeps /data/Docs2 from matching.
    if (parent.size() > rootText.size() && parent.starts_with(rootText == "/" ? "/" : rootText + "/")) {
        auto rest = parent.substr(rootText.size());
        const auto first = rest.find_first_not_of('/');
        const auto last = rest.find_last_not_of('/');
        rest = first == std::string::npos ? std::string() : rest.substr(first, last - first + 1);
        if (!rest.empty()) location += "/" + rest;
    }
    RemoteFileItem result(id, lastComponent(url), unicode::prefixCharacters(location, maximumLocationCharacters),
                          entry.directory, entry.size, entry.modified);
    result.pinned = std::find(pinnedPaths_.begin(), pinnedPaths_.end(), url.string()) != pinnedPaths_.end();
    return result;
}

// Looks only among item records, so the id of a root fails here as expired; `list` compares a
// location with the roots before it calls this.
Task<RemoteFileScanner::Entry> FileLibrary::recordEntry(Uuid id) {
    const auto record = records_.find(id);
    if (record == records_.end()) throw OrviaError::invalid(resultExpired);
    const auto currentRoots = roots();
    const auto root = std::find_if(currentRoots.begin(), currentRoots.end(),
                                   [&](const Folder& folder) { return folder.id == record->second.rootID; });
    if (root == currentRoots.end()) throw OrviaError::invalid(resultExpired);

    // Taken before the wait, like the copies in `look`: a reset meanwhile empties records_, so
    // `record` must not be used after the co_await.
    const Uuid epoch = epoch_;
    // Named, not a temporary of the co_await: GCC destroys such a temporary's
    // captures twice.
    auto look = [scanner = scanner_, url = record->second.url, rootURL = root->url] { return scanner.entry(url, rootURL); };
    auto entry = co_await runOn(*looks_, std::move(look));
    // Ids die only together, with a new epoch.
    if (epoch_ != epoch) throw OrviaError::invalid(resultExpired);
    co_return entry;
}

Task<std::pair<fs::path, fs::path>> FileLibrary::resolveRecord(Uuid id) {
    auto entry = co_await recordEntry(id);
    co_return std::make_pair(std::move(entry.url), std::move(entry.root));
}

// The only wait comes first. The limit test and the change of the list then run without a break on
// the main executor, so two requests can't both take the last place.
Task<void> FileLibrary::setPinned(Uuid id, bool pinned) {
    const auto entry = co_await recordEntry(id);
    if (!entry.directory) throw OrviaError::invalid(notAFolderToPin);
    const auto path = entry.url.string();
    const bool present = std::find(pinnedPaths_.begin(), pinnedPaths_.end(), path) != pinnedPaths_.end();
    if (pinned) {
        // Pinning a folder again succeeds without a second entry, even with 12 pins; only a
        // thirteenth different path is refused.
        if (!present && pinnedPaths_.size() >= maximumPins) throw OrviaError::invalid(tooManyPins);
        if (!present) pinnedPaths_.push_back(path);
    } else {
        std::erase(pinnedPaths_, path);
    }
    // Pins don't decide what may be reached, so the ids stay valid and the change callback is not
    // called; `item` reads the new list the next time it runs.
    write(pinnedKey, pinnedPaths_);
}

}  // namespace orvia
