#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orvia {

// One running query of a file-name index.
class FileNameQuery {
public:
    virtual ~FileNameQuery() = default;
    // Stops the query and gives the files found so far, most recently
    // changed first.
    virtual std::vector<std::filesystem::path> stop() = 0;
};

// The desktop's index of file names, asked before folders are walked.
class FileNameIndex {
public:
    virtual ~FileNameIndex() = default;
    // Starts looking, below `scopes`, for files whose names contain every
    // word regardless of case and diacritics (with no words: every file).
    // `gathered` is called once, on any thread, when the index has answered
    // what it knew. Returns none when no query can start.
    virtual std::unique_ptr<FileNameQuery> start(const std::vector<std::filesystem::path>& scopes,
                                                 const std::vector<std::string>& words,
                                                 std::function<void()> gathered) = 0;
};

// No index: every search walks the folders.
class NoFileNameIndex final : public FileNameIndex {
public:
    std::unique_ptr<FileNameQuery> start(const std::vector<std::filesystem::path>&, const std::vector<std::string>&,
                                         std::function<void()>) override {
        return nullptr;
    }
};

}  // namespace orvia
