/*
 * Decides which paths may be shown and walks folders to list or search them. Path tests compare
 * resolved texts, component by component. `entry` applies them to one path and throws on refusal,
 * while `scan` keeps a stack of open folders and reads each item relative to its folder's
 * descriptor. Nothing is kept between calls: the entries, the seen paths and the item count are
 * local to one scan. Entries are gathered in walk order and sorted once at the end, also after an
 * early stop.
 */
#include "files/library/remote_file_scanner.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>
#include <unordered_set>

#include "base/localized_text.hpp"
#include "base/unicode.hpp"
#include "core/orvia_error.hpp"
#include "base/unique_fd.hpp"

namespace orvia {

namespace fs = std::filesystem;

namespace {

// What `path` must begin with to lie below `root`.
std::string belowPrefix(const std::string& root) { return root == "/" ? std::string("/") : root + "/"; }

// The components of `path` below `root`: empty when they are equal, none when
// `path` does not lie at or below `root`.
std::optional<std::vector<std::string>> componentsBelow(const std::string& path, const std::string& root) {
    // For "/home/a/Docs/x.txt" below "/home/a" the prefix is "/home/a/" and the result is {"Docs",
    // "x.txt"}. "/home/ab" does not match, because the prefix ends in a slash.
    std::vector<std::string> parts;
    if (path == root) return parts;
    const auto prefix = belowPrefix(root);
    if (!path.starts_with(prefix)) return std::nullopt;
    std::size_t start = prefix.size();
    while (start < path.size()) {
        const auto slash = path.find('/', start);
        const auto end = slash == std::string::npos ? path.size() : slash;
        // Empty components are skipped, so "a//b" gives "a" and "b".
        if (end > start) parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Joins both parts of the time into fractional seconds: 10 s and 500000000 ns become 10.5.
Date modificationDate(const struct stat& status) {
    return Date::fromUnixSeconds(static_cast<double>(status.st_mtim.tv_sec) +
                                 static_cast<double>(status.st_mtim.tv_nsec) / 1e9);
}

// "/" already ends in a slash; adding another would give "//name", a second spelling that the
// `seen` set of a scan would take for another item.
std::string childPath(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// The names in an open folder, without "." and "..", and without hidden
// names, which a walk never shows. False when the folder cannot be read.
bool readNames(int folder, std::vector<std::string>& names) {
    // closedir also closes the descriptor under the stream, so the stream gets a duplicate and the
    // caller's descriptor stays usable for fstatat and openat.
    UniqueFd copy(::dup(folder));
    if (!copy.valid()) return false;
    std::unique_ptr<DIR, int (*)(DIR*)> stream(::fdopendir(copy.get()), ::closedir);
    if (!stream) return false;
    copy.release();  // the stream closes it
    // readdir returns null both at the end and on failure, and only errno tells them apart. It is
    // cleared again after each name, because storing the name may change it.
    errno = 0;
    while (const dirent* item = ::readdir(stream.get())) {
        if (item->d_name[0] != '.') names.emplace_back(item->d_name);
        errno = 0;
    }
    return errno == 0;
}

// One folder of the walk: open, with the names it holds.
struct Frame {
    // Stays open while the folders below it are walked, so a scan holds one descriptor for each
    // level of its current depth.
    UniqueFd folder;
    std::string path;
    std::vector<std::string> names;
    // Index of the name to examine next; the frame is done when it equals the number of names.
    std::size_t next = 0;
};

}  // namespace

RemoteFileScanner::RemoteFileScanner(fs::path home, const Clocks& clocks)
    : home_(standardized(home)), clocks_(clocks) {}

// Works on the text alone, without touching the file system. Normalizing "/a/./b/" leaves "/a/b/",
// and the loop then takes off the slash; its size test keeps "/" whole.
fs::path RemoteFileScanner::standardized(const fs::path& path) {
    auto normal = path.lexically_normal();
    auto text = normal.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

fs::path RemoteFileScanner::resolved(const fs::path& path) {
    std::error_code error;
    auto result = fs::weakly_canonical(standardized(path), error);
    // When resolving fails, the standardized text stands in, so callers still have a path to
    // compare.
    if (error) return standardized(path);
    return standardized(result);
}

bool RemoteFileScanner::contains(const fs::path& url, const fs::path& root) {
    return componentsBelow(resolved(url).string(), resolved(root).string()).has_value();
}

RemoteFileScanner::Entry RemoteFileScanner::entry(const fs::path& url, const fs::path& root) const {
    const auto resolvedUrl = resolved(url).string();
    const auto resolvedRoot = resolved(root).string();
    const auto below = componentsBelow(resolvedUrl, resolvedRoot);
    if (!below) failInvalid(outsideText);
    // Only components below the root count, so a root that itself lies inside a hidden folder does
    // not make its files hidden.
    for (const auto& part : *below) {
        if (part.starts_with('.')) failInvalid(hiddenText);
    }

    if (!home_.empty() && (standardized(root) == home_ || resolvedRoot == resolved(home_).string())) {
        // The personal Library, reached by its own name or through a link.
        const auto plain = componentsBelow(standardized(url).string(), home_.string());
        // The item is tested both as named and as resolved. If "docs" in the home folder links to
        // "Library", the plain components start with "docs" but the real ones with "Library". Only
        // the first component matters: "Projects/Library" is allowed.
        const auto real = componentsBelow(resolvedUrl, resolved(home_).string());
        for (const auto& parts : {plain, real}) {
            if (parts && !parts->empty() && parts->front() == "Library") failInvalid(libraryText);
        }
    }

    struct stat status {};
    // lstat describes a link itself rather than its target, so that the link test below can see
    // it.
    if (::lstat(url.c_str(), &status) != 0) throw std::system_error(errno, std::generic_category());
    const bool directory = S_ISDIR(status.st_mode);
    const bool regular = S_ISREG(status.st_mode);
    // The root has no components below itself, so its own name meets the hidden test only here.
    const auto name = standardized(url).filename().string();
    if (S_ISLNK(status.st_mode) || name.starts_with('.') || (!directory && !regular) ||
        !unicode::isValidUtf8(standardized(url).string()))
        failInvalid(unavailableText);
    return Entry{url, root, directory, regular ? static_cast<std::int64_t>(status.st_size) : 0,
                 modificationDate(status)};
}

RemoteFileScanner::Scan RemoteFileScanner::scan(const std::vector<fs::path>& roots,
                                                const std::optional<fs::path>& folder, std::string_view text,
                                                std::size_t limit, double timeout,
                                                const std::function<bool()>& cancelled) const {
    const bool deep = !folder || !text.empty();
    const unicode::FoldedWords words(unicode::whitespaceWords(text));
    // One deadline and one item count cover all roots together, not each root anew.
    const double deadline = clocks_.continuous() + timeout;
    const auto home = home_.string();
    const auto homeResolved = resolved(home_).string();
    std::size_t examined = 0;
    // Paths already met, so that overlapping roots list an item once. With roots "/a" and "/a/b",
    // "/a/b/x" is credited to "/a", the first one walked.
    std::unordered_set<std::string> seen;
    Scan result;

    // Answers false only when the whole scan must stop. A root that does not contain the folder,
    // or cannot be read, answers true, so that the next root still gets its turn.
    const auto walk = [&](const fs::path& root) {
        const fs::path start = folder ? *folder : root;
        if (!contains(start, root)) return true;
        const bool rootIsHome =
            !home_.empty() && (standardized(root) == home_ || resolved(root).string() == homeResolved);

        std::vector<Frame> stack;
        Frame first{UniqueFd(::open(start.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)),
                    standardized(start).string(), {}, 0};
        if (!first.folder.valid() || !readNames(first.folder.get(), first.names)) {
            result.inaccessible = true;
            return true;
        }
        stack.push_back(std::move(first));
        while (!stack.empty()) {
            // This reference, and `name` taken from it, hold only until the stack is pushed or
            // popped.
            auto& frame = stack.back();
            if (frame.next == frame.names.size()) {
                stack.pop_back();
                continue;
            }
            const auto& name = frame.names[frame.next++];
            // Counted before the type and text filters, so items left out use up the limit too;
            // hidden names were already dropped by readNames. With a limit of 100, the 101st item
            // stops the scan.
            if (++examined > limit) return false;
            if (clocks_.continuous() > deadline || (cancelled && cancelled())) return false;

            struct stat status {};
            if (::fstatat(frame.folder.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
                result.inaccessible = true;
                continue;
            }
            const bool directory = S_ISDIR(status.st_mode);
            const bool regular = S_ISREG(status.st_mode);
            // Only the Library directly in the home folder is meant. Both spellings of the home
            // path are compared, because the walk may have started from either.
            const bool library = rootIsHome && name == "Library" && (frame.path == home || frame.path == homeResolved);
            if ((!directory && !regular) || library) continue;  // not entered either
            if (!unicode::isValidUtf8(name)) {
                // Left out, with what it holds, but not silently: the phone
                // is told that some items could not be read.
                result.inaccessible = true;
                continue;
            }

            auto path = childPath(frame.path, name);
            // Being fresh decides only whether the item is listed; a folder met before is still
            // entered below.
            const bool fresh = seen.insert(path).second;
            if (fresh && (!deep || !directory) && words.allFoundIn(name)) {
                result.entries.push_back(Entry{path, root, directory, regular ? static_cast<std::int64_t>(status.st_size) : 0,
                                               modificationDate(status)});
            }
            // Entered even when its own name lacks the searched words, since files inside may have
            // them.
            if (deep && directory) {
                // Opened relative to the parent's descriptor and without following links: if the
                // folder was replaced by a link after fstatat, the open fails and the scan is
                // marked inaccessible.
                Frame child{UniqueFd(::openat(frame.folder.get(), name.c_str(),
                                                    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)),
                            std::move(path), {}, 0};
                if (!child.folder.valid() || !readNames(child.folder.get(), child.names)) {
                    result.inaccessible = true;
                    continue;
                }
                stack.push_back(std::move(child));  // `frame` is not used after this
            }
        }
        return true;
    };
    for (const auto& root : roots) {
        if (!walk(root)) {
            result.partial = true;
            break;
        }
    }

    auto& entries = result.entries;
    if (deep) {
        std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
            // An entry without a date counts as oldest and goes last. Equal dates fall back to the
            // path, which keeps the order the same from scan to scan.
            const Date left = a.modified.value_or(distantPast);
            const Date right = b.modified.value_or(distantPast);
            if (left != right) return left > right;
            return a.url.string() < b.url.string();
        });
    } else {
        const unicode::NameOrder order;
        // Each sort key is computed once and moves along with its entry, instead of being rebuilt
        // in every comparison.
        std::vector<std::pair<std::string, Entry>> keyed;
        keyed.reserve(entries.size());
        for (auto& entry : entries) keyed.emplace_back(order.sortKey(entry.url.filename().string()), std::move(entry));
        std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
            if (a.second.directory != b.second.directory) return a.second.directory;
            return a.first < b.first;
        });
        entries.clear();
        for (auto& [key, entry] : keyed) entries.push_back(std::move(entry));
    }
    return result;
}

}  // namespace orvia
