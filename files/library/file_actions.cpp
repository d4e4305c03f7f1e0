/*
 * Carries out the file actions of Controls requests through the file offers and the library behind
 * them, giving one result per request. performFileAction keeps the request alive and awaits run,
 * which picks the call by action and reports failure by throwing. The wrapper turns such an
 * exception into a result with the same request id, so the requester gets success and failure in
 * one form.
 */
#include "files/library/file_actions.hpp"

#include <exception>
#include <string>

#include "core/orvia_error.hpp"

namespace orvia {

namespace {

using Action = UtilityRequest::Action;

constexpr const char* sessionEnded = "Session ended.";
constexpr const char* pairedSessionRequired = "File access requires a paired session.";
constexpr const char* finderDisabled = "Finder access is disabled in diagnostics.";
constexpr const char* unsupportedAction = "Unsupported utility action.";

// The item id in `text`; the validation has checked it, so anything else
// matches no item.
Uuid idIn(const std::optional<std::string>& text) {
    if (text) {
        if (auto id = Uuid::parse(*text)) return *id;
    }
    return Uuid::random();
}

// Takes the request and `isCurrent` by reference across its waits, which holds because
// performFileAction has both by value in its own frame and awaits this task to its end.
Task<UtilityResult> run(HostFileOffers& files, const UtilityRequest& request, bool allowsSideEffects,
                        const std::function<bool()>& isCurrent) {
    UtilityResult result(request.id);
    auto& library = files.library();
    switch (request.action) {
    case Action::offeredFiles:
        result.offeredFiles = files.offers();
        break;
    case Action::fileAccess:
        throw OrviaError::invalid(pairedSessionRequired);
    case Action::filePin:
        co_await library.setPinned(idIn(request.text), request.flag.value_or(false));
        break;
    case Action::fileList: {
        std::optional<Uuid> location;
        // An absent location must stay absent: the library then lists the top folders or searches
        // all roots. Passing it through idIn would give a random id, which fails as an expired
        // result.
        if (request.fileLocation) location = idIn(request.fileLocation);
        auto page = co_await library.list(location, request.text.value_or(std::string()),
                                          static_cast<std::int64_t>(request.value.value_or(0)));
        if (!isCurrent()) throw OrviaError::invalid(sessionEnded);
        result.filePage = std::move(page);
        break;
    }
    case Action::filePreview: {
        auto preview = co_await library.preview(idIn(request.text));
        if (!isCurrent()) throw OrviaError::invalid(sessionEnded);
        result.filePreviewData = std::move(preview);
        break;
    }
    case Action::finderSelection: {
        if (!allowsSideEffects) throw OrviaError::invalid(finderDisabled);
        auto page = co_await library.finderSelection();
        if (!isCurrent()) throw OrviaError::invalid(sessionEnded);
        result.filePage = std::move(page);
        break;
    }
    // The download calls build the whole result themselves from the request id, so these cases
    // return it directly and the `result` made above goes unused.
    case Action::downloadStart:
        co_return co_await files.startDownload(idIn(request.text), request.id);
    case Action::downloadNext:
        co_return co_await files.readChunk(idIn(request.text), static_cast<std::int64_t>(request.value.value_or(0)),
                                           request.id);
    case Action::downloadCancel:
        files.cancelDownload(idIn(request.text));
        break;
    default:
        throw OrviaError::invalid(unsupportedAction);
    }
    co_return result;
}

}  // namespace

Task<UtilityResult> performFileAction(HostFileOffers& files, UtilityRequest request, bool allowsSideEffects,
                                      std::function<bool()> isCurrent) {
    try {
        co_return co_await run(files, request, allowsSideEffects, isCurrent);
    } catch (const TaskCancelled&) {
        // Cancellation goes on to the awaiting task; this handler stands first so that it can't
        // become an error result.
        throw;
    } catch (const std::exception& error) {
        co_return UtilityResult(request.id, std::string(error.what()));
    }
}

}  // namespace orvia
