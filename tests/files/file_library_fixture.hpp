#pragma once
// A file library over a temporary home folder, with fakes for the index, the
// thumbnailer and the file manager's selection.
#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "base/manual_executor.hpp"
#include "core/orvia_error.hpp"
#include "files/library/file_library.hpp"
#include "testing/fake_user_defaults.hpp"
#include "testing/pump_until.hpp"
#include "tests/files/files_test_support.hpp"
#include "tests/test_text.hpp"

namespace orvia::testing {

// The paired phone of the library tests, and the text of a result that expired.
inline constexpr const char* pin = "aa11";
inline constexpr const char* expired = "This result expired. Search for the file again.";

// An index that answers what the test set, at once or when the test says.
class FakeFileNameIndex final : public FileNameIndex {
public:
    class Query final : public FileNameQuery {
    public:
        explicit Query(FakeFileNameIndex& index) : index_(index) {}
        std::vector<std::filesystem::path> stop() override {
            ++index_.stops;
            return index_.results;
        }

    private:
        FakeFileNameIndex& index_;
    };

    std::unique_ptr<FileNameQuery> start(const std::vector<std::filesystem::path>& scopes,
                                         const std::vector<std::string>& words, std::function<void()> gathered) override {
        ++starts;
        lastScopes = scopes;
        lastWords = words;
        if (!available) return nullptr;
        if (holdGathering) {
            pending = std::move(gathered);
        } else {
            gathered();
        }
        return std::make_unique<Query>(*this);
    }

    bool available = true;
    bool holdGathering = false;
    std::vector<std::filesystem::path> results;
    std::function<void()> pending;
    int starts = 0;
    int stops = 0;
    std::vector<std::filesystem::path> lastScopes;
    std::vector<std::string> lastWords;
};

// A thumbnailer that answers fixed bytes, optionally only once released; a
// held picture that is no longer wanted ends with none, as a decoder that
// stops at its next read.
class FakeThumbnailer final : public FileThumbnailer {
public:
    std::optional<Bytes> jpegThumbnail(int fd, int side, double quality,
                                       const std::function<bool()>& stopped) override {
        std::unique_lock lock(mutex_);
        ++calls;
        lastSide = side;
        lastQuality = quality;
        char first = 0;
        lastFirstByte = ::read(fd, &first, 1) == 1 ? std::optional<char>(first) : std::nullopt;
        changed_.notify_all();
        // The wish to stop comes from another thread without a signal here:
        // looked at while waiting, as a decoder looks between its reads.
        const auto waits = [&] { return held || (slowFile && lastFirstByte == slowFile && !released); };
        while (waits() && !stopped()) changed_.wait_for(lock, std::chrono::milliseconds(1));
        ++returns;
        if (waits()) {
            ++stops;
            return std::nullopt;
        }
        return answer;
    }
    void hold() {
        std::lock_guard lock(mutex_);
        held = true;
    }
    int returnCount() {
        std::lock_guard lock(mutex_);
        return returns;
    }
    int stopCount() {
        std::lock_guard lock(mutex_);
        return stops;
    }
    void release() {
        std::lock_guard lock(mutex_);
        held = false;
        released = true;
        changed_.notify_all();
    }
    int callCount() {
        std::lock_guard lock(mutex_);
        return calls;
    }

    std::optional<Bytes> answer = toBytes("jpeg");
    bool held = false;
    // A file that begins with this byte is slow: its picture comes only once
    // released.
    std::optional<char> slowFile;
    bool released = false;
    int calls = 0;
    int returns = 0;
    int stops = 0;  // answers given once the picture was no longer wanted
    int lastSide = 0;
    double lastQuality = 0;
    std::optional<char> lastFirstByte;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
};

class FakeFinderSelection final : public FinderSelection {
public:
    std::vector<std::string> selectedPaths() override {
        if (error) std::rethrow_exception(error);
        return paths;
    }
    std::vector<std::string> paths;
    std::exception_ptr error;
};

inline void setModified(const std::filesystem::path& path, double unixSeconds) {
    const timeval times[2] = {{static_cast<time_t>(unixSeconds), 0}, {static_cast<time_t>(unixSeconds), 0}};
    ::lutimes(path.c_str(), times);
}

// A file with `content`, its folders made, changed at `unixSeconds`.
inline void makeFile(const std::filesystem::path& path, std::string_view content = "content",
                     double unixSeconds = 1'700'000'000) {
    std::filesystem::create_directories(path.parent_path());
    writeFile(path, toBytes(content));
    setModified(path, unixSeconds);
}

class FileLibraryFixture {
public:
    FileLibraryFixture() {
        home = folder.path() / "home";
        std::filesystem::create_directories(home);
    }

    FileLibraryServices services() {
        FileLibraryServices result;
        result.main = &main;
        result.walks = walks;
        result.looks = looks;
        result.defaults = defaults;
        result.home = home;
        result.index = index;
        result.thumbnailer = thumbnailer;
        result.finderSelection = finder;
        return result;
    }
    std::unique_ptr<FileLibrary> makeLibrary(bool persist = true) {
        return std::make_unique<FileLibrary>(services(), persist);
    }

    // Runs the main executor and the disk until the task ends.
    template <class T>
    T await(Task<T> task) {
        if (!pumpUntil([&] { return runAllUntilIdle({&main, &disk, &itemDisk}); }, [&] { return task.done(); }))
            throw std::runtime_error("The task did not finish.");
        return task.takeResult();
    }
    RemoteFilePage list(FileLibrary& library, std::optional<Uuid> location, std::string text, std::int64_t offset = 0) {
        return await(spawn(main, [&library, location, text, offset] { return library.list(location, text, offset); }));
    }
    std::vector<RemoteFileItem> topFolders(FileLibrary& library) {
        return await(spawn(main, [&library] { return library.topFolders(); }));
    }
    void setPinned(FileLibrary& library, Uuid id, bool pinned) {
        await(spawn(main, [&library, id, pinned] { return library.setPinned(id, pinned); }));
    }
    std::pair<std::filesystem::path, std::filesystem::path> resolve(HostFileLibrary& library, Uuid id) {
        return await(spawn(main, [&library, id] { return library.resolveRecord(id); }));
    }
    RemoteFilePage finderSelection(FileLibrary& library) {
        return await(spawn(main, [&library] { return library.finderSelection(); }));
    }
    std::string listError(FileLibrary& library, std::optional<Uuid> location, std::string text, std::int64_t offset = 0) {
        return errorText([&] { list(library, location, text, offset); });
    }

    TemporaryFolder folder;
    std::filesystem::path home;
    VirtualClocks clocks;
    ManualExecutor main{clocks};
    // The library's disk, when a test sets `walks` or `looks` to it (or
    // `looks` to `itemDisk`); else the library walks and looks at the disk on
    // queues of its own.
    ManualExecutor disk{clocks, "disk"};
    ManualExecutor itemDisk{clocks, "item disk"};
    Executor* walks = nullptr;
    Executor* looks = nullptr;
    std::shared_ptr<FakeUserDefaults> defaults = std::make_shared<FakeUserDefaults>();
    std::shared_ptr<FakeFileNameIndex> index = std::make_shared<FakeFileNameIndex>();
    std::shared_ptr<FakeThumbnailer> thumbnailer = std::make_shared<FakeThumbnailer>();
    std::shared_ptr<FakeFinderSelection> finder = std::make_shared<FakeFinderSelection>();
};

inline std::vector<std::string> namesOf(const std::vector<RemoteFileItem>& items) {
    std::vector<std::string> names;
    for (const auto& item : items) names.push_back(item.name);
    return names;
}

}  // namespace orvia::testing
