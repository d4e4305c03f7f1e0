#include "files/library/file_metadata_search.hpp"

#include "base/completion.hpp"
#include "base/localized_text.hpp"

namespace orvia {

Task<std::vector<std::filesystem::path>> FileMetadataSearch::run(Executor& main, FileNameIndex& index,
                                                                 std::vector<std::filesystem::path> roots,
                                                                 std::string text) {
    // Whichever comes first of the end of gathering and the time limit ends
    // the wait; the later one finds the completion settled.
    Completion<void> finished;
    auto query = index.start(roots, unicode::whitespaceWords(text), [done = finished.resolver()] { done.resolve(); });
    if (!query) co_return std::vector<std::filesystem::path>{};
    const TimerId limit = main.postAfter(timeLimit, ClockKind::continuous, [done = finished.resolver()] { done.resolve(); });
    try {
        co_await finished;
    } catch (...) {
        main.cancel(limit);
        query->stop();
        throw;
    }
    main.cancel(limit);
    auto urls = query->stop();
    if (urls.size() > maximumResults) urls.resize(maximumResults);
    co_return urls;
}

}  // namespace orvia
