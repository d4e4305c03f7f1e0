/*
 * Finds installed applications and their icon files by walking folders given in order of
 * precedence. scanApplications feeds the entries of each root to one Scan, which carries the
 * limits and the identifiers already met across all roots. findApplication goes the other way,
 * from an identifier back to the file, and findIconFile looks an icon name up in theme folders.
 * The walks use entriesOf, whose sorted order makes results and cut-offs repeatable.
 */
#include "services/utilities/application_scan.hpp"

#include <algorithm>
#include <charconv>
#include <set>

#include "base/unicode.hpp"

namespace orvia {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view desktopSuffix = ".desktop";

bool isHidden(const fs::path& path) { return path.filename().string().starts_with('.'); }

// The entries of a folder in name order, hidden ones left out; empty when it
// cannot be read.
std::vector<fs::directory_entry> entriesOf(const fs::path& folder) {
    std::vector<fs::directory_entry> entries;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) return entries;
    // A failed increment turns the iterator into the end iterator, so the entries read up to then
    // are kept.
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) break;
        if (!isHidden(it->path())) entries.push_back(*it);
    }
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
    return entries;
}

bool isDesktopFile(const fs::directory_entry& entry) {
    std::error_code error;
    // The error code keeps a vanished or unreadable entry from throwing; it simply does not count
    // as a regular file.
    return entry.path().filename().string().ends_with(desktopSuffix) && entry.is_regular_file(error);
}

// State of one walk. It must be shared by all roots, or the limits and the duplicate check would
// start afresh in each.
class Scan {
public:
    std::vector<InstalledApplication> found;

    // False once the walk must stop.
    bool visit(const fs::directory_entry& entry, const std::string& prefix, bool descend) {
        // Counts every entry visited, including folders, other files and the contents of
        // subfolders, so a huge tree ends the walk even when it holds few applications.
        if (++visited_ > application_scan::maximumEntries) return false;
        std::error_code error;
        if (isDesktopFile(entry)) {
            const std::string id = prefix + entry.path().filename().string();
            // The identifier is recorded before the file is read, so the first file with it
            // decides: a hidden or unreadable entry in an earlier root also masks a valid one in a
            // later root.
            if (!seen_.insert(id).second) return true;
            const auto parsed = DesktopEntry::read(entry.path());
            if (!parsed || !parsed->isShownApplication()) return true;
            const auto bundle = id.substr(0, id.size() - desktopSuffix.size());
            found.push_back({unicode::prefixCharacters(*parsed->name, application_scan::maximumNameCharacters),
                             entry.path(), bundle});
            // The application that reaches the limit is already in the list when the walk stops.
            return found.size() < application_scan::maximumApplications;
        }
        if (descend && entry.is_directory(error)) {
            const auto subfolder = prefix + entry.path().filename().string() + "-";
            for (const auto& inner : entriesOf(entry.path())) {
                // Passing false for descend limits the walk to one level. "kde/konsole.desktop"
                // gets the prefix "kde-" and so the identifier "kde-konsole".
                if (!visit(inner, subfolder, false)) return false;
            }
        }
        return true;
    }

private:
    std::size_t visited_ = 0;
    std::set<std::string> seen_;
};

// "64x64" or "64x64@2" as 64 (or 128); none for other names.
std::optional<int> sizeOf(const std::string& folder) {
    const auto x = folder.find('x');
    if (x == std::string::npos) return std::nullopt;
    int size = 0;
    auto [end, error] = std::from_chars(folder.data(), folder.data() + x, size);
    // The whole text before the "x" must be a positive number, so "x11" or "max" gives none. What
    // follows the "x" is not compared with it.
    if (error != std::errc() || end != folder.data() + x || size <= 0) return std::nullopt;
    int scale = 1;
    if (const auto at = folder.find('@'); at != std::string::npos) {
        std::from_chars(folder.data() + at + 1, folder.data() + folder.size(), scale);
    }
    // An unreadable scale leaves 1, and a zero or negative one is raised to 1. "32x32@2" gives 64.
    return size * std::max(scale, 1);
}

// The order of the extensions is the order of preference; the first regular file is returned.
std::optional<fs::path> iconIn(const fs::path& folder, const std::string& name,
                               std::initializer_list<const char*> extensions) {
    for (const auto* extension : extensions) {
        auto candidate = folder / (name + extension);
        std::error_code error;
        if (fs::is_regular_file(candidate, error)) return candidate;
    }
    return std::nullopt;
}

// The best file of one theme, by the rule above.
std::optional<fs::path> iconInTheme(const fs::path& theme, const std::string& name) {
    constexpr int wanted = 64;
    std::optional<std::pair<int, fs::path>> larger, smaller;
    std::optional<fs::path> scalable;
    for (const auto& sizeFolder : entriesOf(theme)) {
        const auto folderName = sizeFolder.path().filename().string();
        const auto size = sizeOf(folderName);
        if (!size && folderName != "scalable") continue;
        for (const auto& context : entriesOf(sizeFolder.path())) {
            if (!size) {
                if (!scalable) scalable = iconIn(context.path(), name, {".svg"});
                continue;
            }
            const auto file = iconIn(context.path(), name, {".png", ".xpm"});
            if (!file) continue;
            // The strict comparison keeps the first file among equal sizes, in name order:
            // "32x32@2" comes before "64x64" and stays.
            if (*size >= wanted && (!larger || *size < larger->first)) larger = std::pair{*size, *file};
            if (*size < wanted && (!smaller || *size > smaller->first)) smaller = std::pair{*size, *file};
        }
    }
    if (larger) return larger->second;
    if (scalable) return scalable;
    if (smaller) return smaller->second;
    return std::nullopt;
}

}  // namespace

std::vector<InstalledApplication> scanApplications(const std::vector<fs::path>& roots) {
    Scan scan;
    for (const auto& root : roots) {
        for (const auto& entry : entriesOf(root)) {
            if (!scan.visit(entry, "", true)) return std::move(scan.found);
        }
    }
    // A member is not moved implicitly on return, so std::move avoids copying the list.
    return std::move(scan.found);
}

std::optional<fs::path> findApplication(const std::vector<fs::path>& roots, const std::string& bundleIdentifier) {
    // The identifier becomes part of a path, so it must be a single name: a slash or a leading
    // dot, and with it "..", is refused.
    if (bundleIdentifier.empty() || bundleIdentifier.find('/') != std::string::npos || isHidden(bundleIdentifier)) {
        return std::nullopt;
    }
    const auto file = bundleIdentifier + std::string(desktopSuffix);
    for (const auto& root : roots) {
        std::vector<fs::path> candidates{root / file};
        // "kde-konsole" may also be "kde/konsole.desktop".
        if (const auto dash = file.find('-'); dash != std::string::npos) {
            // Splits at the first dash only: "a-b-c" is tried as "a/b-c.desktop", in line with the
            // single level that the scan descends.
            candidates.push_back(root / file.substr(0, dash) / file.substr(dash + 1));
        }
        for (const auto& candidate : candidates) {
            std::error_code error;
            if (!fs::is_regular_file(candidate, error)) continue;
            const auto entry = DesktopEntry::read(candidate);
            if (entry && entry->isShownApplication()) return candidate;
            // The first existing file settles the answer, even when it is not shown, just as the
            // scan lets an earlier file mask later ones.
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::optional<fs::path> findIconFile(const std::vector<fs::path>& iconRoots, const std::string& icon) {
    if (icon.empty()) return std::nullopt;
    const fs::path given(icon);
    if (given.is_absolute()) {
        std::error_code error;
        if (fs::is_regular_file(given, error)) return given;
        // An absolute path is taken literally, with no search by name when the file is missing.
        return std::nullopt;
    }
    if (icon.find('/') != std::string::npos || isHidden(given)) return std::nullopt;
    for (const auto& root : iconRoots) {
        // A pixmaps folder holds its images directly, without theme, size or context folders.
        if (root.filename() == "pixmaps") {
            if (auto file = iconIn(root, icon, {".png", ".svg", ".xpm"})) return file;
            continue;
        }
        // Within a root, hicolor is searched before the other themes, which follow in name order.
        // A match in an earlier root ends the search, even if a later root has a better size.
        if (auto file = iconInTheme(root / "hicolor", icon)) return file;
        for (const auto& theme : entriesOf(root)) {
            if (theme.path().filename() == "hicolor") continue;
            if (auto file = iconInTheme(theme.path(), icon)) return file;
        }
    }
    return std::nullopt;
}

}  // namespace orvia
