// Listing, search and the file manager's selection: the pages the phone's
// file browser shows.
#include <algorithm>
#include <exception>

#include "base/completion.hpp"
#include "core/orvia_error.hpp"
#include "core/records/utility_result.hpp"
#include "core/wire/message_kind.hpp"
#include "files/library/file_library.hpp"
#include "files/library/file_metadata_search.hpp"

namespace orvia {

namespace fs = std::filesystem;

namespace {

constexpr const char* chooseAFolder = "Choose a folder.";
constexpr const char* changedDuringSearch = "Folder access or the connection changed. Try again.";
constexpr const char* listChanged = "The list changed. Pull down to reload.";
constexpr const char* limitedScan = "Showing a limited scan. Open a folder to narrow your search.";
constexpr const char* unreadable = "Some items could not be read. Check folder access on your Mac.";
constexpr const char* tooManySelected = "Select up to 10 files in Finder.";
constexpr const char* finderAccess =
    "Allow Orvia to access Finder in System Settings → Privacy & Security → Automation.";
constexpr const char* selectionOutside =
    "The Finder selection is outside your available folders. Add its folder in Orvia on your Mac.";
constexpr const char* selectionFolder = "Select files in Finder. Browse folders below.";
constexpr const char* nothingSelected = "Nothing selected in Finder. Search or browse your folders below.";
constexpr const char* homeName = "My Files";

std::vector<fs::path> urlsOf(const std::vector<HostFileLibrary::Folder>& folders) {
    std::vector<fs::path> urls;
    for (const auto& folder : folders) urls.push_back(folder.url);
    return urls;
}

// The root among `roots` that holds `url`, or none.
const fs::path* containingRoot(const fs::path& url, const std::vector<fs::path>& roots) {
    const auto root = std::find_if(roots.begin(), roots.end(),
                                   [&](const fs::path& candidate) { return RemoteFileScanner::contains(url, candidate); });
    return root == roots.end() ? nullptr : &*root;
}

// The entries for `urls`, in their order, that lie below one of `roots`, pass
// the scanner's checks and are folders (`folders`) or files; the rest is left
// out. On the disk: runs off the main executor.
std::vector<RemoteFileScanner::Entry> entriesBelow(const RemoteFileScanner& scanner, const std::vector<fs::path>& urls,
                                                   const std::vector<fs::path>& roots, bool folders) {
    std::vector<RemoteFileScanner::Entry> found;
    for (const auto& url : urls) {
        const auto* root = containingRoot(url, roots);
        if (!root) continue;
        try {
            auto entry = scanner.entry(url, *root);
            if (entry.directory == folders) found.push_back(std::move(entry));
        } catch (const std::exception&) {
            // Gone, or not an item that may be shown.
        }
    }
    return found;
}

}  // namespace

Task<std::vector<RemoteFileItem>> FileLibrary::topFolders() {
    const Uuid epoch = epoch_;
    const auto currentRoots = roots();

    std::vector<std::string> candidates;
    if (homeEnabled_) {
        for (const char* name : {"Desktop", "Documents", "Downloads"}) candidates.push_back((*homeURL_ / name).string());
    }
    candidates.insert(candidates.end(), pinnedPaths_.begin(), pinnedPaths_.end());
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    // An added folder that is also pinned is listed once, as a root.
    std::erase_if(candidates, [&](const std::string& candidate) {
        return std::any_of(folders_.begin(), folders_.end(), [&](const StoredFolder& stored) {
            return stored.folder.url == RemoteFileScanner::standardized(candidate);
        });
    });

    // Named, not a temporary of the co_await: GCC destroys such a temporary's
    // captures twice.
    auto look = [scanner = scanner_, urls = std::vector<fs::path>(candidates.begin(), candidates.end()),
                 roots = urlsOf(currentRoots)] { return entriesBelow(scanner, urls, roots, true); };
    const auto found = co_await runOn(*looks_, std::move(look));
    if (epoch_ != epoch) throw OrviaError::invalid(changedDuringSearch);

    std::vector<RemoteFileItem> result;
    for (const auto& root : currentRoots) {
        result.emplace_back(root.id, root.id == homeID_ ? homeName : lastComponent(root.url), "", true, 0);
    }
    for (const auto& entry : found) result.push_back(item(entry));
    co_return result;
}

Task<std::optional<std::vector<RemoteFileScanner::Entry>>> FileLibrary::searchIndex(
    std::optional<fs::path> folder, std::vector<fs::path> roots, std::string text) {
    const auto scopes = folder ? std::vector<fs::path>{*folder} : roots;
    auto urls = co_await FileMetadataSearch::run(*services_.main, *services_.index, scopes, text);
    if (urls.empty()) co_return std::nullopt;
    // The index's answers pass the same checks as the walk's, in its order.
    // Named, not a temporary of the co_await: GCC destroys such a temporary's
    // captures twice.
    auto check = [scanner = scanner_, roots = std::move(roots), urls = std::move(urls)] {
        return entriesBelow(scanner, urls, roots, false);
    };
    auto entries = co_await runOn(*walks_, std::move(check));
    if (entries.empty()) co_return std::nullopt;
    co_return entries;
}

Task<RemoteFilePage> FileLibrary::list(std::optional<Uuid> location, std::string text, std::int64_t offset) {
    if (!location && text.empty()) {
        auto folders = co_await topFolders();
        co_return RemoteFilePage{std::move(folders), {}, std::nullopt, std::nullopt};
    }

    const Uuid epoch = epoch_;
    const auto currentRoots = roots();
    std::vector<fs::path> searchRoots = urlsOf(currentRoots);
    std::optional<fs::path> folder;
    if (location) {
        const auto root = std::find_if(currentRoots.begin(), currentRoots.end(),
                                       [&](const Folder& candidate) { return candidate.id == *location; });
        if (root != currentRoots.end()) {
            folder = root->url;
            searchRoots = {root->url};
        } else {
            const auto entry = co_await recordEntry(*location);
            if (!entry.directory) throw OrviaError::invalid(chooseAFolder);
            folder = entry.url;
            searchRoots = {entry.root};
        }
    }

    const auto key = (location ? location->string() : std::string("recent")) + ":" + text;
    if (offset != 0 && snapshot_ && snapshot_->key == key) co_return co_await page(snapshot_, offset);

    if (!text.empty()) {
        auto entries = co_await searchIndex(folder, searchRoots, text);
        if (entries) {
            if (epoch_ != epoch) throw OrviaError::invalid(changedDuringSearch);
            const bool limited = entries->size() >= FileMetadataSearch::maximumResults;
            snapshot_ = std::make_shared<const Snapshot>(
                Snapshot{key, std::move(*entries), limited ? std::optional<std::string>(limitedScan) : std::nullopt});
            co_return co_await page(snapshot_, offset);
        }
    }

    auto walk = [scanner = scanner_, searchRoots, folder, text] {
        return scanner.scan(searchRoots, folder, text, scanLimit, scanTimeLimit);
    };
    auto scan = co_await runOn(*walks_, std::move(walk));
    if (epoch_ != epoch) throw OrviaError::invalid(changedDuringSearch);
    std::optional<std::string> notice;
    if (scan.partial) {
        notice = limitedScan;
    } else if (scan.inaccessible) {
        notice = unreadable;
    }
    snapshot_ = std::make_shared<const Snapshot>(Snapshot{key, std::move(scan.entries), std::move(notice)});
    co_return co_await page(snapshot_, offset);
}

Task<RemoteFilePage> FileLibrary::page(std::shared_ptr<const Snapshot> snapshot, std::int64_t offset) {
    if (offset < 0 || static_cast<std::size_t>(offset) > snapshot->entries.size()) throw OrviaError::invalid(listChanged);
    const auto count = snapshot->entries.size();
    const auto start = static_cast<std::size_t>(offset);
    const auto last = std::min(count, start + pageSize);
    RemoteFilePage result;
    result.folders = co_await topFolders();
    result.notice = snapshot->notice;

    // The page travels in one result of limited size, where a name can take
    // six times its length (control characters are escaped): it holds the
    // items that fit, at least one, so that every folder can be paged
    // through. Measured as sent: the result's JSON with the longest next
    // offset, then each item and the comma before it.
    UtilityResult carrier(UtilityResult::unsolicitedID());
    carrier.filePage = result;
    carrier.filePage->nextOffset = static_cast<std::int64_t>(count);
    std::size_t size = carrier.encodedSize().value_or(0);
    const std::size_t limit = bodyLimit(MessageKind::utilityResult);

    // Only this page's entries become items (and get ids).
    const std::vector<RemoteFileScanner::Entry> entries(snapshot->entries.begin() + static_cast<std::ptrdiff_t>(start),
                                                        snapshot->entries.begin() + static_cast<std::ptrdiff_t>(last));
    for (const auto& entry : entries) {
        auto made = item(entry);
        const auto itemSize = json::encode(made).size() + (result.items.empty() ? 0 : 1);
        if (!result.items.empty() && size + itemSize > limit) break;
        size += itemSize;
        result.items.push_back(std::move(made));
    }
    const auto end = start + result.items.size();
    if (end < count) result.nextOffset = static_cast<std::int64_t>(end);
    co_return result;
}

Task<RemoteFilePage> FileLibrary::finderSelection() {
    std::vector<std::string> paths;
    try {
        paths = services_.finderSelection->selectedPaths();
    } catch (const OrviaError&) {
        throw;
    } catch (const std::exception&) {
        throw OrviaError::invalid(finderAccess);
    }
    if (paths.size() > maximumSelection) throw OrviaError::invalid(tooManySelected);

    const Uuid epoch = epoch_;
    // Named, not a temporary of the co_await: GCC destroys such a temporary's
    // captures twice.
    auto look = [scanner = scanner_, paths = std::move(paths), roots = urlsOf(roots())] {
        std::vector<RemoteFileScanner::Entry> entries;
        for (const auto& path : paths) {
            const fs::path url = path;
            const auto* root = containingRoot(url, roots);
            if (!url.is_absolute() || !root) throw OrviaError::invalid(selectionOutside);
            auto entry = scanner.entry(url, *root);
            if (entry.directory) throw OrviaError::invalid(selectionFolder);
            entries.push_back(std::move(entry));
        }
        return entries;
    };
    const auto entries = co_await runOn(*looks_, std::move(look));
    if (epoch_ != epoch) throw OrviaError::invalid(changedDuringSearch);

    RemoteFilePage result;
    for (const auto& entry : entries) result.items.push_back(item(entry));
    result.folders = co_await topFolders();
    if (result.items.empty()) result.notice = nothingSelected;
    co_return result;
}

}  // namespace orvia
