#include "platform/posix/json_user_defaults.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>
#include "testing/temporary_folder.hpp"

namespace orvia {
namespace {

namespace fs = std::filesystem;

unsigned fileModeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

nlohmann::json fileObject(const fs::path& path) {
    std::ifstream file(path);
    return nlohmann::json::parse(file);
}

// Sets an environment variable for the life of the object.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, std::optional<std::string> value) : name_(name) {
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
    const char* name_;
    std::optional<std::string> saved_;
};

class JsonUserDefaultsTest : public ::testing::Test {
protected:
    void SetUp() override {
        store = temporary / "config" / "orvia" / "dev.lantrevo.orvia.mac.json";
    }

    testing::TemporaryFolder temporaryFolder_{"orvia-defaults"};
    fs::path temporary = temporaryFolder_.path();
    fs::path store;
};

TEST_F(JsonUserDefaultsTest, TheStoreLivesUnderTheXdgConfigFolderOrElseDotConfig) {
    {
        ScopedEnvironment xdg("XDG_CONFIG_HOME", (temporary / "config").string());
        EXPECT_EQ(JsonUserDefaults::defaultPath(), store);
    }
    ScopedEnvironment home("HOME", temporary.string());
    for (const std::optional<std::string>& xdgValue : {std::optional<std::string>(), std::optional<std::string>("rel")}) {
        ScopedEnvironment xdg("XDG_CONFIG_HOME", xdgValue);
        EXPECT_EQ(JsonUserDefaults::defaultPath(), temporary / ".config" / "orvia" / "dev.lantrevo.orvia.mac.json");
    }
}

TEST_F(JsonUserDefaultsTest, WritesOneKeyAndKeepsTheOthersInAPrivateFile) {
    JsonUserDefaults defaults(store);
    EXPECT_FALSE(defaults.value("OrviaPinnedMacFolders"));
    defaults.removeValue("OrviaPinnedMacFolders");  // harmless when absent

    defaults.setValue("OrviaPinnedMacFolders", nlohmann::json::array({"/home/a/Documents"}));
    defaults.setValue("OrviaPhoneMicrophoneEnabled", true);
    EXPECT_EQ(defaults.value("OrviaPinnedMacFolders"), nlohmann::json::array({"/home/a/Documents"}));
    EXPECT_EQ(defaults.value("OrviaPhoneMicrophoneEnabled"), true);
    EXPECT_EQ(fileModeOf(store), 0600u);
    EXPECT_EQ(fileModeOf(store.parent_path()), 0700u);
    EXPECT_EQ(fileObject(store),
              (nlohmann::json{{"OrviaPinnedMacFolders", {"/home/a/Documents"}}, {"OrviaPhoneMicrophoneEnabled", true}}));

    defaults.removeValue("OrviaPhoneMicrophoneEnabled");
    EXPECT_FALSE(defaults.value("OrviaPhoneMicrophoneEnabled"));
    EXPECT_EQ(fileObject(store), (nlohmann::json{{"OrviaPinnedMacFolders", {"/home/a/Documents"}}}));
    // Nothing but the store and its lock is left in the folder.
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(store.parent_path())) names.push_back(item.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".dev.lantrevo.orvia.mac.json.lock", "dev.lantrevo.orvia.mac.json"}));
}

TEST_F(JsonUserDefaultsTest, AKeyThatAnotherWriterStoredSurvivesTheNextWrite) {
    JsonUserDefaults first(store);
    JsonUserDefaults second(store);  // as another part of the program, or another process
    first.setValue("OrviaFileAccessPeers", nlohmann::json::array({"aa"}));
    second.setValue("OrviaPhoneAudioRoute", nlohmann::json{{"muted", true}});
    first.setValue("OrviaPinnedMacFolders", nlohmann::json::array());
    EXPECT_EQ(second.value("OrviaFileAccessPeers"), nlohmann::json::array({"aa"}));
    EXPECT_EQ(first.value("OrviaPhoneAudioRoute"), (nlohmann::json{{"muted", true}}));
}

TEST_F(JsonUserDefaultsTest, ConcurrentWritersFromThreadsAndProcessesLoseNoKey) {
    constexpr int processes = 4;
    constexpr int threads = 4;
    constexpr int keysEach = 20;
    const auto write = [&](const std::string& prefix) {
        JsonUserDefaults defaults(store);
        for (int k = 0; k < keysEach; ++k) defaults.setValue(prefix + std::to_string(k), k);
    };
    std::vector<pid_t> children;
    for (int p = 0; p < processes; ++p) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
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
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(fileObject(store).size(), static_cast<std::size_t>((processes + threads) * keysEach));
}

TEST_F(JsonUserDefaultsTest, AFileThatHoldsNoObjectReadsAsEmptyAndIsReplacedByTheNextWrite) {
    fs::create_directories(store.parent_path());
    for (const char* content : {"not json", "[1, 2]", "{\"OrviaPinnedMacFolders\": "}) {
        SCOPED_TRACE(content);
        std::ofstream(store) << content;
        JsonUserDefaults defaults(store);
        EXPECT_FALSE(defaults.value("OrviaPinnedMacFolders"));
        defaults.setValue("OrviaPinnedMacFolders", nlohmann::json::array());
        EXPECT_EQ(fileObject(store), (nlohmann::json{{"OrviaPinnedMacFolders", nlohmann::json::array()}}));
    }
}

TEST_F(JsonUserDefaultsTest, AStoreThatCannotBeWrittenThrowsAndChangesNothing) {
    std::ofstream(temporary / "config") << "a file where the folder should be";
    JsonUserDefaults defaults(store);
    EXPECT_THROW(defaults.setValue("OrviaPinnedMacFolders", nlohmann::json::array()), std::system_error);
    EXPECT_FALSE(defaults.value("OrviaPinnedMacFolders"));

    JsonUserDefaults writable(temporary / "other" / "store.json");
    writable.setValue("OrviaFileAccessPeers", nlohmann::json::array({"aa"}));
    // A text that is not UTF-8 cannot be stored as JSON.
    EXPECT_THROW(writable.setValue("OrviaPinnedMacFolders", nlohmann::json::array({std::string("/tmp/\xff")})),
                 std::system_error);
    EXPECT_EQ(fileObject(temporary / "other" / "store.json"), (nlohmann::json{{"OrviaFileAccessPeers", {"aa"}}}));
}

}  // namespace
}  // namespace orvia
