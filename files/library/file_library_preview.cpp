// Previews: a small JPEG of a library file, made on the preview queue and
// awaited for at most four seconds.
#include <sys/stat.h>

#include <stop_token>

#include "base/completion.hpp"
#include "base/unique_fd.hpp"
#include "core/orvia_error.hpp"
#include "files/below_root.hpp"
#include "files/library/file_library.hpp"

namespace orvia {

namespace {

constexpr const char* previewExpired = "This preview expired.";

// The file at `url`, reached from `root` one real folder at a time; none
// unless it is a regular file there.
UniqueFd openRegularFile(const std::filesystem::path& root, const std::filesystem::path& url) {
    UniqueFd file = below_root::open(root, url);
    struct stat status {};
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return UniqueFd();
    return file;
}

}  // namespace

Task<std::optional<Bytes>> FileLibrary::preview(Uuid id) {
    const Uuid epoch = epoch_;
    const auto checked = co_await resolveRecord(id);
    const auto& url = checked.first;
    const auto& root = checked.second;

    // Whichever comes first, the picture or the time limit, answers. At the
    // time limit the picture is no longer wanted: its decoding stops, or it
    // never starts when it still waits behind another, so that a slow file
    // holds up the previews after it for no longer than its own limit.
    Completion<std::optional<Bytes>> answer;
    auto& main = *services_.main;
    // Stops the picture however this wait ends, the coroutine's end included.
    struct Unwanted {
        std::stop_source source;
        ~Unwanted() { source.request_stop(); }
    } unwanted;
    previews_.post([resolver = answer.resolver(), thumbnailer = services_.thumbnailer, url, root,
                    token = unwanted.source.get_token()] {
        const std::function<bool()> stopped = [&token] { return token.stop_requested(); };
        std::optional<Bytes> picture;
        try {
            if (!stopped()) {
                const auto file = openRegularFile(root, url);
                if (file.valid()) picture = thumbnailer->jpegThumbnail(file.get(), previewSide, previewQuality, stopped);
            }
        } catch (const std::exception&) {
            // No preview.
        }
        resolver.resolve(std::move(picture));
    });
    const TimerId limit = main.postAfter(previewTimeLimit, ClockKind::continuous, [resolver = answer.resolver()] {
        resolver.resolve(std::nullopt);
    });
    std::optional<Bytes> picture;
    try {
        picture = co_await answer;
    } catch (...) {
        main.cancel(limit);
        throw;
    }
    main.cancel(limit);
    unwanted.source.request_stop();  // a picture still being made is no longer wanted

    if (epoch_ != epoch) throw OrviaError::invalid(previewExpired);
    co_await resolveRecord(id);
    if (!picture || picture->empty() || picture->size() > maximumPreviewBytes) co_return std::nullopt;
    co_return picture;
}

}  // namespace orvia
