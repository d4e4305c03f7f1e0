/*
 * Exercises a JSON key-value store that answers from memory at once and writes its file in the
 * background, under an flock on a separate lock file. A change is readable as soon as it is set,
 * while the file follows once the lock is free; waitUntilWritten and the destructor both wait for
 * that. Several tests take the lock themselves to hold the writer at a known point. Others put
 * more than one store, thread or process on the same file, to check that a write merges its own
 * keys into what the others stored.
 */
#include "platform/posix/json_user_defaults.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/log.hpp"
#include "base/unique_fd.hpp"
#include "testing/pump_until.hpp"
#include "testing/temporary_folder.hpp"

namespace orvia {
namespace {

namespace fs = std::filesystem;

unsigned fileModeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    // The mask drops the file type bits and keeps the permissions with the set-id and sticky bits,
    // so a stray special bit fails the comparison too.
    return info.st_mode & 07777;
}

nlohmann::json fileObject(const fs::path& path) {
    std::ifstream file(path);
    // Parsing throws when the file is missing or cut short, so a test that polls through this also
    // relies on never meeting a half-written store.
    return nlohmann::json::parse(file);
}

// Sets an environment variable for the life of the object.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, std::optional<std::string> value) : name_(name) {
        // Copied into a string, because the pointer from getenv may no longer hold the old value
        // once the variable is set.
        if (const char* previous = std::getenv(name)) saved_ = previous;
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnvironment() {
        if (saved_) {
            ::setenv(name_, saved_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    // Only the pointer is kept, so the name must outlive the object, as a string literal does.
    const char* name_;
    std::optional<std::string> saved_;
};

// The log lines written while the capture lives (from any thread).
class LogLines {
public:
    LogLines() : previous_(setLogSink([this](const LogRecord& record) {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(record.message);
    })) {}
    ~LogLines() { setLogSink(previous_); }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    // Declared last on purpose: its initializer installs the sink, and the sink uses mutex_ and
    // lines_ from whichever thread logs, so both must exist by then.
    LogSink previous_;
};

// The store writes on its own, with no executor to drive, so the pump step is empty and this only
// polls until the condition holds or the wait limit passes.
bool eventually(const std::function<bool()>& done) {
    return testing::pumpUntil([] {}, done);
}

// Whether someone waits for an flock on `file` (the kernel lists a waiter as
// "N: -> FLOCK ... dev:inode ..." in /proc/locks).
bool someoneWaitsToLock(const fs::path& file) {
    struct stat info {};
    // Before the writer has created its lock file nobody can be waiting on it; a polling caller
    // simply asks again.
    if (::stat(file.c_str(), &info) != 0) return false;
    // The colon and the space fence the number in, so that inode 12 matches neither 112 nor 120.
    const std::string inode = ":" + std::to_string(info.st_ino) + " ";
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);)
        if (line.find("-> FLOCK") != std::string::npos && line.find(inode) != std::string::npos) return true;
    return false;
}

class JsonUserDefaultsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Neither folder under the temporary one exists yet. Tests that write the file or take the
        // lock create them first; the others leave that to the store.
        store = temporary / "config" / "orvia" / "dev.lantrevo.orvia.mac.json";
    }

    // Must be the very name the store locks. With another name holdLock would hold nobody up, and
    // someoneWaitsToLock would never find a waiter.
    fs::path lockFile() const { return store.parent_path() / ".dev.lantrevo.orvia.mac.json.lock"; }

    // Takes the store's lock as another process of the user does for its write.
    UniqueFd holdLock() const {
        fs::create_directories(store.parent_path());
        const auto lockFile = this->lockFile();
        // An flock belongs to the open file description, not to the process. This descriptor
        // therefore blocks a store in the same process just as it would one elsewhere, and closing
        // it releases the lock.
        UniqueFd lock(::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        EXPECT_TRUE(lock.valid());
        EXPECT_EQ(::flock(lock.get(), LOCK_EX), 0);
        return lock;
    }

    testing::TemporaryFolder temporaryFolder_{"orvia-defaults"};
    // Initialized from temporaryFolder_, so it has to stay declared after it.
    fs::path temporary = temporaryFolder_.path();
    fs::path store;
};

TEST_F(JsonUserDefaultsTest, TheStoreLivesUnderTheXdgConfigFolderOrElseDotConfig) {
    {
        ScopedEnvironment xdg("XDG_CONFIG_HOME", (temporary / "config").string());
        EXPECT_EQ(JsonUserDefaults::defaultPath(), store);
    }
    ScopedEnvironment home("HOME", temporary.string());
    // Unset and relative values must lead to the same place: the XDG rules accept only absolute
    // paths, so "rel" is ignored and HOME decides.
    for (const std::optional<std::string>& xdgValue : {std::optional<std::string>(), std::optional<std::string>("rel")}) {
        ScopedEnvironment xdg("XDG_CONFIG_HOME", xdgValue);
        EXPECT_EQ(JsonUserDefaults::defaultPath(), temporary / ".config" / "orvia" / "dev.lantrevo.orvia.mac.json");
    }
}

TEST_F(JsonUserDefaultsTest, WritesOneKeyAndKeepsTheOthersInAPrivateFile) {
    {
        JsonUserDefaults defaults(store);
        EXPECT_FALSE(defaults.value("OrviaPinnedMacFolders"));
        defaults.removeValue("OrviaPinnedMacFolders");  // harmless when absent

        defaults.setValue("OrviaPinnedMacFolders", nlohmann::json::array({"/home/a/Documents"}));
        defaults.setValue("OrviaPhoneMicrophoneEnabled", true);
        // Read straight after the call, whether or not the background write has happened yet.
        EXPECT_EQ(defaults.value("OrviaPinnedMacFolders"), nlohmann::json::array({"/home/a/Documents"}));
        EXPECT_EQ(defaults.value("OrviaPhoneMicrophoneEnabled"), true);
    }  // written before it goes
    EXPECT_EQ(fileModeOf(store), 0600u);
    EXPECT_EQ(fileModeOf(store.parent_path()), 0700u);
    EXPECT_EQ(fileObject(store),
              (nlohmann::json{{"OrviaPinnedMacFolders", {"/home/a/Documents"}}, {"OrviaPhoneMicrophoneEnabled", true}}));

    {
        JsonUserDefaults defaults(store);
        defaults.removeValue("OrviaPhoneMicrophoneEnabled");
        EXPECT_FALSE(defaults.value("OrviaPhoneMicrophoneEnabled"));
    }
    EXPECT_EQ(fileObject(store), (nlohmann::json{{"OrviaPinnedMacFolders", {"/home/a/Documents"}}}));
    // Nothing but the store and its lock is left in the folder.
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(store.parent_path())) names.push_back(item.path().filename());
    // Directory iteration has no set order; sorted, the name with the leading dot comes first.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".dev.lantrevo.orvia.mac.json.lock", "dev.lantrevo.orvia.mac.json"}));
}

TEST_F(JsonUserDefaultsTest, AKeyThatAnotherWriterStoredSurvivesTheNextWrite) {
    JsonUserDefaults first(store);
    JsonUserDefaults second(store);  // as another part of the program, or another process
    first.setValue("OrviaFileAccessPeers", nlohmann::json::array({"aa"}));
    second.setValue("OrviaPhoneAudioRoute", nlohmann::json{{"muted", true}});
    // By now the file may hold the second store's key, which this store did not set. A write of
    // only what the first store knew from its own calls would drop it.
    first.setValue("OrviaPinnedMacFolders", nlohmann::json::array());
    // Each answers with the other's key once it is written.
    EXPECT_TRUE(eventually([&] { return second.value("OrviaFileAccessPeers") == nlohmann::json::array({"aa"}); }));
    EXPECT_TRUE(eventually([&] { return first.value("OrviaPhoneAudioRoute") == nlohmann::json{{"muted", true}}; }));
    EXPECT_TRUE(eventually([&] {
        return fileObject(store) == nlohmann::json{{"OrviaFileAccessPeers", {"aa"}},
                                                   {"OrviaPhoneAudioRoute", {{"muted", true}}},
                                                   {"OrviaPinnedMacFolders", nlohmann::json::array()}};
    }));
}

TEST_F(JsonUserDefaultsTest, AChangeIsSeenAtOnceWhileAnotherWriterHoldsTheLockAndWrittenBeforeTheStoreGoes) {
    fs::create_directories(store.parent_path());
    std::ofstream(store) << R"({"OrviaFileAccessPeers": ["aa"], "OrviaPinnedMacFolders": []})";
    // Taken before either store exists, so that nothing can reach the file until the test lets go.
    UniqueFd lock = holdLock();
    // Held in optionals so that each store can be destroyed, and so made to finish its writes, at
    // a chosen moment.
    std::optional<JsonUserDefaults> first(std::in_place, store);
    std::optional<JsonUserDefaults> second(std::in_place, store);  // as another process
    std::atomic<bool> returned = false;
    // The changes are made on a thread of their own. If a call blocked on the lock, the wait below
    // would run out and fail the test instead of hanging it.
    std::thread caller([&] {
        first->setValue("OrviaPinnedMacFolders", nlohmann::json::array({"/home/a/Documents"}));
        first->setValue("OrviaPhoneMicrophoneEnabled", true);
        first->removeValue("OrviaFileAccessPeers");
        second->setValue("OrviaPhoneAudioRoute", nlohmann::json{{"muted", true}});
        returned = true;
    });
    EXPECT_TRUE(eventually([&] { return returned.load(); }));
    // Until the flag is set the caller may still be using the stores, so they are read only after
    // it.
    if (returned) {
        EXPECT_EQ(first->value("OrviaPinnedMacFolders"), nlohmann::json::array({"/home/a/Documents"}));
        EXPECT_EQ(first->value("OrviaPhoneMicrophoneEnabled"), true);
        EXPECT_FALSE(first->value("OrviaFileAccessPeers"));
        // The lock is still held, so the file keeps its first content although both stores have
        // already accepted changes.
        EXPECT_EQ(fileObject(store),
                  (nlohmann::json{{"OrviaFileAccessPeers", {"aa"}}, {"OrviaPinnedMacFolders", nlohmann::json::array()}}));
    }
    // Must come before the join: a caller stuck on the lock could not end while this thread holds
    // it.
    lock.reset();
    caller.join();
    first.reset();  // each writes what it was asked before it goes
    second.reset();
    // The second store was opened while OrviaFileAccessPeers was still in the file. Its write must
    // add its own key without bringing back the one the first store removed.
    EXPECT_EQ(fileObject(store), (nlohmann::json{{"OrviaPinnedMacFolders", {"/home/a/Documents"}},
                                                 {"OrviaPhoneMicrophoneEnabled", true},
                                                 {"OrviaPhoneAudioRoute", {{"muted", true}}}}));
}

// A record kept before an act (the output's setting before it is changed)
// must be in the file before the caller goes on.
TEST_F(JsonUserDefaultsTest, WaitingForTheWriteReturnsOnceTheFileHoldsTheChange) {
    fs::create_directories(store.parent_path());
    JsonUserDefaults defaults(store);
    UniqueFd lock = holdLock();
    std::atomic<bool> returned = false;
    std::thread caller([&] {
        defaults.setValue("OrviaPhoneAudioRoute", nlohmann::json{{"muted", true}});
        defaults.waitUntilWritten();
        returned = true;
    });
    // The write waits for the lock, and the caller for the write.
    EXPECT_TRUE(eventually([&] { return someoneWaitsToLock(lockFile()); }));
    // The waiter seen in /proc/locks proves that the write is under way, so a waitUntilWritten
    // that did not wait would have had its chance to show.
    EXPECT_FALSE(returned.load());
    lock.reset();
    caller.join();
    // The store is still alive here, so it is waitUntilWritten and not the destructor that filled
    // the file.
    EXPECT_EQ(fileObject(store), (nlohmann::json{{"OrviaPhoneAudioRoute", {{"muted", true}}}}));
}

TEST_F(JsonUserDefaultsTest, TheLastChangeOfAKeyIsTheOneThatStays) {
    // Not a multiple of 7 (7 * 42 = 294), so the last step sets the key rather than removing it
    // and the file must end with change 300.
    constexpr int changes = 300;
    std::optional<nlohmann::json> expected;
    {
        JsonUserDefaults defaults(store);
        for (int n = 1; n <= changes; ++n) {
            if (n % 7 == 0) {
                defaults.removeValue("OrviaPhoneAudioRoute");
                expected.reset();
            } else {
                expected = nlohmann::json{{"change", n}};
                defaults.setValue("OrviaPhoneAudioRoute", *expected);
            }
            // An earlier change's write never shows through a later change.
            ASSERT_EQ(defaults.value("OrviaPhoneAudioRoute"), expected) << n;
        }
    }
    EXPECT_EQ(fileObject(store), (nlohmann::json{{"OrviaPhoneAudioRoute", {{"change", changes}}}}));
    // A new store has no changes in memory, so this answer comes from the file.
    EXPECT_EQ(JsonUserDefaults(store).value("OrviaPhoneAudioRoute"), expected);
}

TEST_F(JsonUserDefaultsTest, ConcurrentWritersFromThreadsAndProcessesLoseNoKey) {
    constexpr int processes = 4;
    constexpr int threads = 4;
    constexpr int keysEach = 20;
    const auto write = [&](const std::string& prefix) {
        // Built inside the lambda, so its destructor finishes the writes before a child reaches
        // _exit, which runs no destructors.
        JsonUserDefaults defaults(store);
        for (int k = 0; k < keysEach; ++k) defaults.setValue(prefix + std::to_string(k), k);
    };
    std::vector<pid_t> children;
    for (int p = 0; p < processes; ++p) {
        // The children are forked before the worker threads start. A child gets only the forking
        // thread, and a mutex held by another thread at that moment would stay locked in it for
        // good.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Nothing may unwind out of the child into its copy of the test runner. It leaves
            // through _exit, which skips the exit handlers and buffered output inherited from the
            // parent, and reports a failure as status 1.
            try {
                write("process" + std::to_string(p) + "-");
            } catch (...) {
                ::_exit(1);
            }
            ::_exit(0);
        }
        children.push_back(child);
    }
    {
        JsonUserDefaults shared(store);
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t)
            workers.emplace_back([&, t] {
                for (int k = 0; k < keysEach; ++k) shared.setValue("thread" + std::to_string(t) + "-" + std::to_string(k), k);
            });
        for (auto& worker : workers) worker.join();
    }
    // A child that has exited has finished its writes, so all of them are awaited before the keys
    // are counted.
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // The prefixes keep the keys apart, so (4 + 4) * 20 = 160 must be there; a write that
    // overwrote another's result would leave fewer.
    EXPECT_EQ(fileObject(store).size(), static_cast<std::size_t>((processes + threads) * keysEach));
}

TEST_F(JsonUserDefaultsTest, AFileThatHoldsNoObjectReadsAsEmptyAndIsReplacedByTheNextWrite) {
    fs::create_directories(store.parent_path());
    // Three ways to hold no object: text that is not JSON, valid JSON of another type, and an
    // object cut off in the middle.
    for (const char* content : {"not json", "[1, 2]", "{\"OrviaPinnedMacFolders\": "}) {
        SCOPED_TRACE(content);
        std::ofstream(store) << content;
        {
            JsonUserDefaults defaults(store);
            EXPECT_FALSE(defaults.value("OrviaPinnedMacFolders"));
            defaults.setValue("OrviaPinnedMacFolders", nlohmann::json::array());
        }
        EXPECT_EQ(fileObject(store), (nlohmann::json{{"OrviaPinnedMacFolders", nlohmann::json::array()}}));
    }
}

TEST_F(JsonUserDefaultsTest, AFailedWriteIsLoggedWithItsKeyAndTheChangeStaysForThisRun) {
    // A plain file takes the folder's name, so creating the folder fails for any user, root
    // included, which a permission bit would not ensure.
    std::ofstream(temporary / "config") << "a file where the folder should be";
    LogLines log;
    {
        JsonUserDefaults defaults(store);
        defaults.setValue("OrviaPinnedMacFolders", nlohmann::json::array({"/home/a/Documents"}));
        // Waits for the failure while the store lives, so that the value below is read after the
        // write was given up.
        EXPECT_TRUE(eventually([&] { return !log.lines().empty(); }));
        EXPECT_EQ(defaults.value("OrviaPinnedMacFolders"), nlohmann::json::array({"/home/a/Documents"}));
    }
    // Still one line after the store is gone: its destructor does not report the same failure
    // again.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find("OrviaPinnedMacFolders"), std::string::npos) << log.lines()[0];
    EXPECT_NE(log.lines()[0].find("Creating the settings folder failed"), std::string::npos) << log.lines()[0];

    // A text that is not UTF-8 cannot be stored as JSON: that change fails
    // alone, and the one asked with it is written.
    const auto other = temporary / "other" / "store.json";
    {
        JsonUserDefaults writable(other);
        writable.setValue("OrviaFileAccessPeers", nlohmann::json::array({"aa"}));
        // The byte FF occurs nowhere in valid UTF-8, so the value can be held in memory but not
        // turned into JSON text.
        writable.setValue("OrviaPinnedMacFolders", nlohmann::json::array({std::string("/tmp/\xff")}));
        EXPECT_EQ(writable.value("OrviaPinnedMacFolders"), nlohmann::json::array({std::string("/tmp/\xff")}));
    }
    EXPECT_EQ(fileObject(other), (nlohmann::json{{"OrviaFileAccessPeers", {"aa"}}}));
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_NE(log.lines()[1].find("OrviaPinnedMacFolders"), std::string::npos) << log.lines()[1];
}

TEST_F(JsonUserDefaultsTest, AnEarlierWriteOfAKeyEndingLaterDoesNotHideTheKeysLaterChange) {
    UniqueFd lock = holdLock();
    JsonUserDefaults defaults(store);
    defaults.setValue("OrviaPhoneAudioRoute", 1);
    // The first write has taken its change and waits for the lock.
    ASSERT_TRUE(eventually([&] { return someoneWaitsToLock(lockFile()); }));
    // The next one fails (not UTF-8): this run keeps it, the file the first.
    const nlohmann::json later = std::string("/tmp/\xff");
    LogLines log;
    defaults.setValue("OrviaPhoneAudioRoute", later);
    lock.reset();
    // The line logged is the second write's failure. The first write must have ended by then,
    // which is why the file can be checked without another wait.
    EXPECT_TRUE(eventually([&] { return !log.lines().empty(); }));
    EXPECT_EQ(fileObject(store), (nlohmann::json{{"OrviaPhoneAudioRoute", 1}}));
    // When the first write ends it may let go only of its own value. If it dropped whatever was
    // kept for the key, this would answer 1 from the file.
    EXPECT_EQ(defaults.value("OrviaPhoneAudioRoute"), later);
}

}  // namespace
}  // namespace orvia
