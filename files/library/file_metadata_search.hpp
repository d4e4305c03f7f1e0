#pragma once
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "base/executor.hpp"
#include "base/task.hpp"
#include "files/library/file_name_index.hpp"

namespace orvia {

// One search of the file-name index: the files below `roots` whose names
// contain every word of `text`, most recently changed first, at most
// `maximumResults` of them, answered once within `timeLimit` seconds of the
// continuous clock. An index that cannot start a query answers at once with
// nothing; one still gathering at the time limit answers with what it has.
// Runs on the main executor, which also carries its time limit.
class FileMetadataSearch {
public:
    static constexpr std::size_t maximumResults = 2000;
    static constexpr double timeLimit = 2.0;

    static Task<std::vector<std::filesystem::path>> run(Executor& main, FileNameIndex& index,
                                                        std::vector<std::filesystem::path> roots, std::string text);
};

}  // namespace orvia
