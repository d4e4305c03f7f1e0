// Atomic replacement and the temporaries that killed writers leave behind.
#include "platform/posix/atomic_file.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

#include "base/unique_fd.hpp"
#include "platform/posix/file_keychain.hpp"
#include "platform/posix/json_user_defaults.hpp"
#include "testing/temporary_folder.hpp"

namespace orvia {
namespace {

namespace fs = std::filesystem;

std::set<std::string> entries(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

void touch(const fs::path& path, const std::string& text = "x") { std::ofstream(path) << text; }

std::string contents(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class AtomicFileTest : public ::testing::Test {
protected:

    // Runs a writer of `file` in a child that the kernel kills in the middle
    // of writing its temporary (the file size limit raises SIGXFSZ, which,
    // like SIGKILL, runs no clean-up), as a crash or `kill -9` would.
    void killWriterMidWrite(const fs::path& file) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const rlimit noCore{0, 0};
            ::setrlimit(RLIMIT_CORE, &noCore);
            const rlimit small{16, 16};
            ::setrlimit(RLIMIT_FSIZE, &small);
            writeFileAtomically(file, std::string(4096, 'n'));
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        ASSERT_EQ(WTERMSIG(status), SIGXFSZ);
    }

    testing::TemporaryFolder temporary_{"orvia-atomic"};
    fs::path folder = temporary_.path();
};

TEST(AtomicWriteTemporary, NamesOnlyTheWritersOwnPattern) {
    struct Case {
        const char* entry;
        const char* file;
        bool matches;
    };
    const Case cases[] = {
        {".peers.Ab3xZ9", "peers", true},
        {".peers.Ab3xZ9", "", true},
        {".peers.Ab3xZ9", "grants", false},
        {".peers.Ab3xZ", "peers", false},     // five characters
        {".peers.Ab3xZ9q", "peers", false},   // seven
        {".peers.Ab-xZ9", "peers", false},    // not mkostemp's alphabet
        {"peers.Ab3xZ9", "peers", false},     // not hidden
        {".peers", "peers", false},
        {".peers.lock", "peers", false},
        {"..Ab3xZ9", "", false},              // no file name
        {"..peers.Ab3xZ9", "", false},        // a hidden file's name: not a keychain item
        {".a.b.json.Ab3xZ9", "a.b.json", true},
        {".a.b.json.lock", "a.b.json", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isAtomicWriteTemporary(c.entry, c.file), c.matches) << c.entry << " for '" << c.file << "'";
    }
}

TEST_F(AtomicFileTest, AKilledWritersTemporaryIsRemovedAtStartAndNothingElse) {
    const fs::path settings = folder / "dev.lantrevo.orvia.mac.json";
    touch(settings, "{\"kept\": true}\n");
    killWriterMidWrite(settings);
    std::set<std::string> before = entries(folder);
    ASSERT_EQ(before.size(), 2u);  // the file and the leftover
    std::string leftover;
    for (const auto& name : before)
        if (name != settings.filename()) leftover = name;
    ASSERT_TRUE(isAtomicWriteTemporary(leftover, settings.filename().string())) << leftover;

    // What is not this writer's own leftover stays.
    touch(folder / ".dev.lantrevo.orvia.mac.json.lock");
    touch(folder / ".other.json.Ab3xZ9");
    touch(folder / ".dev.lantrevo.orvia.mac.json.Ab3xZ");
    // A living writer's temporary: held locked, as the writer holds it.
    const fs::path living = folder / ".dev.lantrevo.orvia.mac.json.Live00";
    touch(living);
    UniqueFd held(::open(living.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);

    const JsonUserDefaults defaults(settings);
    const std::set<std::string> after = entries(folder);
    EXPECT_FALSE(after.contains(leftover));
    EXPECT_EQ(after, (std::set<std::string>{settings.filename().string(), ".dev.lantrevo.orvia.mac.json.lock",
                                            ".other.json.Ab3xZ9", ".dev.lantrevo.orvia.mac.json.Ab3xZ",
                                            living.filename().string()}));
    EXPECT_EQ(defaults.value("kept"), std::optional<nlohmann::json>(true));

    // Once its writer is gone, the next start removes that one too.
    held.reset();
    EXPECT_EQ(removeAtomicWriteLeftovers(folder, settings.filename().string()), 1u);
    EXPECT_FALSE(fs::exists(living));
}

TEST_F(AtomicFileTest, TheKeychainRemovesLeftoversOfEveryItemAtStart) {
    const fs::path service = folder / "dev.lantrevo.orvia.mac";
    fs::create_directories(service);
    const fs::path peers = service / "peers";
    touch(peers, "[]");
    killWriterMidWrite(peers);
    killWriterMidWrite(service / "tls-identity-v1");  // killed before the item ever existed
    ASSERT_EQ(entries(service).size(), 3u);

    const FileKeychain keychain(folder);
    EXPECT_EQ(entries(service), std::set<std::string>{"peers"});
    EXPECT_EQ(contents(peers), "[]");
}

TEST_F(AtomicFileTest, AWriteReplacesTheFileWholeAndLeavesNoTemporary) {
    const fs::path file = folder / "grants.json";
    touch(file, "old");
    writeFileAtomically(file, "new", 0640);
    EXPECT_EQ(contents(file), "new");
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::mask,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(entries(folder), std::set<std::string>{"grants.json"});
    // A write that cannot replace the file removes its temporary.
    fs::create_directories(folder / "taken");
    EXPECT_THROW(writeFileAtomically(folder / "taken", "x"), std::system_error);
    EXPECT_EQ(entries(folder), (std::set<std::string>{"grants.json", "taken"}));
}

}  // namespace
}  // namespace orvia
