/*
 * Starts programs without waiting for them to finish, and lists the folders that hold application
 * entries and icons. launch prepares the arguments and spawn settings, turns a failed start into
 * an OrviaError, and leaves a detached thread to collect the exit status.
 */
#include "platform/posix/spawn_launcher.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/orvia_error.hpp"
#include "platform/posix/user_folders.hpp"

extern char** environ;

namespace orvia {

namespace {

// posix_spawn file actions and attributes, destroyed on every path.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    // A copy would destroy the same actions and attributes twice.
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

void SpawnLauncher::launch(const std::vector<std::string>& arguments,
                           const std::optional<std::filesystem::path>& workingDirectory) {
    if (arguments.empty() || arguments.front().empty()) throw OrviaError::invalid(std::strerror(ENOENT));
    std::vector<char*> argv;
    // These pointers borrow from `arguments`, which must stay unchanged until the spawn call
    // returns.
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    SpawnSetup setup;
    // A program that reads its input sees the end at once and cannot take the host's.
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The change of folder happens in the child, so the host's own working directory stays as it
    // was.
    if (workingDirectory) posix_spawn_file_actions_addchdir_np(&setup.actions, workingDirectory->c_str());
    // The program is the user's, not the host's: its own session, default
    // signal handling and an empty signal mask.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    posix_spawnattr_setsigdefault(&setup.attributes, &all);
    // The mask and the default signals set above take effect only through these flags.
    posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    const int error = ::posix_spawnp(&pid, argv[0], &setup.actions, &setup.attributes, argv.data(), environ);
    // posix_spawnp returns its error number directly, so errno is not consulted.
    if (error != 0) throw OrviaError::invalid(std::strerror(error));
    // Without a wait the ended child would remain a zombie. The thread copies pid because launch
    // returns before the child need have ended.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

ApplicationFolders xdgApplicationFolders() {
    std::vector<std::filesystem::path> bases;
    // The user's own folder goes in first, ahead of the shared ones, and the order carries over to
    // both result lists.
    if (auto home = xdgBaseFolder("XDG_DATA_HOME", ".local/share")) bases.push_back(*home);
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    std::string list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
    std::size_t start = 0;
    // The last piece has no colon after it: `end` becomes the size, and `start` then passes it and
    // ends the loop. "/a::/b" yields "/a", an empty piece and "/b", and the empty one is dropped
    // as not absolute.
    while (start <= list.size()) {
        auto end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        const std::filesystem::path entry(list.substr(start, end - start));
        if (entry.is_absolute()) bases.push_back(entry);
        start = end + 1;
    }
    ApplicationFolders folders;
    for (const auto& base : bases) {
        folders.applications.push_back(base / "applications");
        folders.icons.push_back(base / "icons");
    }
    folders.icons.push_back("/usr/share/pixmaps");
    return folders;
}

}  // namespace orvia
