/*
 * Opens a file by walking from its root one path component at a time, so that the kernel checks
 * each step as it is taken. A first pass compares fully resolved paths and rejects files outside
 * the root; the second works on the path's text and opens each piece relative to the folder
 * already held. A failure at either stage throws, and the descriptors opened so far are closed on
 * the way out.
 */
#include "files/below_root.hpp"

#include <fcntl.h>

#include <string>
#include <system_error>
#include <vector>

#include "core/orvia_error.hpp"

namespace orvia::below_root {

namespace {

// Whether `path` is `root` or lies below it, both with their links resolved.
bool contains(const std::filesystem::path& root, const std::filesystem::path& path) {
    std::error_code error;
    const auto resolvedRoot = std::filesystem::canonical(root, error);
    if (error) return false;
    const auto resolved = std::filesystem::canonical(path, error);
    if (error) return false;
    if (resolved == resolvedRoot) return true;
    // The trailing slash stops the root "/data/a" from matching "/data/ab"; the root "/" already
    // ends in one.
    const auto prefix = resolvedRoot.string() == "/" ? std::string("/") : resolvedRoot.string() + "/";
    return resolved.string().starts_with(prefix);
}

}  // namespace

UniqueFd open(const std::filesystem::path& root, const std::filesystem::path& file) {
    if (!contains(root, file)) failInvalid(outsideText);

    std::error_code error;
    const auto rootPath = std::filesystem::canonical(root, error);
    if (error) failInvalid(outsideText);
    // This normalizes the text only: ".." pieces disappear but links stay, so the walk below can
    // meet and refuse them. The path must therefore spell the root in its resolved form.
    const auto filePath = std::filesystem::absolute(file, error).lexically_normal().string();
    if (error) failInvalid(notInsideText);
    const auto prefix = rootPath.string() == "/" ? std::string("/") : rootPath.string() + "/";
    if (!filePath.starts_with(prefix)) failInvalid(notInsideText);

    std::vector<std::string> pieces;
    std::string rest = filePath.substr(prefix.size());
    std::size_t start = 0;
    while (start <= rest.size()) {
        const auto slash = rest.find('/', start);
        const auto end = slash == std::string::npos ? rest.size() : slash;
        if (end > start) pieces.push_back(rest.substr(start, end - start));
        start = end + 1;
    }
    // Naming the root folder itself leaves nothing to open.
    if (pieces.empty()) failInvalid(notInsideText);

    UniqueFd folder(::open(rootPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid()) failInvalid(folderUnavailableText);
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
        UniqueFd next(::openat(folder.get(), pieces[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        folder = std::move(next);  // closes the previous folder, on failure too
        if (!folder.valid()) failInvalid(movedText);
    }
    // O_NOFOLLOW covers just the final component of a path, which is why each call gets a single
    // name.
    UniqueFd opened(::openat(folder.get(), pieces.back().c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!opened.valid()) failInvalid(unavailableText);
    return opened;
}

}  // namespace orvia::below_root
