/*
 * Checks a keychain that stores each item as a file, in one folder per service below the XDG data
 * folder. The fixture points XDG_DATA_HOME at a temporary folder before it asks for the default
 * root, and restores the variable afterwards. The tests act through the keychain, alone or behind
 * Vault and LocalIdentity, and then inspect the same files with plain file calls. Modes, contents,
 * locks and errno values are thus judged from the disk as well as from the keychain's own answers.
 */
#include "platform/posix/file_keychain.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "base/manual_executor.hpp"
#include "base/unique_fd.hpp"
#include "core/identity/local_identity.hpp"
#include "core/orvia_error.hpp"
#include "testing/temporary_folder.hpp"

namespace orvia {
namespace {

namespace fs = std::filesystem;

constexpr const char* service = "dev.lantrevo.orvia.mac";

// The mask drops the file type and keeps the permission and special bits: 0100600 becomes 0600. If
// stat fails, the failure is recorded and the zeroed struct gives 0.
unsigned modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

class FileKeychainTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* previous = std::getenv("XDG_DATA_HOME");
        // Copied into a string because the pointer from getenv may not survive the setenv that
        // follows.
        if (previous) savedXdg = previous;
        ::setenv("XDG_DATA_HOME", (temporary / "data").c_str(), 1);
        // The default root depends on the environment, so this has to come after the variable is
        // set.
        keychain = std::make_shared<FileKeychain>(FileKeychain::defaultRoot());
    }
    void TearDown() override {
        // A variable that was unset before is removed again, not set to an empty string.
        if (savedXdg) {
            ::setenv("XDG_DATA_HOME", savedXdg->c_str(), 1);
        } else {
            ::unsetenv("XDG_DATA_HOME");
        }
    }

    fs::path folder() const { return temporary / "data" / "orvia" / "keychain" / service; }

    std::string textOf(const std::function<void()>& operation) {
        try {
            operation();
        } catch (const OrviaError& e) {
            return e.what();
        }
        return "no error";
    }

    testing::TemporaryFolder temporaryFolder_{"orvia-keychain"};
    fs::path temporary = temporaryFolder_.path();
    std::optional<std::string> savedXdg;
    std::shared_ptr<FileKeychain> keychain;
};

TEST_F(FileKeychainTest, ItemsAreFilesWithPrivateModesUnderTheXdgDataFolder) {
    EXPECT_EQ(keychain->root(), temporary / "data" / "orvia" / "keychain");
    // Reading before any folder exists gives an empty result, not an error.
    EXPECT_FALSE(keychain->read(service, "peers"));
    keychain->write(service, "peers", toBytes("[]"));
    // The test creates none of these folders itself; the write above does, and each must be closed
    // to other users.
    for (const auto& path : {temporary / "data", temporary / "data" / "orvia", temporary / "data" / "orvia" / "keychain",
                             folder()})
        EXPECT_EQ(modeOf(path), 0700u) << path;
    EXPECT_EQ(modeOf(folder() / "peers"), 0600u);
    std::ifstream file(folder() / "peers");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "[]");
    EXPECT_EQ(keychain->read(service, "peers"), toBytes("[]"));

    EXPECT_TRUE(keychain->remove(service, "peers"));
    EXPECT_FALSE(keychain->remove(service, "peers"));
    EXPECT_FALSE(keychain->read(service, "peers"));
}

TEST_F(FileKeychainTest, ReplacingAnItemSwapsWholeFilesAndLeavesNoTemporaryFile) {
    keychain->write(service, "peers", toBytes("old contents"));
    // A reader that opened the old item keeps reading the old bytes whole.
    const UniqueFd reader(::open((folder() / "peers").c_str(), O_RDONLY));
    ASSERT_TRUE(reader.valid());
    keychain->write(service, "peers", toBytes("new"));
    char buffer[64] = {};
    // "old contents" is 12 bytes. Had the file been rewritten in place, this descriptor would see
    // the 3 bytes of "new". The zeroed buffer ends the string for the comparison.
    EXPECT_EQ(::read(reader.get(), buffer, sizeof buffer), 12);
    EXPECT_STREQ(buffer, "old contents");
    EXPECT_EQ(keychain->read(service, "peers"), toBytes("new"));
    EXPECT_EQ(modeOf(folder() / "peers"), 0600u);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder())) names.push_back(entry.path().filename());
    // The iterator also lists hidden files, so a plain write may not leave a `.lock` behind
    // either.
    EXPECT_EQ(names, std::vector<std::string>{"peers"});
}

TEST_F(FileKeychainTest, FailuresCarryTheErrno) {
    // The data folder is a regular file: every path below it fails with ENOTDIR.
    std::ofstream(temporary / "data") << "not a folder";
    Vault vault(keychain, service);
    EXPECT_EQ(textOf([&] { vault.read("peers"); }), "Keychain read failed (" + std::to_string(ENOTDIR) + ").");
    EXPECT_EQ(textOf([&] { vault.setPeers({}); }), "Keychain write failed (" + std::to_string(ENOTDIR) + ").");
    // A lock that cannot be taken is reported with the text of a failed write.
    EXPECT_EQ(textOf([&] { vault.exclusively([] {}); }), "Keychain write failed (" + std::to_string(ENOTDIR) + ").");

    // An item that is a folder cannot be read.
    fs::remove(temporary / "data");
    // Works only once the regular file is gone, as `data` must now be a folder. The item's own
    // name becomes a folder too, which gives EISDIR.
    fs::create_directories(folder() / "peers");
    EXPECT_EQ(textOf([&] { vault.peers(); }), "Keychain read failed (" + std::to_string(EISDIR) + ").");
}

TEST_F(FileKeychainTest, NamesMustBePlainFileNames) {
    // `.lock` is refused because the service's lock file has that name. The last name needs its
    // explicit length: without it the string would end at the zero byte and become "a", a plain
    // name.
    for (const std::string& name : std::vector<std::string>{"", ".", "..", ".lock", "a/b", std::string("a\0b", 3)}) {
        try {
            keychain->write(service, name, toBytes("x"));
            ADD_FAILURE() << name;
        } catch (const KeychainError& e) {
            EXPECT_EQ(e.status(), EINVAL) << name;
        }
        // The same names are tried as a service, which is a folder name and follows the same rule.
        EXPECT_THROW(keychain->read(name, "peers"), KeychainError) << name;
    }
    EXPECT_FALSE(fs::exists(temporary / "data" / "orvia" / "keychain" / "a"));
}

TEST_F(FileKeychainTest, TheLockIsAnExclusiveFileLockOfTheService) {
    bool ran = false;
    keychain->withLock(service, [&] {
        ran = true;
        const UniqueFd other(::open((folder() / ".lock").c_str(), O_RDWR));
        ASSERT_TRUE(other.valid());
        // flock locks belong to the open file, not to the process, so a second open conflicts even
        // within this thread. LOCK_NB makes it fail at once; a blocking call would wait for a lock
        // that this very callback keeps held.
        EXPECT_EQ(::flock(other.get(), LOCK_EX | LOCK_NB), -1);
        EXPECT_EQ(errno, EWOULDBLOCK);
    });
    EXPECT_TRUE(ran);
    // Opened without O_CREAT: the lock file stays after the release, and only the lock on it is
    // gone.
    const UniqueFd after(::open((folder() / ".lock").c_str(), O_RDWR));
    EXPECT_EQ(::flock(after.get(), LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(modeOf(folder() / ".lock"), 0600u);
}

TEST_F(FileKeychainTest, IdentityItemHoldsExactlyTheIdentityJson) {
    VirtualClocks clocks;
    // With an empty keychain the constructor makes an identity and stores it, which is why the
    // file can be read right after.
    const LocalIdentity identity(Vault(keychain, service), clocks);
    std::ifstream file(folder() / "tls-identity-v1", std::ios::binary);
    const std::string json(std::istreambuf_iterator<char>(file), {});
    const auto stored = json::decode<LocalIdentity::Stored>(json);
    EXPECT_EQ(stored.certificate, identity.certificate());
    EXPECT_EQ(modeOf(folder() / "tls-identity-v1"), 0600u);
    // A second instance must load the stored item; a newly made identity would have another pin.
    EXPECT_EQ(LocalIdentity(Vault(keychain, service), clocks).pin(), identity.pin());
}

}  // namespace
}  // namespace orvia
