// Previews: a small JPEG of a library file, made on the preview queue and
// awaited for at most four seconds.
#include <fcntl.h>
#include <sys/stat.h>

#include "base/completion.hpp"
#include "core/orvia_error.hpp"
#include "base/unique_fd.hpp"
#include "files/library/file_library.hpp"

namespace orvia {

namespace {

constexpr const char* previewExpired = "This preview expired.";

// The file at `path`, opened for reading without following a link in its
// last component; none unless it is a regular file.
UniqueFd openRegularFile(const std::filesystem::path& path) {
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status {};
    if (!file.valid() || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return UniqueFd();
    return file;
}

}  // namespace

Task<std::optional<Bytes>> FileLibrary::preview(Uuid id) {
    const Uuid epoch = epoch_;
    const auto url = resolveRecord(id).first;

    // Whichever comes first, the picture or the time limit, answers; a
    // picture that comes later is dropped.
    Completion<std::optional<Bytes>> answer;
    auto& main = *services_.main;
    previews_.post([resolver = answer.resolver(), thumbnailer = services_.thumbnailer, url] {
        std::optional<Bytes> picture;
        try {
            const auto file = openRegularFile(url);
            if (file.valid()) picture = thumbnailer->jpegThumbnail(file.get(), previewSide, previewQuality);
        } catch (const std::exception&) {
            // No preview.
        }
        resolver.resolve(std::move(picture));
    });
    const TimerId limit = main.postAfter(previewTimeLimit, ClockKind::continuous,
                                         [resolver = answer.resolver()] { resolver.resolve(std::nullopt); });
    std::optional<Bytes> picture;
    try {
        picture = co_await answer;
    } catch (...) {
        main.cancel(limit);
        throw;
    }
    main.cancel(limit);

    if (epoch_ != epoch) throw OrviaError::invalid(previewExpired);
    resolveRecord(id);
    if (!picture || picture->empty() || picture->size() > maximumPreviewBytes) co_return std::nullopt;
    co_return picture;
}

}  // namespace orvia
